// What a chart refill takes from the store and how it is thinned, the time
// and axis labels, and the channel dialog's limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "measure/ChartData.h"

using namespace voltaris;

namespace {

// Samples every 0.32 ms from 0, every channel at `counts`.
std::vector<Sample> samples(std::size_t n, std::uint32_t counts = 16384) {
    std::vector<Sample> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        s[i].timeMs = static_cast<double>(i) * 0.32;
        s[i].counts.fill(counts);
    }
    return s;
}

ChartFill fill(const std::vector<Sample>& s, const RefreshRange& r, bool envelope) {
    std::array<double, 30> levels{};
    levels[11] = 4.088;
    levels[18] = 1.3;
    ChartFill out;
    fillChart(s, r, levels, envelope, out);
    return out;
}

}  // namespace

TEST(ChartRange, WholeStoreIsThinnedToBetween500And1000Points) {
    struct Case {
        std::size_t count;
        std::uint32_t stride;
        std::size_t points;
    } cases[] = {{501, 1, 501}, {999, 1, 999}, {1000, 2, 500}, {1001, 2, 501}, {1'250'000, 2500, 500}};
    for (const Case c : cases) {
        SCOPED_TRACE(c.count);
        const auto s = samples(c.count);
        const RefreshRange r = refreshRange(s, std::nullopt);
        EXPECT_EQ(r.first, 0u);
        EXPECT_EQ(r.last, c.count);
        EXPECT_EQ(r.stride, c.stride);
        const ChartFill f = fill(s, r, false);
        for (std::size_t k = 0; k < kChannels; ++k) EXPECT_EQ(f[k].size(), c.points);
        EXPECT_TRUE(f[kPlaceholderSeries].empty());
    }
}

TEST(ChartRange, ZoomedWindowTakesOneSampleBeyondEachEdge) {
    const auto s = samples(10'000);  // 0 .. 3199.68 ms
    struct Case {
        double minMs, maxMs;
        std::uint32_t first, last, stride;
        std::optional<double> widened;
    } cases[] = {
        {10.0, 20.0, 31, 64, 1, std::nullopt},          // 10 ms is sample 31.25 -> 32 is the first inside
        {10.0, 12.0, 31, 48, 1, 15.0},                  // narrower than 5 ms: widened to 5 ms
        {0.0, 3200.0, 0, 9999, 19, std::nullopt},       // past the last sample: that end is the last index
        {5000.0, 6000.0, 9999, 9999, 1, std::nullopt},  // after the last sample: nothing
    };
    for (const Case c : cases) {
        SCOPED_TRACE(c.minMs);
        const RefreshRange r = refreshRange(s, std::pair{c.minMs, c.maxMs});
        EXPECT_EQ(r.first, c.first);
        EXPECT_EQ(r.last, c.last);
        EXPECT_EQ(r.stride, c.stride);
        EXPECT_EQ(r.widenedMaxMs, c.widened);
        const ChartFill f = fill(s, r, false);
        EXPECT_EQ(f[0].size(), (c.last - c.first + c.stride - 1) / c.stride);
    }
}

TEST(ChartFillTest, ThresholdsAreHorizontalLinesAcrossTheDrawnRange) {
    const auto s = samples(2000);
    const ChartFill f = fill(s, refreshRange(s, std::nullopt), false);
    ASSERT_EQ(f[11].size(), 2u);
    EXPECT_DOUBLE_EQ(f[11][0].x, 0.0);
    EXPECT_DOUBLE_EQ(f[11][1].x, s.back().timeMs);
    EXPECT_DOUBLE_EQ(f[11][0].y, 4.088);
    EXPECT_DOUBLE_EQ(f[18][1].y, 1.3);
    EXPECT_DOUBLE_EQ(f[12][0].y, 0.0);
    EXPECT_DOUBLE_EQ(f[VSUP][0].y, 2.5);
}

TEST(ChartFillTest, EnvelopeKeepsAOneSampleSpikeThatThinningLoses) {
    // 100,000 samples: stride 200. A one-sample dip of VSUP between two
    // strides vanishes from the plain form.
    auto s = samples(100'000, 21627);  // 3.3 V
    s[50'123].counts[VSUP] = 0;
    s[70'457].counts[VHRV] = 32767;
    const RefreshRange r = refreshRange(s, std::nullopt);
    ASSERT_EQ(r.stride, 200u);

    auto lowest = [](const std::vector<ChartPoint>& p) {
        return std::min_element(p.begin(), p.end(), [](auto a, auto b) { return a.y < b.y; })->y;
    };
    auto highest = [](const std::vector<ChartPoint>& p) {
        return std::max_element(p.begin(), p.end(), [](auto a, auto b) { return a.y < b.y; })->y;
    };
    const ChartFill plain = fill(s, r, false);
    EXPECT_GT(lowest(plain[VSUP]), 3.0);
    EXPECT_LT(highest(plain[VHRV]), 4.0);

    const ChartFill env = fill(s, r, true);
    EXPECT_DOUBLE_EQ(lowest(env[VSUP]), 0.0);
    EXPECT_GT(highest(env[VHRV]), 4.99);
    // The dip sits at its own time, and the points stay in time order and
    // about as many as the plain form draws.
    const auto dip = std::find_if(env[VSUP].begin(), env[VSUP].end(), [](auto p) { return p.y == 0.0; });
    EXPECT_DOUBLE_EQ(dip->x, s[50'123].timeMs);
    EXPECT_TRUE(std::is_sorted(env[VSUP].begin(), env[VSUP].end(), [](auto a, auto b) { return a.x < b.x; }));
    EXPECT_LE(env[VSUP].size(), plain[VSUP].size() + 1);
    EXPECT_GE(env[VSUP].size(), plain[VSUP].size() / 2);
}

TEST(ChartFillTest, StopsEarlyWhenAsked) {
    const auto s = samples(1000);
    std::atomic<bool> stop{true};
    ChartFill out;
    std::array<double, 30> levels{};
    fillChart(s, refreshRange(s, std::nullopt), levels, false, out, &stop);
    EXPECT_TRUE(out[0].empty());
}

TEST(ChartLabels, TimesAndAxisLabels) {
    // Just before the first compaction and just after it.
    EXPECT_EQ(measureTimeText(1'250'000, 0.32, 1), "00:06:40.000");
    EXPECT_EQ(measureTimeText(125'000, 0.32, 10), "00:06:40.000");
    EXPECT_EQ(measureTimeText(501, 0.32, 1), "00:00:00.160");
    EXPECT_EQ(measureTimeText(1'400'000, 0.32, 1000), "124:26:40.000");  // hours are not wrapped
    EXPECT_EQ(sampleTimeText(0.32, 1), "0.32 ms");
    EXPECT_EQ(sampleTimeText(0.32, 10), "3.2 ms");
    EXPECT_EQ(sampleTimeText(0.64, 100), "64 ms");

    const std::pair<const char*, const char*> labels[] = {{"1500", "1.5"},  {"", ""},          {"250", "0.25"},
                                                          {"-500", "-0.5"}, {"2.5", "0.0025"}, {"x", "x"}};
    for (const auto& [in, out] : labels) EXPECT_EQ(axisLabelToSeconds(in), out) << in;
    EXPECT_EQ(bottomAxisLabel(0.2), "");
    EXPECT_EQ(bottomAxisLabel(1500), "1.5");
    EXPECT_EQ(bottomAxisLabel(400000), "400");
}

TEST(ChartChannels, AtMostSixMeasuredChannelsAndThePlaceholderRule) {
    std::array<bool, kChannels> checked{};
    for (int i : {0, 2, 3, 5, 7}) checked[static_cast<std::size_t>(i)] = true;
    auto enabled = measuredBoxesEnabled(checked);
    EXPECT_TRUE(std::all_of(enabled.begin(), enabled.end(), [](bool e) { return e; }));
    checked[9] = true;  // the sixth
    enabled = measuredBoxesEnabled(checked);
    for (std::size_t i = 0; i < kChannels; ++i) EXPECT_EQ(enabled[i], checked[i]) << i;

    SeriesActivity a = initialSeriesActivity();
    EXPECT_EQ(std::count(a.begin(), a.end(), true), 1);
    EXPECT_TRUE(a[kPlaceholderSeries]);
    a[15] = true;  // a threshold alone is enough
    applyPlaceholderRule(a);
    EXPECT_FALSE(a[kPlaceholderSeries]);
    a[15] = false;
    applyPlaceholderRule(a);
    EXPECT_TRUE(a[kPlaceholderSeries]);

    // A recording's first look: the main voltages beside a lone threshold, never over a chosen channel.
    a[15] = true;
    const SeriesActivity mains = withMainVoltagesIfNone(a);
    for (std::size_t i = 0; i < kChartSeries; ++i) EXPECT_EQ(mains[i], i < 4 || i == 15) << i;
    a[VAPP] = true;
    EXPECT_EQ(withMainVoltagesIfNone(a), a);
}
