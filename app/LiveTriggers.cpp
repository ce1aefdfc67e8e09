/*
 * Owns the store's frame hook and routes each frame. With nothing armed the frame goes straight to
 * the recording sink. Otherwise it goes through the armed TriggerSet, then through the optional
 * WindowGate or directly to the sink. Triggers found become TriggerEvents queued in the Run's
 * pending list, and one posted deliver() per batch logs them and calls onTrigger on the
 * user-interface thread. arm, disarm and setRecording each replace a member and reinstall the
 * hook, so the receive thread keeps using the Run and sink it captured until the swap.
 */
#include "app/LiveTriggers.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "analysis/Format.h"
#include "base/Format.h"
#include "recording/Writer.h"

namespace voltaris {

// What one arming holds. The set, the gate and `fresh` belong to the
// receive thread (inside the hook); the atomics are read from anywhere;
// `pending` is shared under its mutex.
struct LiveTriggers::Run {
    Run(std::vector<analysis::TriggerCondition> conditions, analysis::TriggerOptions options)
        : set(std::move(conditions), options) {}

    analysis::TriggerSet set;
    std::optional<analysis::WindowGate> gate;
    bool fresh = true;  // no frame fed yet
    std::vector<analysis::Trigger> frameTriggers;
    std::function<void(const TriggerEvent&)> onTrigger, onReceiveThread;

    std::atomic<bool> armed{true};
    // Published by onFrame with release ordering and read by count() and finished() with acquire
    // ordering.
    std::atomic<std::uint64_t> count{0};
    std::atomic<bool> finished{false};

    std::mutex mutex;
    std::vector<TriggerEvent> pending;
    bool posted = false;  // a delivery is on its way
};

LiveTriggers::LiveTriggers(SampleStore& store, ActivityLog& log, std::function<void(std::function<void()>)> post)
    : store_(store), log_(log), post_(std::move(post)) {
    // Installed at once with no run and no sink, so frames already set the origin before anything
    // is armed or recorded.
    install();
}

// An empty hook replaces the one that captures this.
LiveTriggers::~LiveTriggers() { store_.setFrameHook({}); }

void LiveTriggers::install() {
    // The hook holds its own copies, swapped under the store's lock, so the
    // receive thread never sees a half-changed fan-out.
    store_.setFrameHook([this, run = run_, recording = recording_](std::span<const Sample> frame, double periodMs) {
        // run.get() is null when nothing is armed.
        onFrame(run.get(), recording, frame, periodMs);
    });
}

void LiveTriggers::setRecording(FrameSink sink) {
    recording_ = std::move(sink);
    // Reinstalled so the hook captures the new sink; the old sink survives only in the replaced
    // hook.
    install();
}

std::optional<std::string> LiveTriggers::arm(std::vector<analysis::TriggerCondition> conditions,
                                             analysis::TriggerOptions options,
                                             std::function<void(const TriggerEvent&)> onTrigger, TriggerArming more) {
    // Every check returns before anything changes, so a refused arming leaves the old one in
    // place.
    if (conditions.empty()) return "no trigger condition given";
    for (const auto& c : conditions)
        if (c.channel >= kChannels || !std::isfinite(c.volts))
            return "a trigger condition needs a channel and a level in volts";
    // !(x >= 0) refuses negatives and NaN; isfinite refuses the infinities.
    if (!(options.hysteresis >= 0) || !std::isfinite(options.hysteresis))
        return "the hysteresis is 0 V or more, not " + decimalText(options.hysteresis);
    if (!(options.preS >= 0) || !(options.postS >= 0) || !std::isfinite(options.preS) || !std::isfinite(options.postS))
        return "the pre- and post-trigger times are 0 s or more";
    auto run = std::make_shared<Run>(std::move(conditions), options);
    // The gate exists only when windows are recorded; without it onFrame passes whole frames on.
    if (more.recordWindows) run->gate.emplace(options.preS, options.postS);
    run->onTrigger = std::move(onTrigger);
    run->onReceiveThread = std::move(more.onReceiveThread);
    deliver();  // what the old arming found is told before it goes
    // The old hook's copy keeps the old Run alive until install replaces that hook.
    run_ = std::move(run);
    install();
    return std::nullopt;
}

void LiveTriggers::disarm() {
    if (!run_) return;
    deliver();
    // Delivered first, then dropped and reinstalled with a null run, so frames go straight to the
    // recording again.
    run_.reset();
    install();
}

void LiveTriggers::setArmed(bool armed) {
    if (run_) run_->armed.store(armed, std::memory_order_relaxed);
}

// Zero when nothing is armed.
std::uint64_t LiveTriggers::count() const { return run_ ? run_->count.load(std::memory_order_acquire) : 0; }

bool LiveTriggers::finished() const { return run_ && run_->finished.load(std::memory_order_acquire); }

void LiveTriggers::deliver() {
    if (!run_) return;
    // Keeps the run alive while its callbacks run, even if one of them disarms.
    const std::shared_ptr<Run> run = run_;
    std::vector<TriggerEvent> events;
    {
        std::lock_guard lock(run->mutex);
        // Swapped under the lock; clearing posted lets the next trigger post a new delivery, and
        // the callbacks below run without the lock, so onFrame never waits on them.
        events.swap(run->pending);
        run->posted = false;
    }
    for (const TriggerEvent& e : events) {
        // The log's line is also the recording's event.
        log_.append(e.text, LogColour::Blue);
        if (run->onTrigger) run->onTrigger(e);
    }
}

std::optional<std::string> LiveTriggers::windowsProblem(const std::filesystem::path& file) {
    // Only CSV is refused; any other format passes.
    if (recording::formatOf(file) == recording::Format::Csv)
        return "a CSV recording cannot mark the gaps between trigger windows; record to an HDF5 file (.h5) "
               "instead of " +
               quotedPath(file);
    return std::nullopt;
}

void LiveTriggers::onFrame(Run* run, const FrameSink& recording, std::span<const Sample> frame, double periodMs) {
    // An empty frame changes nothing, not even the measurement-start flag.
    if (frame.empty()) return;
    const bool restarted = newMeasurement_.exchange(false, std::memory_order_relaxed);
    // The origin is the first sample after a measurement start, or the first sample ever seen.
    if (restarted || !originMs_) originMs_ = frame.front().timeMs;
    if (!run) {
        if (recording) recording(frame, periodMs);
        return;
    }
    analysis::TriggerSet& set = run->set;
    // On a run's first frame the set takes the stored origin unless this frame starts a
    // measurement; later measurement starts restart the set's clock instead.
    if (run->fresh) {
        run->fresh = false;
        if (!restarted) set.setOriginMs(*originMs_);
    } else if (restarted) {
        set.restartClock();
        // The last measurement's held samples and open window end with it.
        if (run->gate) run->gate.emplace(set.options().preS, set.options().postS);
    }
    // The armed flag is read once per frame, so setArmed takes effect from the next frame.
    set.setArmed(run->armed.load(std::memory_order_relaxed));
    run->frameTriggers.clear();
    // The frame's triggers are collected first because both the gate and the events below need
    // them.
    set.feed(frame, [run](const analysis::Trigger& t) { run->frameTriggers.push_back(t); });

    if (run->gate) {
        const auto pass = [&](std::span<const Sample> kept) {
            if (recording) recording(kept, periodMs);
        };
        // The writer marks the time between two kept runs as a time gap.
        run->gate->feed(frame, set.frameTimes(), run->frameTriggers, pass, [] {});
    } else if (recording) {
        recording(frame, periodMs);
    }

    run->count.store(set.count(), std::memory_order_release);
    if (set.finished()) run->finished.store(true, std::memory_order_release);
    if (run->frameTriggers.empty()) return;

    std::vector<TriggerEvent> events;
    const auto times = set.frameTimes();
    for (const analysis::Trigger& t : run->frameTriggers) {
        const auto& condition = set.conditions()[t.condition];
        // The trigger's time is matched exactly against the frame's times to find its sample; for
        // example, 1.25 s in times {1.24, 1.25} picks the second sample's timeMs, and no match
        // gives 0.
        const auto at = std::find(times.begin(), times.end(), t.timeS);
        events.push_back({t, condition, analysis::triggerLine(t, condition),
                          at == times.end() ? 0.0 : frame[static_cast<std::size_t>(at - times.begin())].timeMs});
        // Called on the receive thread for each event, before any hand-off.
        if (run->onReceiveThread) run->onReceiveThread(events.back());
    }
    bool post = false;
    {
        std::lock_guard lock(run->mutex);
        run->pending.insert(run->pending.end(), std::make_move_iterator(events.begin()),
                            std::make_move_iterator(events.end()));
        // Only the first batch since the last deliver posts; for example, three frames with
        // triggers before the user-interface thread runs add to pending and cause one deliver
        // call.
        post = !run->posted;
        run->posted = true;
    }
    // The posted function captures this, not the Run, so deliver reads whatever run_ holds when it
    // runs.
    if (post && post_) post_([this] { deliver(); });
}

}  // namespace voltaris
