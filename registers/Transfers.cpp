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
    const RegisterAnswer answer = device_.snapshot().registers;
    std::vector<ChipRegister> chip;
    for (std::size_t i = 0; i < answer.count; ++i) chip.push_back({answer.addresses[i], answer.values[i]});
    return chip;
}

bool RegisterTransfers::readAll() {
    const auto chip = readChip();
    if (!chip) return false;
    for (const ChipRegister& c : *chip) setRegisterValue(model_.tree, c.address, c.value);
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
    auto differences = compareRegisters(tree, *chip);
    log_.append(compareSummary(differences.size()), LogColour::Green);
    return differences;
}

bool RegisterTransfers::writeAll() {
    // The rule check runs first, even when a guard then refuses: its findings
    // say why. The FATAL guard comes before the mode guard.
    if (runRuleCheck() > 2) {
        warn(kFatalAccessText);
        return false;
    }
    if (state_.applicationMode) {
        warn(kApplicationModeAccessText);
        return false;
    }
    const bool before = commands_.getSysStatus() == 0;
    std::this_thread::sleep_for(10ms);
    if (!before) {
        warn("Write all EEPROM registers failed (3).");
        return false;
    }
    commands_.setRegisters(0, 0, 0);  // every register node of the tree, no answer awaited
    std::this_thread::sleep_for(300ms);
    const bool after = commands_.getSysStatus() == 0;
    std::this_thread::sleep_for(10ms);
    if (!after) {
        warn("Write all EEPROM registers failed (2).");
        return false;
    }
    const SysStatus status = device_.snapshot().sysStatus;
    if (status.error_comm != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Write all EEPROM registers failed (1, 0x%04X, 0x%04X)",
                      static_cast<unsigned>(status.error_comm) & 0xFFFFu,
                      static_cast<unsigned>(status.error_sys) & 0xFFFFu);
        warn(text);
        return false;
    }
    log_.append("Write all EEPROM registers", LogColour::Green);
    UpdateThresholdLevels(model_.tree, model_.thresholdLevels);
    return true;
}

}  // namespace voltaris
