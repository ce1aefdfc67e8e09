/*
 * Computes the cursor readout from every stored sample. nearest finds the sample under each
 * cursor, and samplesIn turns a time span into an inclusive index range by binary search.
 * cursorStats combines them into per-channel values at A and B plus min, mean and max over [A, B],
 * and cursorReadout lays those out as a fixed-width table. exportSpan and copySamples pick and
 * copy the samples an export takes. All searches rely on the samples being in nondecreasing time
 * order.
 */
#include "measure/CursorStats.h"

#include <algorithm>
#include <limits>

#include "base/Format.h"
#include "measure/ChartData.h"

namespace voltaris {

namespace {

constexpr std::size_t kNameWidth = 8, kValueWidth = 9;

// Columns are counted in characters, and "Δ" is two bytes of UTF-8.
std::size_t displayWidth(const std::string& text) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "ΔV [V]" is 6 columns
    // wide, not 7.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string padRight(std::string text, std::size_t width) {
    const std::size_t w = displayWidth(text);
    if (w < width) text.append(width - w, ' ');
    return text;
}

std::string padLeft(const std::string& text, std::size_t width) {
    const std::size_t w = displayWidth(text);
    // Text already at or over the width still gets one leading space, so adjacent columns never
    // run together.
    return w < width ? std::string(width - w, ' ') + text : ' ' + text;
}

// An unset value prints as "---", for example a cursor outside the stored time.
std::string volts(const std::optional<double>& v) { return v ? fixedText(*v, 4) : "---"; }

std::string seconds(double ms) { return fixedText(ms / 1000, 5) + " s"; }

// The sample nearest `ms`, or none when `ms` lies outside the stored time.
std::optional<std::uint32_t> nearest(std::span<const Sample> samples, double ms) {
    // A cursor before the first or after the last sample reads nothing, rather than taking the
    // edge sample's value.
    if (samples.empty() || ms < samples.front().timeMs || ms > samples.back().timeMs) return std::nullopt;
    const auto it =
        std::lower_bound(samples.begin(), samples.end(), ms, [](const Sample& s, double t) { return s.timeMs < t; });
    auto i = static_cast<std::uint32_t>(it - samples.begin());
    // A tie goes to the earlier sample. For example, with samples at 0 and 1 ms, a cursor at 0.5
    // picks index 0 and one at 0.6 picks index 1.
    if (i > 0 && (i == samples.size() || ms - samples[i - 1].timeMs <= samples[i].timeMs - ms)) --i;
    return i;
}

}  // namespace

SampleIndexRange samplesIn(std::span<const Sample> samples, TimeSpan span) {
    const auto before = [](const Sample& s, double t) { return s.timeMs < t; };
    const auto after = [](double t, const Sample& s) { return t < s.timeMs; };
    // Both ends are inclusive. The upper search starts from `first`, so `last >= first` even when
    // lo > hi.
    const auto first = std::lower_bound(samples.begin(), samples.end(), span.lo, before);
    const auto last = std::upper_bound(first, samples.end(), span.hi, after);
    return {static_cast<std::uint32_t>(first - samples.begin()), static_cast<std::uint32_t>(last - samples.begin())};
}

CursorStats cursorStats(std::span<const Sample> samples, const CursorTimes& cursors) {
    CursorStats out;
    // The pointer-to-member lets one loop fill atA or atB; an unset cursor or one outside the
    // stored time leaves its field unset.
    for (const auto& [at, which] :
         {std::pair{cursors.a, &ChannelStats::atA}, std::pair{cursors.b, &ChannelStats::atB}}) {
        if (!at) continue;
        if (const auto i = nearest(samples, *at))
            for (std::size_t k = 0; k < kChannels; ++k) out.channels[k].*which = samples[*i].counts[k] * kCountsToVolts;
    }
    // Min, mean and max need both cursors. The order of A and B does not matter, because the span
    // is normalised below.
    if (!cursors.both()) return out;

    const SampleIndexRange range =
        samplesIn(samples, {std::min(*cursors.a, *cursors.b), std::max(*cursors.a, *cursors.b)});
    // The sample count is set even when it is zero, so the readout can show "0 samples".
    out.samples = range.size();
    if (range.size() == 0) return out;
    // Whole counts: exact sums, and a loop the compiler can keep in registers.
    std::array<std::uint32_t, kChannels> lo, hi;
    std::array<std::uint64_t, kChannels> sum{};
    lo.fill(std::numeric_limits<std::uint32_t>::max());
    hi.fill(0);
    for (std::uint32_t i = range.first; i < range.last; ++i) {
        const auto& c = samples[i].counts;
        for (std::size_t k = 0; k < kChannels; ++k) {
            lo[k] = std::min(lo[k], c[k]);
            hi[k] = std::max(hi[k], c[k]);
            sum[k] += c[k];
        }
    }
    for (std::size_t k = 0; k < kChannels; ++k) {
        ChannelStats& s = out.channels[k];
        s.min = lo[k] * kCountsToVolts;
        s.max = hi[k] * kCountsToVolts;
        // The sum is divided as a double and only then scaled, so the mean is not truncated to
        // whole counts.
        s.mean = static_cast<double>(sum[k]) / range.size() * kCountsToVolts;
    }
    return out;
}

std::string cursorReadout(const CursorTimes& cursors, const CursorStats& stats,
                          const std::array<bool, kChannels>& shown) {
    if (!cursors.any())
        return "No cursors set: Ctrl+click places A, Shift+click places B,\n"
               "or right click. Drag a cursor line to move it.";

    std::string text = cursors.a ? "A " + seconds(*cursors.a) : std::string("A not set");
    text += cursors.b ? "  B " + seconds(*cursors.b) : std::string("  B not set");
    if (cursors.both()) {
        // Δt is B − A and keeps its sign, so it is negative when B stands left of A.
        text += "  Δt " + seconds(*cursors.b - *cursors.a);
        text += "  " + std::to_string(stats.samples) + (stats.samples == 1 ? " sample" : " samples");
    }
    text += '\n';
    // With no channel shown, the table is replaced by a hint, still two lines like the no-cursor
    // text.
    if (std::none_of(shown.begin(), shown.end(), [](bool b) { return b; }))
        return text + "No measured channel shown: click the legend to add one.";

    text += std::string(kNameWidth, ' ');
    for (const char* title : {"at A [V]", "at B [V]", "ΔV [V]", "min [V]", "mean [V]", "max [V]"})
        text += padLeft(title, kValueWidth);
    for (std::size_t k = 0; k < kChannels; ++k) {
        if (!shown[k]) continue;
        const ChannelStats& s = stats.channels[k];
        std::optional<double> delta;
        if (s.atA && s.atB) delta = *s.atB - *s.atA;
        text += '\n' + padRight(kChartSeriesStyles[k].title, kNameWidth);
        for (const auto& v : {s.atA, s.atB, delta, s.min, s.mean, s.max}) text += padLeft(volts(v), kValueWidth);
    }
    return text;
}

int cursorReadoutLines(const std::array<bool, kChannels>& shown) {
    // One line for the times, one for the column titles and one per shown channel; both hint texts
    // fit in two lines.
    return 2 + static_cast<int>(std::count(shown.begin(), shown.end(), true));
}

std::optional<TimeSpan> exportSpan(const CursorTimes& cursors, std::optional<TimeSpan> zoom) {
    // Cursors are ordered here, so B left of A still gives lo <= hi.
    if (cursors.both()) return TimeSpan{std::min(*cursors.a, *cursors.b), std::max(*cursors.a, *cursors.b)};
    return zoom;
}

std::vector<Sample> copySamples(const SampleStore& store, std::optional<TimeSpan> span) {
    // The pages are touched here, before the lock: under it the receive thread
    // waits for no more than the copy itself.
    std::vector<Sample> out(store.count() + 1000);
    // The callback's second argument is not used; only the span of samples is read.
    store.read([&](std::span<const Sample> samples, std::uint32_t) {
        const SampleIndexRange r =
            span ? samplesIn(samples, *span) : SampleIndexRange{0, static_cast<std::uint32_t>(samples.size())};
        // The spare 1000 samples absorb growth between count() and the lock, so this resize
        // normally only shrinks the vector.
        out.resize(r.size());
        std::copy(samples.begin() + r.first, samples.begin() + r.last, out.begin());
    });
    return out;
}

}  // namespace voltaris
