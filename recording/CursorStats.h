#pragma once
// The two time cursors of a chart and what its sample source says about
// them: the value at each cursor and the minimum, mean and maximum between
// them. Taken from every sample of the live store or of the opened
// recording, not from the thinned chart points, so a one-sample spike counts
// even where the chart leaves it out. Also the readout text and which span
// "Export range" takes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recording/SampleSource.h"

namespace voltaris::recording {

// Where the cursors stand, in the chart's ms; either may be unset.
struct CursorTimes {
    std::optional<double> a;
    std::optional<double> b;
    bool any() const { return a || b; }
    bool both() const { return a && b; }
    friend bool operator==(const CursorTimes&, const CursorTimes&) = default;
};

struct CursorStats {
    // Every channel of the sample nearest each cursor, while it lies within the samples' time.
    std::optional<ChannelVolts> atA, atB;
    std::uint64_t samples = 0;  // samples in [A, B] (a recording's may pass 2^32)
    // Over [A, B], in store order: set when both cursors are and a sample lies between them.
    std::vector<ChannelStats> between;
};

CursorStats cursorStats(const SampleSource& source, const CursorTimes& cursors);

// The readout under a chart: the cursor times and Δt, then a line per shown
// measured channel (store order) with the value at A and B, ΔV = B − A, and
// min, mean and max. Columns line up in a fixed-width font. Without cursors it
// says how to set them.
std::string cursorReadout(const CursorTimes& cursors, const CursorStats& stats,
                          const std::array<bool, kChannels>& shown);
// `line` broken after commas into pieces of at most `width` characters
// where it is longer, each piece after the first indented by two blanks, for
// a readout box narrower than the line (joining the pieces with a blank, the
// indent left out, gives the line back).
std::string wrappedAtCommas(const std::string& line, std::size_t width);
// Lines the readout needs at most for these channels, whatever the cursors.
int cursorReadoutLines(const std::array<bool, kChannels>& shown);

// What "Export range" takes: between the cursors when both are set, else the
// zoomed window, else everything (nullopt).
std::optional<TimeSpan> rangeToExport(const CursorTimes& cursors, std::optional<TimeSpan> zoom);

}  // namespace voltaris::recording
