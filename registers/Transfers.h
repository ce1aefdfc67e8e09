#pragma once
// "Read all EEPROM registers" and "Write all EEPROM registers": the two
// commands that move values between the register tree and the chip. Each
// guard, wait and message box comes in a fixed order; see the .cpp.
#include <optional>
#include <string>
#include <vector>

#include "registers/Ard.h"
#include "registers/Compare.h"

namespace voltaris {

struct AppState;
class ActivityLog;
class Commands;
class DeviceStateStore;
class Host;

inline constexpr const char* kApplicationModeAccessText = "Register access not possible while in application mode.";
inline constexpr const char* kFatalAccessText = "Register access not possible while FATAL-ERROR active.";
inline constexpr const char* kNothingToCompareText = "No valid configuration to compare available.";
// COMMAND_SET_REGISTERS carries one count byte.
inline constexpr std::size_t kMaxRegistersPerWrite = 255;

// The box of a write refused for registers never set: up to ten named.
std::string unsetRegistersText(const std::vector<const RegisterNode*>& unset);

class RegisterTransfers {
public:
    RegisterTransfers(RegisterModel& model, AppState& state, Commands& commands, const DeviceStateStore& device,
                      ActivityLog& log, Host& host)
        : model_(model), state_(state), commands_(commands), device_(device), log_(log), host_(host) {}

    // BitBtnEEPromReadAllClick. True when the values read are in the tree.
    bool readAll();
    // The EEPROM registers as the chip holds them, applied nowhere: the
    // read's mode guard, command and failure box. Nothing when refused or failed.
    std::optional<std::vector<ChipRegister>> readChip();
    // "Compare with chip": `tree` (the model's by default) against readChip(),
    // one summary line logged. Refused like the read, and also when the tree
    // holds no register; nothing then, the box shown.
    std::optional<std::vector<RegisterDifference>> compareWithChip();
    std::optional<std::vector<RegisterDifference>> compareWithChip(const RegisterTree& tree);
    // BitBtnEEPROMWriteAllClick. True when the board reported the write done.
    // Refused, sending nothing, while an EEPROM register was never set.
    bool writeAll();
    // The rule check on the tree as it is now; sets AppState::ruleCheckLevel.
    int runRuleCheck();

private:
    void warn(const char* text);
    // A failed write: a red line and the box.
    void writeFailed(const std::string& text);

    RegisterModel& model_;
    AppState& state_;
    Commands& commands_;
    const DeviceStateStore& device_;
    ActivityLog& log_;
    Host& host_;
};

}  // namespace voltaris
