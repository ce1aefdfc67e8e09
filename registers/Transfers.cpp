/*
 * Carries the read, compare and write commands between the register model and the chip through
 * Commands, taking results from the device-state snapshot. Reads and compares share readChip,
 * which fetches 64 registers from address 0x40. readAll stores them into the tree, then recomputes
 * thresholds and reruns the rule check. writeAll runs the rule check and a fixed chain of guards.
 * It then sends a status query, the register frame, waits, and sends a second status query,
 * refusing with a message box at the first failure.
 */
#include "registers/Transfers.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/ActivityLog.h"
#include "base/AppState.h"
#include "link/Commands.h"
#include "link/DeviceState.h"
#include "registers/RuleCheck.h"
#include "registers/Thresholds.h"

namespace voltaris {

using namespace std::chrono_literals;

namespace {
constexpr std::uint8_t kEepromFirst = 0x40;
constexpr std::uint8_t kEepromCount = 64;
constexpr int kGetRegistersWaitMs = 300;
}  // namespace

void RegisterTransfers::warn(const char* text) { host_.showMessage(text, "Warning", MessageIcon::Warning); }

int RegisterTransfers::runRuleCheck() {
    // The hardware type comes from the latest device snapshot, so the rule set that runs depends
    // on what the device last reported.
    const std::uint8_t hwType = device_.snapshot().features.hw_type;
    state_.ruleCheckLevel = voltaris::runRuleCheck(
        model_.tree, hwType, [this](const std::string& text, LogColour colour) { log_.append(text, colour); });
    return state_.ruleCheckLevel;
}

std::optional<std::vector<ChipRegister>> RegisterTransfers::readChip() {
    if (state_.applicationMode) {
        warn(kApplicationModeAccessText);
        return std::nullopt;
    }
    if (commands_.getRegisters(kEepromFirst, kEepromCount, kGetRegistersWaitMs) != 0) {
        host_.showMessage("Command GET REGISTERS failed !", kApplicationTitle, MessageIcon::None);
        return std::nullopt;
    }
    // The answer is read from the snapshot only after the command returned 0, and only its first
    // count entries are copied.
    const RegisterAnswer answer = device_.snapshot().registers;
    std::vector<ChipRegister> chip;
    for (std::size_t i = 0; i < answer.count; ++i) chip.push_back({answer.addresses[i], answer.values[i]});
    return chip;
}

bool RegisterTransfers::readAll() {
    const auto chip = readChip();
    if (!chip) return false;
    // Each value is marked as coming from the chip; the thresholds and the rule check run
    // afterwards so that both see the new values.
    for (const ChipRegister& c : *chip) setRegisterValue(model_.tree, c.address, c.value, ValueSource::Chip);
    log_.append("Read all EEPROM registers", LogColour::Green);
    UpdateThresholdLevels(model_.tree, model_.thresholdLevels);
    runRuleCheck();
    return true;
}

std::optional<std::vector<RegisterDifference>> RegisterTransfers::compareWithChip() {
    return compareWithChip(model_.tree);
}

std::optional<std::vector<RegisterDifference>> RegisterTransfers::compareWithChip(const RegisterTree& tree) {
    if (state_.applicationMode) {
        warn(kApplicationModeAccessText);
        return std::nullopt;
    }
    // Without a description every chip value would pass for equal.
    const bool anyRegister =
        tree.walk([](const RegisterNode& n) { return n.level == 2 && n.registerData(); }) != nullptr;
    if (!anyRegister) {
        warn(kNothingToCompareText);
        return std::nullopt;
    }
    const auto chip = readChip();
    if (!chip) return std::nullopt;
    // The differences are returned even when there are none; the log line states their count.
    auto differences = compareRegisters(tree, *chip);
    log_.append(compareSummary(differences.size()), LogColour::Green);
    return differences;
}

// E.g. one unset register gives "1 EEPROM register was", while several give "EEPROM registers
// were"; registerListText is given a limit of ten.
std::string unsetRegistersText(const std::vector<const RegisterNode*>& unset) {
    return "Write all EEPROM registers not possible: " + std::to_string(unset.size()) +
           (unset.size() == 1 ? " EEPROM register was" : " EEPROM registers were") +
           " never set: " + registerListText(unset, 10) +
           ". Read all EEPROM registers first, or load a configuration file that lists them.";
}

void RegisterTransfers::writeFailed(const std::string& text) {
    log_.append(text, LogColour::Red);
    host_.showMessage(text, "Warning", MessageIcon::Warning);
}

bool RegisterTransfers::writeAll() {
    // The rule check runs first, even when a guard then refuses: its findings
    // say why. Then what no read or edit can mend: a description with more
    // registers than one frame holds. A register never set holds a 0 that is
    // not the chip's value; that guard comes before the FATAL one, as those
    // zeros would make the check FATAL too. The mode guard comes last.
    const int level = runRuleCheck();
    // This counts level-2 nodes that carry register data, the same test the compare guard uses.
    std::size_t count = 0;
    model_.tree.walk([&count](const RegisterNode& n) {
        if (n.level == 2 && n.registerData()) ++count;
        return false;
    });
    if (count > kMaxRegistersPerWrite) {
        writeFailed("Write all EEPROM registers failed: the description has " + std::to_string(count) +
                    " registers, one write holds at most " + std::to_string(kMaxRegistersPerWrite) + ".");
        return false;
    }
    if (const auto unset = unsetEepromRegisters(model_.tree); !unset.empty()) {
        warn(unsetRegistersText(unset).c_str());
        return false;
    }
    // Only FATAL (3) blocks the write; warnings and errors do not.
    if (level > 2) {
        warn(kFatalAccessText);
        return false;
    }
    if (state_.applicationMode) {
        warn(kApplicationModeAccessText);
        return false;
    }
    // The status query must succeed before anything is sent; the 10 ms pause follows each query
    // whether it succeeded or not.
    const bool before = commands_.getSysStatus() == 0;
    std::this_thread::sleep_for(10ms);
    if (!before) {
        warn("Write all EEPROM registers failed (3).");
        return false;
    }
    // Every register node of the tree, no answer awaited.
    if (commands_.setRegisters(0, 0, 0) != 0) {
        writeFailed("Write all EEPROM registers failed: the USB driver refused the registers' frame.");
        return false;
    }
    // No answer to the frame is awaited, so this 300 ms pause is the only delay before the status
    // query that judges the write.
    std::this_thread::sleep_for(300ms);
    const bool after = commands_.getSysStatus() == 0;
    std::this_thread::sleep_for(10ms);
    if (!after) {
        warn("Write all EEPROM registers failed (2).");
        return false;
    }
    // The fresh status decides the outcome: a nonzero error_comm means failure, and both error
    // words are shown as four hex digits.
    const SysStatus status = device_.snapshot().sysStatus;
    if (status.error_comm != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Write all EEPROM registers failed (1, 0x%04X, 0x%04X)",
                      static_cast<unsigned>(status.error_comm) & 0xFFFFu,
                      static_cast<unsigned>(status.error_sys) & 0xFFFFu);
        warn(text);
        return false;
    }
    // The thresholds are recomputed from the tree just written; the rule check is not rerun, since
    // it already ran at the start.
    log_.append("Write all EEPROM registers", LogColour::Green);
    UpdateThresholdLevels(model_.tree, model_.thresholdLevels);
    return true;
}

}  // namespace voltaris
