/*
 * Turns the sample store into what the two charts draw. refreshRange picks the slice of samples a
 * refill covers and a thinning stride that keeps each series near 500 to 1000 points. fillChart
 * turns that slice into points for the ten measured series, plain or as a min/max envelope, and
 * into two-point horizontal lines for the threshold series. The series-activity helpers keep the
 * placeholder legend entry on exactly when nothing else is, and the text helpers format the time
 * labels and axis labels. Every function is free and keeps no state between calls.
 */
#include "measure/ChartData.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/Format.h"

namespace voltaris {

namespace {

constexpr Rgb kRed{255, 0, 0}, kYellow{255, 255, 0}, kLime{0, 255, 0}, kAqua{0, 255, 255}, kBlue{0, 0, 255},
    kFuchsia{255, 0, 255}, kMaroon{128, 0, 0}, kOrange{255, 128, 64}, kGreen{0, 128, 0}, kBlack{0, 0, 0},
    kWhite{255, 255, 255};

// Samples per chart below which no thinning happens; above it the stride
// keeps each series between about 500 and 1000 points.
constexpr std::uint32_t kPointsPerStride = 500;

// A null `stop` means the fill is never cancelled; the flag carries no data, so a relaxed load is
// enough.
bool stopping(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

double volts(const Sample& s, std::size_t channel) { return s.counts[channel] * kCountsToVolts; }

// The smallest index i >= 1 whose time is at least `ms`, or count when none.
std::uint32_t firstAtOrAfter(std::span<const Sample> samples, double ms) {
    // The search below starts at index 1, so with fewer than two samples there is nothing to
    // search and the answer is `count` ("none").
    if (samples.size() < 2) return static_cast<std::uint32_t>(samples.size());
    // Starting at 1 means the result is never 0, so refreshRange can take `i - 1` as the sample
    // before the edge without wrapping.
    auto it = std::lower_bound(samples.begin() + 1, samples.end(), ms,
                               [](const Sample& s, double t) { return s.timeMs < t; });
    return static_cast<std::uint32_t>(it - samples.begin());
}

}  // namespace

const std::array<SeriesStyle, kChartSeries> kChartSeriesStyles{{
    {"VHRV", kRed, 2, false},
    {"VSTS", kYellow, 2, false},
    {"VLTS", kLime, 2, false},
    {"VSUP", kAqua, 2, false},
    {"VAUX0", kBlue, 2, false},
    {"VAUX1", kFuchsia, 2, false},
    {"VAUX2", kMaroon, 2, false},
    {"VAPP", kOrange, 2, false},
    {"HRV_LOW", kGreen, 2, false},
    {"BAT_LOW", kBlack, 2, false},
    {"Click to add graphs", kWhite, 2, false},
    {"v_bat_max_hi", kRed, 2, true},
    {"v_bat_max_lo", kGreen, 2, true},
    {"v_apl_max_hi", kLime, 2, true},
    {"v_apl_max_lo", kFuchsia, 2, true},
    {"v_ulp_ldo", kBlue, 2, true},
    {"v_bat_min_hi_con", kOrange, 2, true},
    {"v_bat_min_lo", kMaroon, 2, true},
    {"v_cs_hi", kAqua, 2, true},
    {"v_bat_min_hi_dis", kWhite, 2, true},
}};

SeriesActivity initialSeriesActivity() {
    SeriesActivity a{};
    // At start-up no real series is active, so the placeholder is the only one on, matching
    // applyPlaceholderRule.
    a[kPlaceholderSeries] = true;
    return a;
}

void applyPlaceholderRule(SeriesActivity& active) {
    bool any = false;
    for (std::size_t i = 0; i < kChartSeries; ++i)
        if (i != kPlaceholderSeries) any = any || active[i];
    active[kPlaceholderSeries] = !any;
}

SeriesActivity withMainVoltagesIfNone(SeriesActivity active) {
    // Only the measured channels count, so active threshold series alone still get the four main
    // voltages added.
    if (std::any_of(active.begin(), active.begin() + kChannels, [](bool on) { return on; })) return active;
    for (const Channel k : {VHRV, VSTS, VLTS, VSUP}) active[k] = true;
    applyPlaceholderRule(active);
    return active;
}

RefreshRange refreshRange(std::span<const Sample> samples, std::optional<std::pair<double, double>> zoom) {
    RefreshRange r;
    const auto count = static_cast<std::uint32_t>(samples.size());
    if (!zoom) {
        r.last = count;
        // Unzoomed, the whole store is drawn. For example, 125,000 samples give stride 250, about
        // 500 points per series; fewer than 1000 samples give stride 1.
        r.stride = std::max<std::uint32_t>(1, count / kPointsPerStride);
        return r;
    }
    auto [minMs, maxMs] = *zoom;
    // A window narrower than kMinZoomSpanMs is widened to the right from its left edge, and
    // widenedMaxMs tells the caller to widen the axis to match.
    if (maxMs - minMs < kMinZoomSpanMs) {
        maxMs = minMs + kMinZoomSpanMs;
        r.widenedMaxMs = maxMs;
    }
    // One sample beyond each edge, so the lines run to the border. A window
    // past the last sample gives an empty range.
    const std::uint32_t end = count == 0 ? 0 : count - 1;
    const std::uint32_t i = firstAtOrAfter(samples, minMs);
    const std::uint32_t j = firstAtOrAfter(samples, maxMs);
    // For example, with samples at 0, 1, …, 9 ms and zoom [2.5, 5.5]: i = 3 and j = 6, so first =
    // 2 and last = 7, covering 2 to 6 ms. When a bound lies past the last sample it is clamped to
    // count - 1.
    r.first = i < count ? i - 1 : end;
    r.last = j < count ? j + 1 : end;
    // Keeps last - first from wrapping below zero when both ends were clamped.
    if (r.last < r.first) r.last = r.first;
    // The stride is taken from the window alone, so zooming in shows more detail.
    r.stride = std::max<std::uint32_t>(1, (r.last - r.first) / kPointsPerStride);
    return r;
}

void fillChart(std::span<const Sample> samples, const RefreshRange& range, std::span<const double> thresholdLevels,
               bool envelope, ChartFill& out, const std::atomic<bool>* stop) {
    // Every series is cleared first, so each early return leaves the chart empty rather than
    // stale.
    for (auto& series : out) series.clear();
    // Clamped to the span, so a range computed on a longer store cannot index past these samples.
    const std::uint32_t last = std::min<std::uint32_t>(range.last, static_cast<std::uint32_t>(samples.size()));
    const std::uint32_t stride = std::max<std::uint32_t>(1, range.stride);
    if (range.first >= last) return;

    // With stride 1 each sample would be its own bucket, so the envelope would only repeat the
    // plain form.
    if (!envelope || stride == 1) {
        for (std::uint32_t i = range.first; i < last; i += stride) {
            if (stopping(stop)) break;
            const Sample& s = samples[i];
            for (std::size_t k = 0; k < kChannels; ++k) out[k].push_back({s.timeMs, volts(s, k)});
        }
    } else {
        // Two points per bucket, so a bucket spans two strides.
        const std::uint32_t bucket = 2 * stride;
        for (std::uint32_t b = range.first; b < last; b += bucket) {
            if (stopping(stop)) break;
            const std::uint32_t e = std::min(last, b + bucket);
            for (std::size_t k = 0; k < kChannels; ++k) {
                // Strict comparisons keep the first index of each extreme. Pushing the smaller
                // index first keeps x rising. When min and max are the same sample, only one point
                // is added.
                std::uint32_t lo = b, hi = b;
                for (std::uint32_t i = b + 1; i < e; ++i) {
                    if (samples[i].counts[k] < samples[lo].counts[k]) lo = i;
                    if (samples[i].counts[k] > samples[hi].counts[k]) hi = i;
                }
                const std::uint32_t a = std::min(lo, hi), z = std::max(lo, hi);
                out[k].push_back({samples[a].timeMs, volts(samples[a], k)});
                if (z != a) out[k].push_back({samples[z].timeMs, volts(samples[z], k)});
            }
        }
    }
    // Empty only when `stop` was already set before the first point, so no threshold lines are
    // drawn either.
    if (out[0].empty()) return;
    // Threshold lines run from the first sample of the range to the last sample before `last`; if
    // both have the same time, a single point is used.
    const double x0 = samples[range.first].timeMs;
    const double x1 = samples[last - 1].timeMs;
    for (std::size_t k = kFirstThresholdSeries; k < kChartSeries; ++k) {
        // Levels are looked up by series index k, so the span must reach kChartSeries entries; any
        // missing level draws at 0 V.
        const double level = k < thresholdLevels.size() ? thresholdLevels[k] : 0.0;
        out[k].push_back({x0, level});
        if (x1 > x0) out[k].push_back({x1, level});
    }
}

std::string measureTimeText(std::uint32_t count, double samplePeriodMs, std::uint32_t keepEvery) {
    // A hair above the product so that 125,000 x 0.32 ms x 10 is 400,000 ms
    // and not 399,999 by rounding.
    const double t = static_cast<double>(count) * keepEvery * samplePeriodMs;
    const auto ms = static_cast<long long>(std::floor(t * (1 + 1e-12)));
    char buf[48];
    // Hours are not wrapped at 24. For example, 400,000 ms gives "00:06:40.000".
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60,
                  ms % 1000);
    return buf;
}

std::string sampleTimeText(double samplePeriodMs, std::uint32_t keepEvery) {
    return decimalText(keepEvery * samplePeriodMs) + " ms";
}

std::string bottomAxisLabel(double valueMs) {
    // Rounded to whole milliseconds first, so anything under 0.5 ms is treated as 0 and gets no
    // label.
    const double whole = std::round(valueMs);
    if (whole == 0) return "";
    return decimalText(whole * 0.001);
}

std::string axisLabelToSeconds(const std::string& label) {
    if (label.empty()) return label;
    double v = 0;
    const auto [end, ec] = std::from_chars(label.data(), label.data() + label.size(), v);
    // Only a label that parses as a number in full is converted; text such as "12 ms" is returned
    // unchanged.
    if (ec != std::errc{} || end != label.data() + label.size()) return label;
    return decimalText(v * 0.001);
}

std::array<bool, kChannels> measuredBoxesEnabled(const std::array<bool, kChannels>& checked) {
    const auto n = std::count(checked.begin(), checked.end(), true);
    std::array<bool, kChannels> enabled{};
    // With fewer than six boxes checked, all are enabled. Once six are checked, only those six
    // stay enabled.
    for (std::size_t i = 0; i < kChannels; ++i) enabled[i] = checked[i] || n < kMaxMeasuredChannels;
    return enabled;
}

}  // namespace voltaris
