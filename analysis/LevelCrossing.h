#pragma once
// The one level-crossing detector, used for crossings and charge times on a
// span, for the threshold marks on the charts and for live triggers.
//
// With level L and hysteresis H: the first sample sets the state (above if
// >= L, else below) and is not a crossing; the state flips to above at the
// first sample >= L + H/2 and to below at the first sample <= L - H/2 (with
// H = 0: < L). Each flip is a crossing, timed at that sample.
//
// It streams: fed a block at a time (a recording chunk by chunk) or a sample
// at a time (live), with the same result however the samples are split. A
// gap (samples missing, a restart) is told with restart(): the first sample
// after it sets the state again and is not a crossing, since what happened
// in between is unknown. NaN samples are skipped.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace voltaris::analysis {

struct Crossing {
    double timeS = 0;  // the sample's time
    bool rising = false;
    bool operator==(const Crossing&) const = default;
};

class LevelCrossing {
public:
    enum class State : std::uint8_t { Unset, Below, Above };

    // `hysteresis` below 0 counts as 0.
    explicit LevelCrossing(double level, double hysteresis = 0);

    double level() const { return level_; }
    double hysteresis() const { return hysteresis_; }
    State state() const { return state_; }
    // The next sample sets the state again (a gap, or a new span).
    void restart() { state_ = State::Unset; }

    // One sample: +1 a rising crossing, -1 a falling one, 0 none.
    int step(double volts) {
        switch (state_) {
            case State::Below:
                if (volts >= up_) {
                    state_ = State::Above;
                    return 1;
                }
                return 0;
            case State::Above:
                if (volts <= down_) {
                    state_ = State::Below;
                    return -1;
                }
                return 0;
            case State::Unset:
                if (!std::isnan(volts)) state_ = volts >= level_ ? State::Above : State::Below;
                return 0;
        }
        return 0;
    }

    // A block: times in seconds and volts, of the same length (the shorter
    // one counts). onCrossing(const Crossing&) is called for each crossing.
    template <class F>
    void feed(std::span<const double> timeS, std::span<const double> volts, F&& onCrossing) {
        const std::size_t n = std::min(timeS.size(), volts.size());
        std::size_t i = 0;
        if (n > 0 && state_ == State::Unset)
            while (i < n && state_ == State::Unset) step(volts[i++]);
        // Between crossings only one comparison runs per sample.
        while (i < n) {
            if (state_ == State::Below) {
                while (i < n && !(volts[i] >= up_)) ++i;
                if (i == n) break;
                state_ = State::Above;
                onCrossing(Crossing{timeS[i], true});
            } else {
                while (i < n && !(volts[i] <= down_)) ++i;
                if (i == n) break;
                state_ = State::Below;
                onCrossing(Crossing{timeS[i], false});
            }
            ++i;
        }
    }
    // Follows the samples up to the next crossing: its index, the state
    // flipped there; volts.size() when there is none.
    std::size_t next(std::span<const double> volts) {
        const std::size_t n = volts.size();
        const double* v = volts.data();
        std::size_t i = 0;
        while (i < n && state_ == State::Unset) step(v[i++]);
        // Four samples a test: most are far from the level.
        if (state_ == State::Below) {
            while (i + 4 <= n && !((v[i] >= up_) | (v[i + 1] >= up_) | (v[i + 2] >= up_) | (v[i + 3] >= up_))) i += 4;
            while (i < n && !(v[i] >= up_)) ++i;
            if (i < n) state_ = State::Above;
        } else if (state_ == State::Above) {
            while (i + 4 <= n && !((v[i] <= down_) | (v[i + 1] <= down_) | (v[i + 2] <= down_) | (v[i + 3] <= down_)))
                i += 4;
            while (i < n && !(v[i] <= down_)) ++i;
            if (i < n) state_ = State::Below;
        }
        return i;
    }
    // The crossings of a block appended to `out`.
    void feed(std::span<const double> timeS, std::span<const double> volts, std::vector<Crossing>& out) {
        feed(timeS, volts, [&out](const Crossing& c) { out.push_back(c); });
    }

private:
    double level_;
    double hysteresis_;
    double up_;    // flips to above at >= up_
    double down_;  // flips to below at <= down_
    State state_ = State::Unset;
};

// Every crossing of one block taken as a whole span.
std::vector<Crossing> crossings(std::span<const double> timeS, std::span<const double> volts, double level,
                                double hysteresis = 0);

}  // namespace voltaris::analysis
