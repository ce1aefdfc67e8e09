#pragma once
// Triggers on live data, and the one owner of the store's frame hook: each
// frame goes to the armed triggers first, then to the recording, through
// the triggers' window gate when the recording keeps only the windows
// around them. The recording then gets runs of samples with the time
// between windows missing, which its writer marks as a time gap (what every
// reader of a recording treats as a gap).
//
// Detection runs on the receive thread, inside the hook, under the store's
// lock; what the front end is told runs on the user-interface thread, in
// order, through a hand-off that does not wait.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/Trigger.h"
#include "base/ActivityLog.h"
#include "measure/SampleStore.h"

namespace voltaris {

struct TriggerEvent {
    analysis::Trigger trigger;
    analysis::TriggerCondition condition;
    std::string text;  // "trigger 12.345680 s VSUP rose above 2.0000 V"
    // The trigger sample's board time, as the store and the charts keep it.
    double sampleTimeMs = 0;
};

// What a front end may ask of armed triggers beyond the window's strip.
struct TriggerArming {
    // The recording keeps only [t - pre, t + post] around each trigger.
    bool recordWindows = false;
    // Receive thread, under the store's lock, before the hand-off: must not
    // block or take a lock the user-interface thread holds while it reads
    // the store (Python's wait_for wakes its waiter from here).
    std::function<void(const TriggerEvent&)> onReceiveThread;
};

class LiveTriggers {
public:
    using FrameSink = std::function<void(std::span<const Sample>, double)>;
    // `post` runs a function later on the user-interface thread without waiting.
    LiveTriggers(SampleStore& store, ActivityLog& log, std::function<void(std::function<void()>)> post);
    ~LiveTriggers();
    LiveTriggers(const LiveTriggers&) = delete;
    LiveTriggers& operator=(const LiveTriggers&) = delete;

    // The rest is for the user-interface thread.

    // The recording's place in the fan-out (an empty sink: none); once it
    // returns, the old sink is no longer running.
    void setRecording(FrameSink sink);

    // Replaces what was armed. Times count from the current measurement's
    // first sample (from the next measurement's, when none runs). Nothing on
    // success, else why not (and nothing changed).
    std::optional<std::string> arm(std::vector<analysis::TriggerCondition> conditions, analysis::TriggerOptions options,
                                   std::function<void(const TriggerEvent&)> onTrigger, TriggerArming more = {});
    void disarm();
    // While off, the detectors follow the samples but nothing triggers.
    void setArmed(bool armed);
    bool active() const { return run_ != nullptr; }
    std::uint64_t count() const;
    // Stop-after reached: N triggers, then post seconds of samples.
    bool finished() const;
    // Logs and hands to the front end every trigger found so far. Also runs
    // on its own through the hand-off; the recording calls it before it stops
    // so that its file has every trigger's event.
    void deliver();
    // A measurement starts: its first sample is time 0.
    void measurementStarted() { newMeasurement_.store(true, std::memory_order_relaxed); }

    // Why windows cannot be kept in `file`: a CSV recording has no marks.
    static std::optional<std::string> windowsProblem(const std::filesystem::path& file);

private:
    struct Run;
    void install();
    void onFrame(Run* run, const FrameSink& recording, std::span<const Sample> frame, double periodMs);

    SampleStore& store_;
    ActivityLog& log_;
    std::function<void(std::function<void()>)> post_;
    FrameSink recording_;
    std::shared_ptr<Run> run_;
    // Receive thread, inside the hook only.
    std::optional<double> originMs_;
    std::atomic<bool> newMeasurement_{false};
};

}  // namespace voltaris
