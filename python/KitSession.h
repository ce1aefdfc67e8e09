#pragma once
// One kit as the Python module drives it: the CLI's AppCore and threads behind
// a PythonHost, every call serialised by one mutex. A measurement takes that
// mutex for 50 ms at a time, so calls from other threads get in between;
// the counters, the log and closed() need no mutex at all. Nothing here knows
// Python: the bindings let go of the interpreter around each call and hand in
// a stop check that looks for Ctrl+C between the short steps of every wait.
// The stop check is only ever asked without the mutex held: it takes the
// interpreter lock, and a thread holding that may be waiting for the mutex.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link/BoardText.h"
#include "link/Commands.h"
#include "link/LinkCounters.h"
#include "measure/SampleStore.h"

namespace voltaris {
class AppCore;
class MeasurementRun;
}  // namespace voltaris

namespace voltaris::python {

class PythonHost;

// Which Python exception a failure becomes. Timeout: the kit did not connect
// or answer in time, a LinkError that is also a TimeoutError.
enum class ErrorKind : std::uint8_t { General, Link, Timeout, Refused, File, UnknownName, BadValue };

class KitError : public std::runtime_error {
public:
    KitError(ErrorKind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    ErrorKind kind() const { return kind_; }

private:
    ErrorKind kind_;
};

// True when the caller wants the wait to end (Ctrl+C).
using StopCheck = std::function<bool()>;

// Samples column by column, as the module hands them over.
struct SampleColumns {
    std::vector<double> timeS;                                 // from the measurement's first sample
    std::array<std::vector<double>, kMeasuredChannels> volts;  // VHRV .. VAPP, store order
    std::array<std::vector<std::uint8_t>, 2> flags;            // HRV_LOW, BAT_LOW
    std::size_t size() const { return timeS.size(); }
};

// A flag channel's counts as 0 (clear), 1 (set) or 2 (undetermined: the
// supply was below 0.9 V, so the board could not read the pin).
std::uint8_t flagValue(std::uint32_t counts);

// Where a measurement records: each file in the format its name asks for.
struct RecordRequest {
    std::vector<std::filesystem::path> files;
    bool overwrite = false;  // an existing non-empty file may be replaced
};

// Live triggers of a measurement, conditions as `voltaris-cli measure
// --trigger` takes them ("VSUP<2.0", "VSTS>v_cs_hi"), any of which triggers.
struct TriggerRequest {
    std::vector<std::string> conditions;
    double hysteresis = 0;
    double preS = 0, postS = 0;
    // pre_s or post_s given: the recording keeps only the windows around the triggers.
    bool windows = false;
};

// What wait_for() found: the trigger's time, or nothing when the time was up.
struct WaitResult {
    std::optional<double> timeS;  // from the measurement's first sample
    bool interrupted = false;     // the stop check ended it
};

// What a measurement or one stream block brings back.
struct MeasureResult {
    SampleColumns columns;
    bool interrupted = false;  // the stop check ended it; the measurement is stopped
    bool ended = false;        // stream only: the measurement was stopped by another call
};

class KitSession {
public:
    // `port` as --port takes it; empty: [Device] Port of ./settings.ini, else
    // auto. Waits up to timeoutSeconds for the kit. `dataDirectory` is searched
    // for register descriptions right after the working directory.
    KitSession(const std::string& port, double timeoutSeconds, bool verbose, const std::filesystem::path& dataDirectory,
               const StopCheck& stop);
    ~KitSession();
    KitSession(const KitSession&) = delete;
    KitSession& operator=(const KitSession&) = delete;

    // The close sequence (stop command, workers joined, recording finished).
    // Later calls fail; a second close does nothing.
    // Also from another thread while a measurement runs: that one ends
    // within 50 ms, its recording finished, and returns what it had.
    void close();
    bool closed() const { return closed_; }
    const std::string& port() const { return port_; }

    NamedValues info();
    std::string mode();  // "application" or "configure"
    void setMode(const std::string& mode);
    std::string interface();  // "i2c" or "spi"
    void setInterface(const std::string& interface);
    void setSwitch(const std::string& name, bool closed);
    std::vector<std::pair<std::string, bool>> switches();
    // Read all EEPROM registers; then every register of the tree, name and value, in tree order.
    std::vector<std::pair<std::string, int>> readRegisters();
    // The tree's value of the register after the value was spread over it.
    // `strict`: BadValue instead when bits that no bitfield or bit holds would be dropped.
    int setRegister(int address, int value, bool strict = false);
    int setRegister(const std::string& name, int value, bool strict = false);
    std::pair<int, std::vector<std::string>> check();
    // The charts' threshold lines for the tree's values now: {"v_bat_max_hi": volts, ...}.
    // Refused until registers were read from the chip or loaded from a file.
    std::vector<std::pair<std::string, double>> thresholds();
    // Every bitfield and single bit of the tree, name and value, in tree order.
    std::vector<std::pair<std::string, int>> fields();
    // The field's value after setting it (its register spread again).
    int setField(const std::string& name, int value);

    void writeRegisters();
    void loadConfig(const std::filesystem::path& file);
    void saveConfig(const std::filesystem::path& file);

    // `record`: the files (none, one or more) that every sample is recorded into.
    MeasureResult measure(double seconds, const std::string& rate, const RecordRequest& record, const StopCheck& stop);
    // measure() in two halves, for a measurement that runs in another thread:
    // start() returns once the board streams, run() collects until
    // `seconds` (none: until stopped), requestStop(), close() or the kit
    // ends it, and finishes it.
    void start(const std::string& rate, const RecordRequest& record, const TriggerRequest& triggers = {});
    MeasureResult run(std::optional<double> seconds, const StopCheck& stop);
    // From any thread, without waiting: the running measurement ends.
    void requestStop() { stopRun_ = true; }
    // Waits up to `seconds` until no measurement runs (false: one still does);
    // at once when the running one is this thread's own.
    bool waitIdle(double seconds);
    // Samples collected by the running measurement so far.
    std::size_t samplesSoFar() const { return samplesSoFar_; }
    void startStream(const std::string& rate, const RecordRequest& record);
    // Measures at `rate` until the first trigger of `condition`, then stops;
    // no `timeout`: as long as it takes. Keeps no samples.
    WaitResult waitFor(const std::string& condition, std::optional<double> timeout, double hysteresis,
                       const std::string& rate, const StopCheck& stop);
    // The times of the running (or last) measurement's triggers so far,
    // from its first sample; answers while it runs.
    std::vector<double> triggerTimes() const;
    // About `seconds` of samples; the blocks keep their cadence while the
    // caller keeps up.
    MeasureResult streamBlock(double seconds, const StopCheck& stop);
    // Ends a stream (also a stopped or failed one); fails when its recording did.
    void stopStream();

    LinkCounters linkCounters();
    WaitTally waits();
    std::vector<std::string> logTail() const;

private:
    // The call mutex, taken so that a measurement's loop lets the caller in
    // after its current 50 ms.
    class CallLock {
    public:
        explicit CallLock(KitSession& s);
        ~CallLock();
        CallLock(const CallLock&) = delete;
        CallLock& operator=(const CallLock&) = delete;

    private:
        KitSession& session_;
    };
    enum class RunEnd : std::uint8_t { Due, Stopped, Ended, Interrupted };
    // Steps the measurement until `until` (or `done` says so), 50 ms under the mutex at a time.
    RunEnd runUntil(std::chrono::steady_clock::time_point until, const StopCheck& stop,
                    const std::function<bool()>& done = {});
    // The board stopped, what it had on its way taken, the measurement finished.
    MeasureResult endRun(RunEnd end);
    void letWaitersIn();

    AppCore& core();  // fails once closed
    void beginCall();
    [[noreturn]] void failFromBoxes(const std::string& fallback);
    void startMeasurement(const std::string& rate, const RecordRequest& record, const TriggerRequest& triggers = {});
    void armTriggers(const TriggerRequest& triggers, const RecordRequest& record);
    void collect();
    void settle();
    void finishMeasurement(bool throwing);

    mutable std::mutex mutex_;
    std::atomic<int> waiters_{0};
    // core_ is reset under it, exclusively; the calls without mutex_ share it.
    mutable std::shared_mutex lifetime_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> closing_{false};
    std::atomic<bool> stopRun_{false};
    std::atomic<std::size_t> samplesSoFar_{0};
    std::thread::id runner_;  // the thread stepping the running measurement
    bool guarded_ = false;    // the running measurement records under the SIGTERM guard
    std::string port_;
    std::unique_ptr<PythonHost> host_;
    std::unique_ptr<AppCore> core_;
    std::unique_ptr<MeasurementRun> run_;
    SampleColumns pending_;
    std::optional<double> firstSampleMs_;
    std::chrono::steady_clock::time_point nextBlock_;
    bool keepSamples_ = true;  // wait_for's measurement keeps none
    mutable std::mutex triggerMutex_;
    std::vector<double> triggerTimes_;
};

}  // namespace voltaris::python
