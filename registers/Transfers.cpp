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

bool RegisterTransfers::readAll() {
    if (state_.applicationMode) {
        warn(kApplicationModeAccessText);
        return false;
    }
    if (commands_.getRegisters(kEepromFirst, kEepromCount, kGetRegistersWaitMs) != 0) {
        host_.showMessage("Command GET REGISTERS failed !", kApplicationTitle, MessageIcon::None);
        return false;
    }
    const RegisterAnswer answer = device_.snapshot().registers;
    for (std::size_t i = 0; i < answer.count; ++i) setRegisterValue(model_.tree, answer.addresses[i], answer.values[i]);
    log_.append("Read all EEPROM registers", LogColour::Green);
    UpdateThresholdLevels(model_.tree, model_.thresholdLevels);
    runRuleCheck();
    return true;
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
