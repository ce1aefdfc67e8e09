#pragma once
// Which span a live chart shows around its triggers, as an oscilloscope's
// trigger modes decide it:
// - Auto never holds: the chart goes on as without triggers (they are still
//   marked and counted).
// - Normal: a trigger at t, while the view is W wide, asks for the window
//   [t - pre·W, t + (1 - pre)·W]. It is shown once a sample at or past its
//   end has arrived, and held until the next trigger's window is complete.
//   Triggers while a window is still filling do not restart it (else
//   triggers closer than the window would never let one show).
// - Single: the same for one trigger; then it is done (the caller disarms
//   the detector) and holds its window until rearm().
// Times in any one unit (the chart's milliseconds).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace voltaris::analysis {

enum class TriggerMode : std::uint8_t { Auto, Normal, Single };

struct HeldSpan {
    double from = 0, to = 0;
    bool operator==(const HeldSpan&) const = default;
};

class TriggerHold {
public:
    TriggerMode mode() const { return mode_; }
    // Auto lets go of what was held; any change of mode re-arms Single.
    void setMode(TriggerMode mode) {
        if (mode == TriggerMode::Auto) reset();
        mode_ = mode;
        singleDone_ = false;
    }
    // The share of the window before the trigger, 0 to 1.
    double preShare() const { return pre_; }
    void setPreShare(double share) { pre_ = std::isfinite(share) ? std::clamp(share, 0.0, 1.0) : 0.5; }

    // A trigger at `at` with the view `width` wide. True when it asks for a
    // window to hold (in Single: its one trigger, after which done() is true).
    bool trigger(double at, double width) {
        if (mode_ == TriggerMode::Auto || singleDone_ || pending_ || !std::isfinite(at) || !(width > 0)) return false;
        pending_ = HeldSpan{at - pre_ * width, at + (1 - pre_) * width};
        if (mode_ == TriggerMode::Single) singleDone_ = true;
        return true;
    }

    // The window to show now that samples up to `newest` have arrived;
    // nothing: the chart scrolls as usual.
    std::optional<HeldSpan> held(double newest) {
        if (pending_ && newest >= pending_->to) {
            held_ = pending_;
            pending_.reset();
            ++generation_;
        }
        return held_;
    }
    // Grows each time held() starts showing another window, so that each
    // chart takes it once and is free to be zoomed within it meanwhile.
    std::uint64_t generation() const { return generation_; }
    // A window is asked for but its samples have not all come.
    bool filling() const { return pending_.has_value(); }

    // Single has had its trigger.
    bool done() const { return singleDone_; }
    // Single waits for another trigger; the window it holds stays until then.
    void rearm() { singleDone_ = false; }

    // A new measurement (board time starts again), or the triggers switched
    // off: nothing is held or filling. A Single that is done stays done.
    void reset() {
        pending_.reset();
        held_.reset();
        ++generation_;
    }

private:
    TriggerMode mode_ = TriggerMode::Auto;
    double pre_ = 0.5;
    bool singleDone_ = false;
    std::optional<HeldSpan> pending_, held_;
    std::uint64_t generation_ = 0;
};

}  // namespace voltaris::analysis
