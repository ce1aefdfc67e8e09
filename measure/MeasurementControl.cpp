/*
 * Carries out the Measure page's actions on the shared application state. Each switch change goes
 * through toggleSwitch, which opens any conflicting switch first, logs the change, redraws the
 * switch picture and sends the switch command. Mode changes and measurement start reach the board
 * by forcing switches through that same path, so every forced switch gives its own log line and
 * command even when it already stood in that position. Questions and message boxes run nested
 * event loops, so the handlers check buttonDown_ and the connection again after each one.
 * buttonDown_ mirrors the Measure button; toggleMode, toggleInterface and stopOnDisconnect read it
 * to know whether a measurement runs.
 */
#include "measure/MeasurementControl.h"

#include <chrono>
#include <thread>
#include <utility>

#include "base/ActivityLog.h"
#include "base/AppState.h"
#include "base/Settings.h"
#include "link/Commands.h"
#include "link/DeviceState.h"
#include "measure/CyclicDisplay.h"
#include "measure/SampleStore.h"

namespace voltaris {

using namespace std::chrono_literals;

namespace {
// One interlock rule: before `closing` is closed, the first `count` entries of opensFirst are
// opened if they are closed; entries past count are padding and are not looked at.
struct Interlock {
    BoardSwitch closing;
    std::array<BoardSwitch, 2> opensFirst;
    int count;
};
// A connect switch and the discharge switch of its store are never closed
// together; STS-Discharge never with either connect switch.
constexpr Interlock kInterlocks[] = {
    {BoardSwitch::HrvConnect, {BoardSwitch::HrvDischarge, BoardSwitch::StsDischarge}, 2},
    {BoardSwitch::LtsConnect, {BoardSwitch::LtsDischarge, BoardSwitch::StsDischarge}, 2},
    {BoardSwitch::HrvDischarge, {BoardSwitch::HrvConnect, BoardSwitch::HrvConnect}, 1},
    {BoardSwitch::LtsDischarge, {BoardSwitch::LtsConnect, BoardSwitch::LtsConnect}, 1},
    {BoardSwitch::StsDischarge, {BoardSwitch::LtsConnect, BoardSwitch::HrvConnect}, 2},
};
}  // namespace

// A value outside the five listed switches gets an empty name.
const char* switchName(BoardSwitch s) {
    switch (s) {
        case BoardSwitch::HrvConnect:
            return "HRV-Connect";
        case BoardSwitch::LtsConnect:
            return "LTS-Connect";
        case BoardSwitch::HrvDischarge:
            return "HRV-Discharge";
        case BoardSwitch::LtsDischarge:
            return "LTS-Discharge";
        case BoardSwitch::StsDischarge:
            return "STS-Discharge";
    }
    return "";
}

bool& MeasurementControl::field(BoardSwitch s) { return switchClosedFlag(state_, s); }

// as_const selects the const overload of switchClosedFlag, so this const method reads the flag
// without a mutable reference.
bool MeasurementControl::isClosed(BoardSwitch s) const { return switchClosedFlag(std::as_const(state_), s); }

void MeasurementControl::toggleSwitch(BoardSwitch s) {
    if (!state_.switchesUnlocked) {
        host_.showMessage(kSwitchLockedText, "Measurement not running", MessageIcon::Warning);
        return;
    }
    bool& closed = field(s);
    if (closed) {
        closed = false;
        log_.append(std::string(switchName(s)) + " switch opened", LogColour::Blue);
    } else {
        // Each switch that must not be closed together with s is opened by a recursive toggle, so
        // each one logs, redraws and sends its own switch command before s closes.
        for (const auto& il : kInterlocks) {
            if (il.closing != s) continue;
            for (int i = 0; i < il.count; ++i)
                if (isClosed(il.opensFirst[i])) toggleSwitch(il.opensFirst[i]);
        }
        closed = true;
        log_.append(std::string(switchName(s)) + " switch closed", LogColour::Blue);
    }
    host_.showSwitchPicture(s, closed);
    commands_.setSwitches();
}

void MeasurementControl::forceSwitch(BoardSwitch s, bool closed) {
    // Presets the opposite position so the toggle lands on `closed`. The toggle runs even when the
    // switch already stood there: forcing an open switch open stores true, then the toggle opens
    // it and logs "opened" again.
    field(s) = !closed;
    toggleSwitch(s);
}

void MeasurementControl::releaseButton() {
    buttonDown_ = false;
    host_.setMeasureButtonDown(false);
}

void MeasurementControl::toggleMode() {
    if (buttonDown_) {
        if (!host_.ask(kStopForModeText, "Measurement is running", QuestionButtons::OkCancel)) return;
        // The question ran a nested event loop: an unplug may have stopped the
        // measurement meanwhile. Stop it only if it still runs, never twice.
        if (buttonDown_) {
            releaseButton();
            measureStartClick(false);
        }
        if (state_.applicationMode) enterConfigureMode();
    } else if (state_.applicationMode) {
        enterConfigureMode();
    } else {
        enterApplicationMode();
    }
}

void MeasurementControl::enterConfigureMode() {
    state_.applicationMode = false;
    // Switches are unlocked only while this method forces them and are locked again before the
    // mode command, so a click on a switch in Configure mode gets the locked message.
    state_.switchesUnlocked = true;
    forceSwitch(BoardSwitch::HrvConnect, false);
    forceSwitch(BoardSwitch::HrvDischarge, false);
    forceSwitch(BoardSwitch::LtsConnect, false);
    // LTS-Discharge is the one switch left closed in Configure mode; LTS-Connect was opened just
    // before, so this interlock finds nothing to open.
    forceSwitch(BoardSwitch::LtsDischarge, true);
    forceSwitch(BoardSwitch::StsDischarge, false);
    state_.switchesUnlocked = false;
    host_.showModePicture(false);
    log_.append("Switched to Configure Mode", LogColour::Blue);
    commands_.setMode();
    // Register polling, which the cyclic tick serves while the flag is set, resumes only 100 ms
    // after the mode command; the sleep blocks the calling thread.
    std::this_thread::sleep_for(100ms);
    state_.registerPollEnabled = true;
}

void MeasurementControl::enterApplicationMode() {
    state_.applicationMode = true;
    state_.switchesUnlocked = true;
    // Each discharge switch is opened before its connect switch closes, so the connect's interlock
    // has at most STS-Discharge left to open.
    forceSwitch(BoardSwitch::HrvDischarge, false);
    forceSwitch(BoardSwitch::HrvConnect, true);
    forceSwitch(BoardSwitch::LtsDischarge, false);
    forceSwitch(BoardSwitch::LtsConnect, true);
    forceSwitch(BoardSwitch::StsDischarge, false);
    state_.registerPollEnabled = false;
    host_.showModePicture(true);
    commands_.setMode();
    // The register labels go back to "---" because polling is off in Application mode.
    host_.showCyclicStatus(unknownRegisterLabels());
    log_.append("Switched to Application Mode", LogColour::Blue);
}

void MeasurementControl::toggleInterface() {
    if (buttonDown_) {
        host_.showMessage(kStopForInterfaceText, "Measurement is running", MessageIcon::Warning);
        return;
    }
    if (state_.interfaceI2C) {
        state_.interfaceI2C = false;
        log_.append("Selected SPI configuration interface", LogColour::Blue);
        host_.showInterfacePicture(false);
        commands_.setMode();
        return;
    }
    // Only the change from SPI to I2C asks first, because it runs the init sequence; the change
    // from I2C to SPI takes effect at once.
    if (!host_.ask(kSpiToI2cText, "Communication Interface", QuestionButtons::YesNo)) return;
    if (buttonDown_ || state_.interfaceI2C) return;  // changed while the question was open
    commands_.setMode();                             // still carries SPI: the state changes after the init
    commands_.initSequence();
    state_.interfaceI2C = true;
    log_.append("Selected I2C configuration interface", LogColour::Blue);
    host_.showInterfacePicture(true);
}

void MeasurementControl::measureStartClick(bool buttonDown) {
    // Stored before any box is shown, so the checks after a nested event loop can see whether a
    // disconnect released the button meanwhile.
    buttonDown_ = buttonDown;
    if (!state_.applicationMode) {
        releaseButton();
        host_.showMessage(kMeasureInConfigureText, "Measurement", MessageIcon::Warning);
        return;
    }
    if (buttonDown) {
        // The supply check runs only when the status read returned 0, and a minimum of 0 in the
        // settings turns it off; the warning alone does not stop the start.
        if (commands_.getSysStatus() == 0) {
            const long minimum = settings_.readInt("Parameters", "MinSupplyVoltage", 0);
            const auto supply = static_cast<std::uint32_t>(device_.snapshot().sysStatus.supply_voltage);
            if (minimum != 0 && supply < static_cast<std::uint32_t>(minimum)) {
                host_.showMessage(kLowSupplyText, "Warning", MessageIcon::Warning);
                // The box ran a nested event loop. If the kit went away meanwhile,
                // the disconnect has already released the button and stopped;
                // starting now would claim a measurement with no device.
                if (!buttonDown_ || !state_.usbConnected) return;
            }
        }
        host_.showMeasurementVisuals(true);
        // Sets the switches to the positions enterApplicationMode leaves, through the interlocked
        // path.
        forceSwitch(BoardSwitch::HrvConnect, true);
        forceSwitch(BoardSwitch::HrvDischarge, false);
        forceSwitch(BoardSwitch::LtsDischarge, false);
        forceSwitch(BoardSwitch::LtsConnect, true);
        forceSwitch(BoardSwitch::StsDischarge, false);
        // The store is emptied and the sample rate locked before the ADC command, so the new run's
        // samples start in an empty store.
        store_.reset();
        host_.setSampleRateLocked(true);
        commands_.setAdcConfig(1, 1);
        if (onStart_) onStart_();
        state_.measuring = true;
        state_.registerPollEnabled = false;
        log_.append("Measurement started", LogColour::Green);
    } else {
        host_.showMeasurementVisuals(false);
        commands_.setAdcConfig(0, 1);
        state_.measuring = false;
        host_.setSampleRateLocked(false);
        state_.registerPollEnabled = true;
        if (onStop_) onStop_();
        log_.append("Measurement stopped", LogColour::Green);
    }
}

void MeasurementControl::stopOnDisconnect() {
    // A disconnect changes nothing here unless a measurement runs; the button is released first so
    // that measureStartClick(false) takes the stop branch.
    if (!buttonDown_) return;
    releaseButton();
    measureStartClick(false);
}

void MeasurementControl::showAllPictures() {
    for (auto s : {BoardSwitch::HrvConnect, BoardSwitch::LtsConnect, BoardSwitch::HrvDischarge,
                   BoardSwitch::LtsDischarge, BoardSwitch::StsDischarge})
        host_.showSwitchPicture(s, isClosed(s));
    host_.showModePicture(state_.applicationMode);
    host_.showInterfacePicture(state_.interfaceI2C);
}

}  // namespace voltaris
