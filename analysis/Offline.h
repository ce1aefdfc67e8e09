#pragma once
// The crossings and the span measures of a recording: one pass over the
// span's rows, chunk by chunk in bounded memory, the detectors told of each
// marked gap (lost frames, a time gap, a restart; not a rate change). Levels
// and channels by name are resolved against the recording's threshold
// metadata. The one loop behind the CLI's `crossings` / `measures` and
// Python's Recording.crossings() / measures().
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/Level.h"
#include "analysis/LevelCrossing.h"
#include "analysis/SpanMeasures.h"
#include "recording/Reader.h"

namespace voltaris::analysis {

// Rows a pass holds at most, over the chunks it reads ahead on its threads.
inline constexpr std::uint64_t kOfflineChunkRows = 256 * 1024;

// The recording's threshold levels (threshold_names / threshold_volts).
struct RecordingThresholds {
    std::vector<std::string> names;
    std::vector<double> volts;
    Thresholds view() const { return {names, volts}; }
};
RecordingThresholds thresholdsOf(const recording::Reader& reader);

// Seconds from the first sample, both ends included; no `toS`: to the end.
struct OfflineSpan {
    double fromS = 0;
    std::optional<double> toS;
};

// Called between chunks; false stops the pass (its result is then an error).
using KeepGoing = std::function<bool()>;

// Every crossing of `channel` (a name) at `level` (volts or a threshold
// name) in the span. Errors: a reversed or NaN span, a malformed level or a
// negative hysteresis are usage errors; an unknown name, a span without
// samples or a failed read are not.
Parsed<std::vector<Crossing>> recordingCrossings(const recording::Reader& reader, std::string_view channel,
                                                 std::string_view level, double hysteresis, const OfflineSpan& span,
                                                 const KeepGoing& keepGoing = {});

// One level watched on one channel: a pass over the rows serves several.
struct LevelWatch {
    Channel channel = VSTS;
    double volts = 0;
    bool operator==(const LevelWatch&) const = default;
};
// onCrossing(watch index, crossing), in time order for each watch.
using OnWatchCrossing = std::function<void(std::size_t, const Crossing&)>;

// The crossings of each watch in the span, in one pass that reads each
// channel once (the chart's threshold marks), with the detectors told of
// each marked gap as above. Gives the rows read. Errors as above.
Parsed<std::uint64_t> recordingCrossings(const recording::Reader& reader, std::span<const LevelWatch> watches,
                                         double hysteresis, const OfflineSpan& span, const OnWatchCrossing& onCrossing,
                                         const KeepGoing& keepGoing = {});

// `--capacitance CH=FARADS` and `--charge CH=A:B` texts, A and B resolved
// against the recording's thresholds.
Parsed<MeasureSetup> measureSetup(const recording::Reader& reader, std::span<const std::string> capacitances,
                                  std::span<const std::string> charges);

// The figures of every channel of the span, with the setup's energies and
// charge times. Errors as recordingCrossings().
Parsed<Figures> recordingMeasures(const recording::Reader& reader, const MeasureSetup& setup, const OfflineSpan& span,
                                  const KeepGoing& keepGoing = {});

// "no samples between 1 s and 2 s (the recording spans 0 s to 0.5 s)", as `stats` says it.
std::string noSamplesText(const OfflineSpan& span, const recording::Reader& reader);

}  // namespace voltaris::analysis
