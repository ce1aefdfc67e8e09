#pragma once
// Live triggers: conditions `CH>L` (a rising crossing of L) and `CH<L` (a
// falling one), any of which triggers, fed frame by frame from the frame
// hook. Each condition runs its own LevelCrossing with the set's
// hysteresis. On a sample where several conditions cross, the first of them
// (in the order given) names the one trigger of that sample.
//
// Windows: a trigger at t keeps [t - pre, t + post]; windows that overlap
// or touch merge into one. WindowGate applies them to the samples, holding
// back the last `pre` seconds until a trigger decides whether they are kept.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/Level.h"
#include "analysis/LevelCrossing.h"
#include "measure/SampleStore.h"

namespace voltaris::analysis {

struct TriggerCondition {
    Channel channel = VSUP;
    bool rising = false;
    double volts = 0;
};

// "VSUP<2.0", "VSTS > v_cs_hi": a channel, '>' or '<', a level.
Parsed<TriggerCondition> parseTriggerCondition(std::string_view text, const Thresholds& known);

struct Trigger {
    double timeS = 0;           // from the measurement's first sample
    std::size_t condition = 0;  // index into the set's conditions
    std::uint64_t number = 0;   // 1 for the first trigger
};

struct TriggerOptions {
    double hysteresis = 0;  // volts
    double preS = 0, postS = 0;
    std::uint64_t stopAfter = 0;  // 0: never stops
};

class TriggerSet {
public:
    TriggerSet(std::vector<TriggerCondition> conditions, TriggerOptions options);

    const std::vector<TriggerCondition>& conditions() const { return conditions_; }
    const TriggerOptions& options() const { return options_; }

    // One frame of samples; times count from the first sample ever fed.
    // onTrigger(const Trigger&) runs for each trigger, in order.
    template <class F>
    void feed(std::span<const Sample> frame, F&& onTrigger) {
        frameTimes_.clear();
        for (const Sample& s : frame) {
            const double t = timeOf(s);
            frameTimes_.push_back(t);
            if (stopAtS_ && t >= *stopAtS_) {
                finished_ = true;
                continue;
            }
            std::optional<std::size_t> hit;
            for (std::size_t k = 0; k < conditions_.size(); ++k) {
                const int d =
                    detectors_[k].step(static_cast<double>(s.counts[conditions_[k].channel]) * kCountsToVolts);
                if (d != 0 && (d > 0) == conditions_[k].rising && !hit) hit = k;
            }
            if (hit && armed_ && !stopAtS_) onTrigger(fire(t, *hit));
        }
    }
    std::vector<Trigger> feed(std::span<const Sample> frame) {
        std::vector<Trigger> out;
        feed(frame, [&out](const Trigger& t) { out.push_back(t); });
        return out;
    }

    // Samples went missing (lost frames): the detectors start afresh.
    void gap();
    // Times count from board time `originMs` rather than from the first
    // sample fed: a set armed while a measurement runs counts from its start.
    void setOriginMs(double originMs) {
        started_ = true;
        originMs_ = lastMs_ = originMs;
    }
    // A new measurement: its first sample is time 0 again, the detectors
    // start afresh, and a pending stop keeps the time it had left.
    void restartClock() {
        if (stopAtS_) *stopAtS_ = std::max(0.0, *stopAtS_ - lastS_);
        started_ = false;
        lastS_ = 0;
        gap();
    }
    // While disarmed the detectors follow the samples but nothing triggers
    // (the window's Single mode after its trigger).
    void setArmed(bool on) { armed_ = on; }
    bool armed() const { return armed_; }

    std::uint64_t count() const { return count_; }
    // With stopAfter: set at the last trigger to its time + post.
    std::optional<double> stopAtS() const { return stopAtS_; }
    // A sample at or past stopAtS() has arrived: the measurement ends.
    bool finished() const { return finished_; }
    // The time of the last sample fed, and of each sample of the last frame
    // (for WindowGate).
    double lastTimeS() const { return lastS_; }
    std::span<const double> frameTimes() const { return frameTimes_; }

private:
    double timeOf(const Sample& s);
    Trigger fire(double t, std::size_t condition);

    std::vector<TriggerCondition> conditions_;
    TriggerOptions options_;
    std::vector<LevelCrossing> detectors_;
    bool started_ = false, armed_ = true, finished_ = false;
    double originMs_ = 0, lastMs_ = 0, lastS_ = 0;
    std::uint64_t count_ = 0;
    std::optional<double> stopAtS_;
    std::vector<double> frameTimes_;
};

// The kept windows of a run of triggers, merged, in time order.
struct Window {
    double fromS = 0, toS = 0;
    bool operator==(const Window&) const = default;
};
class WindowList {
public:
    WindowList(double preS, double postS) : preS_(preS), postS_(postS) {}
    // Triggers in time order.
    void add(double triggerS);
    const std::vector<Window>& windows() const { return windows_; }

private:
    double preS_, postS_;
    std::vector<Window> windows_;
};

// Applies the windows of the triggers to the samples themselves, for a
// recording that keeps only the windows: each sample is either passed on
// (passed to `pass`), held while it may still fall in the pre-window of a trigger to
// come, or dropped. gap() is called between two kept runs that are not
// contiguous, before the first sample of the later one.
class WindowGate {
public:
    WindowGate(double preS, double postS) : preS_(preS), postS_(postS) {}

    // `timeS` are the samples' times (TriggerSet::frameTimes()), `triggers`
    // those of the triggers among these samples, in order.
    template <class Pass, class Gap>
    void feed(std::span<const Sample> samples, std::span<const double> timeS, std::span<const Trigger> triggers,
              Pass&& pass, Gap&& gap) {
        std::size_t next = 0;
        std::size_t runFrom = 0;  // the samples [runFrom, i) pass on
        bool inRun = false;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double t = timeS[i];
            bool flushed = false;
            while (next < triggers.size() && triggers[next].timeS <= t) {
                openUntil_ = std::max(openUntil_.value_or(-kInf), triggers[next].timeS + postS_);
                flushed = flushHeld(triggers[next].timeS - preS_, pass, gap) || flushed;
                ++next;
            }
            const bool keep = openUntil_ && t <= *openUntil_;
            if (keep && !inRun) {
                if (!flushed) startRun(seq_, gap);
                runFrom = i;
                inRun = true;
            } else if (!keep && inRun) {
                pass(samples.subspan(runFrom, i - runFrom));
                inRun = false;
            }
            if (keep) {
                lastKept_ = seq_;
            } else {
                held_.push_back({samples[i], t, seq_});
                while (!held_.empty() && held_.front().timeS < t - preS_) held_.pop_front();
            }
            ++seq_;
        }
        if (inRun) pass(samples.subspan(runFrom, samples.size() - runFrom));
    }
    std::size_t held() const { return held_.size(); }

private:
    static constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Held {
        Sample sample;
        double timeS;
        std::uint64_t seq;
    };
    template <class Gap>
    void startRun(std::uint64_t seq, Gap& gap) {
        if (lastKept_ && *lastKept_ + 1 != seq) gap();
    }
    // Passes on the held samples at or after fromS; true when any were.
    template <class Pass, class Gap>
    bool flushHeld(double fromS, Pass& pass, Gap& gap) {
        while (!held_.empty() && held_.front().timeS < fromS) held_.pop_front();
        if (held_.empty()) return false;
        startRun(held_.front().seq, gap);
        std::vector<Sample> run;
        run.reserve(held_.size());
        for (const Held& h : held_) run.push_back(h.sample);
        lastKept_ = held_.back().seq;
        held_.clear();
        pass(std::span<const Sample>(run));
        return true;
    }

    double preS_, postS_;
    std::optional<double> openUntil_;
    std::optional<std::uint64_t> lastKept_;
    std::uint64_t seq_ = 0;
    std::deque<Held> held_;
};

}  // namespace voltaris::analysis
