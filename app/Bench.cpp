/*
 * Maps the front ends' switch and sample-rate texts to values, and sets the bench through the
 * AppCore's measurement control, reading the state back after each change to report whether it
 * took. MeasurementRun ticks on a fixed 300 ms schedule from its start, watches the frame counter
 * for silence and drains hand-offs in short slices; once a step fails, every later step fails too.
 */
#include "app/Bench.h"

#include <array>
#include <utility>

#include "app/AppCore.h"
#include "measure/MeasurementControl.h"

namespace voltaris {

using namespace std::chrono_literals;

namespace {
// Both lookups scan this table; each text comes from a string literal, so switchOptionName can
// return its data() as a terminated string.
constexpr std::array<std::pair<std::string_view, BoardSwitch>, 5> kSwitches = {{
    {"hrv-connect", BoardSwitch::HrvConnect},
    {"hrv-discharge", BoardSwitch::HrvDischarge},
    {"lts-connect", BoardSwitch::LtsConnect},
    {"lts-discharge", BoardSwitch::LtsDischarge},
    {"sts-discharge", BoardSwitch::StsDischarge},
}};
constexpr std::array<std::string_view, 3> kRates = {"12.5k", "6.26k", "3.125k"};
}  // namespace

std::optional<BoardSwitch> switchFromOptionName(std::string_view name) {
    for (const auto& [text, which] : kSwitches)
        if (text == name) return which;
    return std::nullopt;
}

const char* switchOptionName(BoardSwitch which) {
    for (const auto& [text, w] : kSwitches)
        if (w == which) return text.data();
    return "";
}

std::optional<int> sampleRateIndexOf(std::string_view rate) {
    for (std::size_t i = 0; i < kRates.size(); ++i)
        if (kRates[i] == rate) return static_cast<int>(i);
    return std::nullopt;
}

std::vector<std::string> sampleRateNames() { return {kRates.begin(), kRates.end()}; }

// Splits at the first '='; "lts-connect=closed" gives {LtsConnect, true}, while no '=', an unknown
// name or any position but exactly "open" or "closed" gives nothing.
std::optional<SwitchSetting> parseSwitchSetting(std::string_view text) {
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const auto which = switchFromOptionName(text.substr(0, eq));
    const std::string_view pos = text.substr(eq + 1);
    if (!which || (pos != "open" && pos != "closed")) return std::nullopt;
    return SwitchSetting{*which, pos == "closed"};
}

std::optional<std::string> applyBench(AppCore& core, const BenchRequest& request) {
    if (request.application) setApplicationMode(core, *request.application);
    if (request.i2c) setInterfaceI2C(core, *request.i2c);
    // Returns at the first switch that does not end as asked; the later ones are left untouched.
    for (const auto& sw : request.switches)
        if (!setBoardSwitch(core, sw.which, sw.closed))
            return std::string("could not set the ") + switchName(sw.which) + " switch";
    return std::nullopt;
}

bool setApplicationMode(AppCore& core, bool application) {
    // The state is read back rather than assumed, since the toggle's questions through the host
    // may leave the mode as it was.
    if (core.state().applicationMode != application) core.measurement().toggleMode();
    return core.state().applicationMode == application;
}

bool setInterfaceI2C(AppCore& core, bool i2c) {
    if (core.state().interfaceI2C != i2c) core.measurement().toggleInterface();
    return core.state().interfaceI2C == i2c;
}

bool setBoardSwitch(AppCore& core, BoardSwitch which, bool closed) {
    core.measurement().forceSwitch(which, closed);
    return core.measurement().isClosed(which) == closed;
}

bool waitForConnection(AppCore& core, std::chrono::duration<double> timeout, const std::function<bool()>& stop) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Each pass drains hand-offs for up to 20 ms, so the deadline may be passed by about one
    // slice; a zero timeout only reports the current state.
    while (!core.state().usbConnected && !stop() && std::chrono::steady_clock::now() < deadline)
        core.drainHandOffsFor(20ms);
    return core.state().usbConnected;
}

bool MeasurementRun::start() {
    core_.measurement().measureStartClick(true);
    // Both clocks start now, so the first step ticks at once and silence is counted from the
    // start.
    nextTick_ = lastFrame_ = std::chrono::steady_clock::now();
    frames_ = core_.linkCounters().framesReceived;
    return core_.state().measuring;
}

bool MeasurementRun::step() {
    if (lost_ || recordingError_) return false;
    if (!core_.state().usbConnected) {
        lost_ = "the kit was disconnected during the measurement";
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    // Any change of the receive counter counts as life; 3 s without one ends the run even while
    // still connected.
    if (const std::uint64_t f = core_.linkCounters().framesReceived; f != frames_) {
        frames_ = f;
        lastFrame_ = now;
    } else if (now - lastFrame_ >= kSilence) {
        lost_ = "the kit stopped answering during the measurement: nothing arrived for 3 s";
        return false;
    }
    if (now >= nextTick_) {
        core_.timerCyclic();
        if ((recordingError_ = core_.recordingFailure())) return false;
        // Advancing from the schedule rather than from now keeps ticks at 0, 300, 600 ms; a step
        // that comes late ticks again on the following steps until caught up.
        nextTick_ += 300ms;
    }
    core_.drainHandOffsFor(10ms);
    return true;
}

void MeasurementRun::stop() {
    if (core_.state().measuring) core_.measurement().measureStartClick(false);
}

}  // namespace voltaris
