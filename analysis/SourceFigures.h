#pragma once
// The window's figures, from the same code as `measures` and `crossings`:
// the measures of the span between a chart's cursors, and the crossings of
// its threshold lines for the marks on the plot. Both read a
// recording::SampleSource: an opened recording exactly as the command line
// reads it (so the window and the CLI agree to the last printed digit), the
// live store's samples as they are held.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/Level.h"
#include "analysis/LevelCrossing.h"
#include "analysis/Offline.h"
#include "analysis/SpanMeasures.h"
#include "base/Settings.h"
#include "recording/SampleSource.h"

namespace voltaris::analysis {

// Farads of each channel, in store order; 0: none.
using Capacitances = std::array<double, kChannels>;

// The figures of the samples in `span` (the chart's ms). A recording's span
// is read as `measures --from S --to S` reads it, S its ms / 1000; samples
// in memory are timed at their ms / 1000. Errors: a span without samples, a
// failed read.
Parsed<Figures> sourceMeasures(const recording::SampleSource& source, recording::TimeSpan span,
                               const MeasureSetup& setup);

// What the readout measures: the channels shown, in store order, with the
// capacitance of each shown voltage channel that has one.
MeasureSetup readoutSetup(const std::array<bool, kChannels>& shown, const Capacitances& farads);

// settings.ini [Storage]: CHANNEL=FARADS ("VSTS=0.0047"), the capacitance a
// channel starts with. A key that is no voltage channel, or a value that is
// no capacitance, is left out with its reason in `problems`.
struct StorageDefaults {
    Capacitances farads{};
    std::vector<std::string> problems;
};
StorageDefaults storageCapacitances(const Settings& settings);

// The crossings, hysteresis 0, of a few levels by their channels over the
// samples of a chart's view, kept between refills: a recording's view is
// read again only when it moves; live samples appended since the last call
// are fed to the same detectors, so a refill costs what arrived meanwhile.
// Bounded: a view of more than kMaxSamples gives no marks (zoom in), and a
// watch with more than kMaxPerWatch crossings gives none (noise about the
// level; a hundred marks on one line tell nothing).
class ViewCrossings {
public:
    static constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 21;
    static constexpr std::size_t kMaxPerWatch = 100;

    struct Mark {
        std::size_t watch = 0;  // index into the watches of the last update
        Crossing crossing;      // time in the chart's seconds (its ms / 1000)
        bool operator==(const Mark&) const = default;
    };

    // True when marks() changed.
    bool update(const recording::SampleSource& source, recording::TimeSpan view, std::vector<LevelWatch> watches);
    // By watch, then in time order.
    const std::vector<Mark>& marks() const { return marks_; }
    // The view held more than kMaxSamples.
    bool tooLong() const { return tooLong_; }
    // Nothing kept: the next update reads its view afresh.
    void clear();

private:
    void start(const recording::SampleSource& source, recording::TimeSpan view, std::vector<LevelWatch> watches);
    void add(std::size_t watch, const Crossing& c);
    void feed(std::span<const Sample> samples);
    bool collect();

    const recording::SampleSource* source_ = nullptr;
    recording::TimeSpan view_;
    std::vector<LevelWatch> watches_;
    std::vector<LevelCrossing> detectors_;
    std::vector<std::vector<Crossing>> found_;
    std::vector<bool> crowded_;
    std::uint64_t fed_ = 0;
    std::optional<double> lastMs_;  // the last sample fed, live samples only
    bool tooLong_ = false;
    std::vector<Mark> marks_;
    std::vector<double> times_;                         // a piece of samples converted
    std::array<std::vector<double>, kChannels> volts_;  // likewise
};

}  // namespace voltaris::analysis
