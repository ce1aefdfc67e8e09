#pragma once
// Run-time state of the main window. Read and written on the user-interface
// thread, except registerPollEnabled, which the connection manager clears on
// its own thread when the device disappears.
#include <atomic>
#include <string>

#include "base/Host.h"

namespace voltaris {

struct AppState {
    // Board switches, 1 = closed.
    bool hrvConnectClosed = true;
    bool hrvDischargeClosed = false;
    bool ltsConnectClosed = true;
    bool ltsDischargeClosed = false;
    bool stsDischargeClosed = false;

    bool applicationMode = true;  // false: configure mode
    bool interfaceI2C = true;     // false: SPI
    bool switchesUnlocked = true;
    int ruleCheckLevel = 0;  // 0 none, 1 WARNING, 2 ERROR, 3 FATAL

    bool measuring = false;
    bool usbConnected = false;
    std::atomic<bool> registerPollEnabled{false};

    // Item index of the sample-rate selector; -1 when nothing is selected.
    int sampleRateIndex = 2;

    std::string recordFileName;  // the recording's file while one runs
};

// The AppState flag of one board switch, const or not.
template <class State>
auto& switchClosedFlag(State& state, BoardSwitch s) {
    switch (s) {
        case BoardSwitch::HrvConnect:
            return state.hrvConnectClosed;
        case BoardSwitch::LtsConnect:
            return state.ltsConnectClosed;
        case BoardSwitch::HrvDischarge:
            return state.hrvDischargeClosed;
        case BoardSwitch::LtsDischarge:
            return state.ltsDischargeClosed;
        case BoardSwitch::StsDischarge:
            break;
    }
    return state.stsDischargeClosed;
}

}  // namespace voltaris
