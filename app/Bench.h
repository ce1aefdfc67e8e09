#pragma once
// The bench as the front ends without a window drive it (voltaris-cli, the
// Python module): mode, interface and switches by name through the Measure
// page's toggles, the sample rate by its text, the wait for the kit, and a
// measurement run with the 300 ms timer, one short step at a time so that the
// caller can look at its own stop request between steps.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Host.h"

namespace voltaris {

class AppCore;

// "hrv-connect", "hrv-discharge", "lts-connect", "lts-discharge", "sts-discharge".
std::optional<BoardSwitch> switchFromOptionName(std::string_view name);
const char* switchOptionName(BoardSwitch which);
inline constexpr const char* kSwitchOptionNames =
    "hrv-connect, hrv-discharge, lts-connect, lts-discharge, sts-discharge";

// "12.5k", "6.26k", "3.125k": the sample-rate selector's item index.
std::optional<int> sampleRateIndexOf(std::string_view rate);
inline constexpr const char* kSampleRateNames = "12.5k, 6.26k, 3.125k";
// The same as a list, in the selector's order.
std::vector<std::string> sampleRateNames();

// "hrv-connect=closed": a switch and its position as the front ends name them.
struct SwitchSetting {
    BoardSwitch which;
    bool closed;
};
std::optional<SwitchSetting> parseSwitchSetting(std::string_view text);

// What a front end asks of the bench before its work: applied mode first,
// then interface, then the switches in their order.
struct BenchRequest {
    std::optional<bool> application;  // true application mode, false configure
    std::optional<bool> i2c;          // true I2C, false SPI
    std::vector<SwitchSetting> switches;
};
// Nothing when the bench is then as asked, else why not.
std::optional<std::string> applyBench(AppCore& core, const BenchRequest& request);

// Each toggles only when the state differs; the toggle's boxes and questions
// go to the host. True when the bench is then as asked.
bool setApplicationMode(AppCore& core, bool application);
bool setInterfaceI2C(AppCore& core, bool i2c);
bool setBoardSwitch(AppCore& core, BoardSwitch which, bool closed);

// Runs the hand-offs until the kit is connected, `timeout` has passed or
// `stop` says so. True when connected.
bool waitForConnection(AppCore& core, std::chrono::duration<double> timeout, const std::function<bool()>& stop);

// A measurement as the Measure page's button and timer run it.
class MeasurementRun {
public:
    explicit MeasurementRun(AppCore& core) : core_(core) {}
    // The Start button. False when the measurement did not start; its
    // handler has shown why.
    bool start();
    // The timer's tick when it is due (every 300 ms from the start), then up
    // to 10 ms of hand-offs. False once the run cannot go on: the kit went
    // away or fell silent (lost()), or the recording failed
    // (recordingError()).
    bool step();
    // The Stop button, when the measurement still runs.
    void stop();
    const std::optional<std::string>& recordingError() const { return recordingError_; }
    // Why the kit ended the run: disconnected, or nothing arrived for kSilence.
    const std::optional<std::string>& lost() const { return lost_; }

    // A streaming kit that sends nothing for this long has stopped answering.
    static constexpr std::chrono::seconds kSilence{3};

private:
    AppCore& core_;
    std::chrono::steady_clock::time_point nextTick_;
    std::chrono::steady_clock::time_point lastFrame_;
    std::uint64_t frames_ = 0;
    std::optional<std::string> recordingError_;
    std::optional<std::string> lost_;
};

}  // namespace voltaris
