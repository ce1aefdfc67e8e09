#include "analysis/Offline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "analysis/Gaps.h"
#include "base/Format.h"
#include "recording/Channels.h"

namespace voltaris::analysis {

namespace {

using recording::ColumnOut;
using recording::Reader;

template <class T>
Parsed<T> fail(std::string why, bool usage = false) {
    return Parsed<T>::fail(std::move(why), usage);
}

// The rows of the span, or why there are none (a usage error for a
// reversed or NaN span).
Parsed<std::pair<std::uint64_t, std::uint64_t>> spanRows(const Reader& reader, const OfflineSpan& span) {
    using Rows = std::pair<std::uint64_t, std::uint64_t>;
    const double to = span.toS.value_or(std::numeric_limits<double>::infinity());
    if (std::isnan(span.fromS) || std::isnan(to)) return fail<Rows>("a span's ends are numbers of seconds", true);
    if (span.fromS > to)
        return fail<Rows>(
            "the span starts at " + decimalText(span.fromS) + " s, after its end at " + decimalText(to) + " s", true);
    const auto rows = reader.rowsBetween(span.fromS, to);
    if (rows.first >= rows.second) return fail<Rows>(noSamplesText(span, reader));
    return Parsed<Rows>::ok(rows);
}

// The first row after each marked gap; a rate change is no gap.
std::vector<std::uint64_t> gapRows(const Reader& reader) {
    std::vector<std::uint64_t> rows;
    for (const auto& m : reader.marks())
        if (m.kind != recording::MarkKind::RateChange) rows.push_back(m.row);
    return rows;
}

std::string readFailed(const Reader& reader) { return "reading " + quotedPath(reader.file()) + " failed"; }
const char* const kStopped = "stopped";

}  // namespace

RecordingThresholds thresholdsOf(const Reader& reader) {
    RecordingThresholds t;
    for (const auto& a : reader.attributes()) {
        if (a.name == "threshold_names") t.names = a.texts;
        // A CSV recording has no metadata: its levels are volts only.
        if (a.name == "threshold_volts" && a.kind == recording::Attribute::Kind::Float) t.volts = a.floats;
    }
    // A name without its volts is no level.
    const std::size_t n = std::min(t.names.size(), t.volts.size());
    t.names.resize(n);
    t.volts.resize(n);
    return t;
}

std::string noSamplesText(const OfflineSpan& span, const Reader& reader) {
    return "no samples between " + decimalText(span.fromS) + " s and " +
           (span.toS ? decimalText(*span.toS) + " s" : std::string("the end")) + " (the recording spans 0 s to " +
           decimalText(reader.durationS()) + " s)";
}

Parsed<std::vector<Crossing>> recordingCrossings(const Reader& reader, std::string_view channel, std::string_view level,
                                                 double hysteresis, const OfflineSpan& span,
                                                 const KeepGoing& keepGoing) {
    using Result = Parsed<std::vector<Crossing>>;
    if (!(hysteresis >= 0)) return fail<std::vector<Crossing>>("the hysteresis is 0 V or more", true);
    const auto ch = resolveChannel(channel);
    if (!ch) return fail<std::vector<Crossing>>(ch.error, ch.usage);
    const auto thresholds = thresholdsOf(reader);
    const auto volts = resolveLevel(level, thresholds.view());
    if (!volts) return fail<std::vector<Crossing>>(volts.error, volts.usage);
    std::vector<Crossing> out;
    const LevelWatch watch{*ch, *volts};
    const auto pass = recordingCrossings(
        reader, std::span(&watch, 1), hysteresis, span, [&out](std::size_t, const Crossing& c) { out.push_back(c); },
        keepGoing);
    if (!pass) return fail<std::vector<Crossing>>(pass.error, pass.usage);
    return Result::ok(std::move(out));
}

Parsed<std::uint64_t> recordingCrossings(const Reader& reader, std::span<const LevelWatch> watches, double hysteresis,
                                         const OfflineSpan& span, const OnWatchCrossing& onCrossing,
                                         const KeepGoing& keepGoing) {
    if (!(hysteresis >= 0)) return fail<std::uint64_t>("the hysteresis is 0 V or more", true);
    const auto rows = spanRows(reader, span);
    if (!rows) return fail<std::uint64_t>(rows.error, rows.usage);

    const auto [first, last] = *rows;
    const std::size_t room = static_cast<std::size_t>(std::min(kOfflineChunkRows, last - first));
    std::vector<double> t(room);
    std::array<std::vector<double>, kChannels> v;
    std::vector<ColumnOut> columns{{ColumnOut::As::Seconds, 0, t.data()}};
    for (const LevelWatch& w : watches) {
        auto& column = v[static_cast<std::size_t>(w.channel)];
        if (!column.empty()) continue;
        column.resize(room);
        columns.push_back({ColumnOut::As::Volts, static_cast<int>(w.channel), column.data()});
    }
    std::vector<LevelCrossing> detectors;
    for (const LevelWatch& w : watches) detectors.emplace_back(w.volts, hysteresis);
    GapSplitter gaps(gapRows(reader));
    for (std::uint64_t row = first; row < last;) {
        if (keepGoing && !keepGoing()) return fail<std::uint64_t>(kStopped);
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(room, last - row));
        if (!reader.readInto(row, n, columns)) return fail<std::uint64_t>(readFailed(reader));
        gaps.split(row, n, [&](std::size_t at, std::size_t count, bool afterGap) {
            const auto times = std::span<const double>(t).subspan(at, count);
            for (std::size_t k = 0; k < detectors.size(); ++k) {
                if (afterGap) detectors[k].restart();
                const auto volts = std::span<const double>(v[static_cast<std::size_t>(watches[k].channel)]);
                detectors[k].feed(times, volts.subspan(at, count),
                                  [&onCrossing, k](const Crossing& c) { onCrossing(k, c); });
            }
        });
        row += n;
    }
    return Parsed<std::uint64_t>::ok(last - first);
}

Parsed<MeasureSetup> measureSetup(const Reader& reader, std::span<const std::string> capacitances,
                                  std::span<const std::string> charges) {
    MeasureSetup setup;
    for (const auto& text : capacitances) {
        const auto c = parseCapacitance(text);
        if (!c) return fail<MeasureSetup>(c.error, c.usage);
        setup.capacitances.push_back(*c);
    }
    const auto thresholds = thresholdsOf(reader);
    for (const auto& text : charges) {
        const auto c = parseCharge(text, thresholds.view());
        if (!c) return fail<MeasureSetup>(c.error, c.usage);
        setup.charges.push_back(*c);
    }
    return Parsed<MeasureSetup>::ok(std::move(setup));
}

Parsed<Figures> recordingMeasures(const Reader& reader, const MeasureSetup& setup, const OfflineSpan& span,
                                  const KeepGoing& keepGoing) {
    const auto rows = spanRows(reader, span);
    if (!rows) return fail<Figures>(rows.error, rows.usage);

    SpanMeasures measures(setup);
    const auto [first, last] = *rows;
    const std::size_t room = static_cast<std::size_t>(std::min(kOfflineChunkRows, last - first));
    std::vector<double> t(room);
    std::array<std::vector<double>, kChannels> volts;
    std::array<std::vector<FlagCode>, kChannels> codes;
    std::vector<ColumnOut> columns{{ColumnOut::As::Seconds, 0, t.data()}};
    for (const auto& info : recording::kChannelTable) {
        const auto c = static_cast<std::size_t>(info.channel);
        if (info.flag) {
            codes[c].resize(room);
            columns.push_back({ColumnOut::As::FlagCode, static_cast<int>(c), codes[c].data()});
        } else {
            volts[c].resize(room);
            columns.push_back({ColumnOut::As::Volts, static_cast<int>(c), volts[c].data()});
        }
    }
    GapSplitter gaps(gapRows(reader));
    for (std::uint64_t row = first; row < last;) {
        if (keepGoing && !keepGoing()) return fail<Figures>(kStopped);
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(room, last - row));
        if (!reader.readInto(row, n, columns)) return fail<Figures>(readFailed(reader));
        gaps.split(row, n, [&](std::size_t at, std::size_t count, bool afterGap) {
            if (afterGap && measures.samples() > 0) measures.gap();
            Columns block;
            block.timeS = std::span<const double>(t).subspan(at, count);
            for (std::size_t c = 0; c < kChannels; ++c) {
                if (!volts[c].empty()) block.volts[c] = std::span<const double>(volts[c]).subspan(at, count);
                if (!codes[c].empty()) block.flags[c] = std::span<const FlagCode>(codes[c]).subspan(at, count);
            }
            measures.feed(block);
        });
        row += n;
    }
    return Parsed<Figures>::ok(measures.figures());
}

}  // namespace voltaris::analysis
