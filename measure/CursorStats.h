#pragma once
// The two time cursors of a chart and what the stored samples say about them:
// the value at each cursor and the minimum, mean and maximum between them.
// Taken from every stored sample, not from the thinned chart points, so a
// one-sample spike counts even where the chart leaves it out. Also which
// samples an export of the chart's range takes.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "measure/SampleStore.h"

namespace voltaris {

// Milliseconds of the measurement, lo <= hi.
struct TimeSpan {
    double lo = 0;
    double hi = 0;
};

// Samples [first, last) with lo <= time <= hi; the samples in time order.
struct SampleIndexRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint32_t size() const { return last - first; }
};
SampleIndexRange samplesIn(std::span<const Sample> samples, TimeSpan span);

// Where the cursors stand, in ms of the measurement; either may be unset.
struct CursorTimes {
    std::optional<double> a;
    std::optional<double> b;
    bool any() const { return a || b; }
    bool both() const { return a && b; }
    friend bool operator==(const CursorTimes&, const CursorTimes&) = default;
};

struct ChannelStats {
    // Volts of the sample nearest the cursor, while the cursor lies within the stored time.
    std::optional<double> atA, atB;
    // Over [A, B]: set when both cursors are and a sample lies between them.
    std::optional<double> min, mean, max;
};

struct CursorStats {
    std::uint64_t samples = 0;  // samples in [A, B] (a recording's may pass 2^32)
    std::array<ChannelStats, kChannels> channels{};
};

// One pass over the samples in [A, B], found by binary search; every channel.
CursorStats cursorStats(std::span<const Sample> samples, const CursorTimes& cursors);

// The readout under a chart: the cursor times and Δt, then a line per shown
// measured channel (store order) with the value at A and B, ΔV = B − A, and
// min, mean and max. Columns line up in a fixed-width font. Without cursors it
// says how to set them.
std::string cursorReadout(const CursorTimes& cursors, const CursorStats& stats,
                          const std::array<bool, kChannels>& shown);
// Lines the readout needs at most for these channels, whatever the cursors.
int cursorReadoutLines(const std::array<bool, kChannels>& shown);

// What "Export range" takes: between the cursors when both are set, else the
// zoomed window, else everything (nullopt).
std::optional<TimeSpan> exportSpan(const CursorTimes& cursors, std::optional<TimeSpan> zoom);
// A copy of the samples in `span` (all when nullopt), taken in one pass under
// the store's lock so that the file is written without holding it.
std::vector<Sample> copySamples(const SampleStore& store, std::optional<TimeSpan> span);

}  // namespace voltaris
