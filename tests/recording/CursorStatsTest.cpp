// The chart cursors' statistics from the stored samples (a ramp, a spike the
// thinned chart drops), the readout under the chart, and the export of a
// range in the recording's format with its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "TempDir.h"
#include "link/DeviceState.h"
#include "measure/ChartData.h"
#include "recording/CsvWriter.h"
#include "recording/CursorStats.h"

using namespace voltaris;
using namespace voltaris::recording;
using voltaris::test::TempDir;

namespace {

// The sample period in milliseconds used by every ramp and by the store below.
constexpr double kPeriod = 0.32;

// Samples every 0.32 ms from 0: VSUP ramps up one count per sample from 1000,
// VHRV stays at 20000, the others at 0.
std::vector<Sample> ramp(std::size_t n) {
    std::vector<Sample> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        s[i].timeMs = static_cast<double>(i) * kPeriod;
        s[i].counts[VSUP] = 1000 + static_cast<std::uint32_t>(i);
        s[i].counts[VHRV] = 20000;
    }
    return s;
}

// Expected values use the same multiplication as the code under test, so exact EXPECT_EQ
// comparisons hold.
double volts(double counts) { return counts * kCountsToVolts; }

CursorStats statsOf(std::span<const Sample> s, const CursorTimes& t) { return cursorStats(SpanSource(s), t); }

// Splits on a multi-character terminator. A final terminator adds no empty piece, so "a\r\nb\r\n"
// gives {"a", "b"}, and text without a final terminator still yields its last piece.
std::vector<std::string> lines(const std::string& text, const std::string& end) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t next = text.find(end, at);
        out.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next == std::string::npos ? text.size() : next + end.size();
    }
    return out;
}

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(CursorStats, RampBetweenTheCursors) {
    const auto s = ramp(10'000);
    struct Case {
        const char* name;
        // Cursor positions are multiplied by kPeriod. For example, 1000.4 periods is 320.128 ms,
        // between samples 1000 and 1001.
        double a, b;                // in sample periods
        std::uint32_t atA, atB;     // the samples nearest the cursors
        std::uint32_t first, last;  // the samples in [A, B]
    } cases[] = {
        {"on samples", 1000, 3000, 1000, 3000, 1000, 3000},
        {"between samples", 1000.4, 2999.6, 1000, 3000, 1001, 2999},
        {"B left of A", 3000, 1000, 3000, 1000, 1000, 3000},
        {"the whole store", 0, 9999, 0, 9999, 0, 9999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In the "between samples" case, each cursor value comes from its nearest sample (1000 and
        // 3000). The summary covers only samples inside the span, 1001 to 2999, which is 1999 of
        // them.
        const CursorStats st = statsOf(s, {c.a * kPeriod, c.b * kPeriod});
        // The "B left of A" case gives the same range as its mirror, while atA and atB still
        // follow their own cursors.
        EXPECT_EQ(st.samples, c.last - c.first + 1);
        ASSERT_TRUE(st.atA && st.atB);
        ASSERT_EQ(st.between.size(), kChannels);
        EXPECT_EQ((*st.atA)[VSUP], volts(1000 + c.atA));
        EXPECT_EQ((*st.atB)[VSUP], volts(1000 + c.atB));
        const ChannelStats& v = st.between[VSUP];
        EXPECT_EQ(v.name, "VSUP");
        EXPECT_EQ(v.min, volts(1000 + c.first));
        EXPECT_EQ(v.max, volts(1000 + c.last));
        EXPECT_DOUBLE_EQ(v.mean, volts(1000 + (c.first + c.last) / 2.0));
        // A ramp of n steps: the standard deviation of 0 .. n-1.
        const double n = c.last - c.first + 1;
        // For n = 2001, (n² - 1) / 12 = 333666.67, a spread of about 577.6 counts.
        EXPECT_NEAR(v.std, volts(std::sqrt((n * n - 1) / 12)), 1e-9);
        const ChannelStats& flat = st.between[VHRV];
        EXPECT_EQ(flat.min, volts(20000));
        EXPECT_EQ(flat.max, volts(20000));
        EXPECT_DOUBLE_EQ(flat.mean, volts(20000));
        EXPECT_EQ(flat.std, 0);
    }
}

TEST(CursorStats, OneSampleSpikeShowsInMaxWhereTheThinnedChartMissesIt) {
    auto s = ramp(200'000);
    for (Sample& x : s) x.counts[VSUP] = 10000;
    // 123457 is odd and prime, so no stride greater than 1 starting at 0 lands on it.
    const std::size_t spike = 123'457;  // not on a stride of the thinned chart
    s[spike].counts[VSUP] = 30000;

    ChartFill fill;
    const RefreshRange r = refreshRange(s, std::nullopt);
    // A stride above 1 means the chart shows only some samples, which is the condition the test
    // relies on.
    ASSERT_GT(r.stride, 1u);
    fillChart(s, r, {}, false, fill);
    const auto highest = std::max_element(fill[VSUP].begin(), fill[VSUP].end(),
                                          [](const ChartPoint& a, const ChartPoint& b) { return a.y < b.y; });
    ASSERT_LT(highest->y, volts(30000));  // the chart shows no spike

    // The statistics read every stored sample in the span, so the single spike sets the maximum.
    const CursorStats st = statsOf(s, {s[1000].timeMs, s[190'000].timeMs});
    EXPECT_EQ(st.between[VSUP].max, volts(30000));
    EXPECT_EQ(st.between[VSUP].min, volts(10000));
    EXPECT_GT(st.between[VSUP].mean, volts(10000));
    // A span that leaves the spike out does not see it.
    EXPECT_EQ(statsOf(s, {s[spike + 1].timeMs, s[190'000].timeMs}).between[VSUP].max, volts(10000));
}

TEST(CursorStats, ValuesNeedDataAndStatisticsNeedBothCursors) {
    // The last sample is 99 × 0.32 = 31.68 ms.
    const auto s = ramp(100);  // 0 .. 31.68 ms
    // Past the data: no value; one cursor: no statistics.
    CursorStats st = statsOf(s, {10.0, 40.0});
    EXPECT_TRUE(st.atA);
    EXPECT_FALSE(st.atB);
    // The first sample at or after 10.0 ms is number 32, at 10.24 ms. Counting runs to the data's
    // end at 99, giving 68, even though B past the data has no value.
    EXPECT_EQ(st.samples, 68u);  // 10.24 .. 31.68 ms
    st = statsOf(s, {std::nullopt, 5.0});
    EXPECT_FALSE(st.atA);
    ASSERT_TRUE(st.atB);
    // Of the samples at 4.80 and 5.12 ms, 5.12 is nearer to 5.0, so B reads sample 16.
    EXPECT_EQ((*st.atB)[VSUP], volts(1000 + 16));
    EXPECT_TRUE(st.between.empty());
    // Both between the same two samples: values, but no sample to summarise.
    st = statsOf(s, {5.0, 5.1});
    // No sample lies in [5.0, 5.1], so both cursors have values but nothing is summarised.
    EXPECT_EQ(st.samples, 0u);
    EXPECT_TRUE(st.atA && st.atB);
    EXPECT_TRUE(st.between.empty());
    // With an empty store, no cursor has a value and nothing is counted.
    EXPECT_EQ(statsOf({}, {1.0, 2.0}).samples, 0u);
    EXPECT_FALSE(statsOf({}, {1.0, 2.0}).atA);
}

TEST(CursorReadout, SaysWhatIsSetAndLinesUpTheColumns) {
    const auto s = ramp(10'000);
    std::array<bool, kChannels> shown{};
    shown[VHRV] = shown[VSUP] = true;
    // One line of times, one of column titles, and one per shown channel: 2 + 2 = 4.
    EXPECT_EQ(cursorReadoutLines(shown), 4);

    EXPECT_EQ(cursorReadout({}, {}, shown),
              "No cursors set: Ctrl+click places A, Shift+click places B,\n"
              "or right click. Drag a cursor line to move it.");

    const CursorTimes both{320.0, 960.0};
    // 320 ms and 960 ms are samples 1000 and 3000, so 2001 samples are counted. VSUP is 2000, 4000
    // and a mean of 3000 counts, shown as 0.3052, 0.6104 and 0.4578 V.
    EXPECT_EQ(cursorReadout(both, statsOf(s, both), shown),
              "A 0.32000 s  B 0.96000 s  Δt 0.64000 s  2001 samples\n"
              "         at A [V] at B [V]   ΔV [V]  min [V] mean [V]  max [V]\n"
              "VHRV       3.0518   3.0518   0.0000   3.0518   3.0518   3.0518\n"
              "VSUP       0.3052   0.6104   0.3052   0.3052   0.4578   0.6104");

    const CursorTimes onlyB{std::nullopt, 960.0};
    shown[VHRV] = false;
    // Every column that needs A, or needs the span between both cursors, shows "---".
    EXPECT_EQ(cursorReadout(onlyB, statsOf(s, onlyB), shown),
              "A not set  B 0.96000 s\n"
              "         at A [V] at B [V]   ΔV [V]  min [V] mean [V]  max [V]\n"
              "VSUP          ---   0.6104      ---      ---      ---      ---");

    EXPECT_EQ(cursorReadout(both, statsOf(s, both), {}),
              "A 0.32000 s  B 0.96000 s  Δt 0.64000 s  2001 samples\n"
              "No measured channel shown: click the legend to add one.");
}

// A line wider than the box breaks after its commas; joined with blanks, the
// pieces give the line back, so that it still reads as `measures` prints it.
TEST(CursorReadout, LongLinesBreakAfterCommas) {
    // Four comma-separated parts, 86 characters in all.
    const std::string energy = "VSTS energy: first 3.9718 mJ, last 13.6388 mJ, change 9.6670 mJ, mean power 2.0000 mW";
    struct Case {
        std::size_t width;
        std::string wrapped;
    } cases[] = {
        {100, energy},
        {60, "VSTS energy: first 3.9718 mJ, last 13.6388 mJ,\n  change 9.6670 mJ, mean power 2.0000 mW"},
        {30, "VSTS energy: first 3.9718 mJ,\n  last 13.6388 mJ,\n  change 9.6670 mJ,\n  mean power 2.0000 mW"},
        {10, "VSTS energy: first 3.9718 mJ,\n  last 13.6388 mJ,\n  change 9.6670 mJ,\n  mean power 2.0000 mW"},
    };
    for (const Case& c : cases) {
        // At width 10, no piece can break further without a comma, so the result matches width 30.
        const std::string got = wrappedAtCommas(energy, c.width);
        EXPECT_EQ(got, c.wrapped) << c.width;
        // Undone by a copy, not in place: GCC 12 at -O3 misreads an in-place replace (-Wrestrict).
        std::string joined;
        // Turns each "\n  " back into one space by copying into joined.
        for (std::size_t from = 0;;) {
            const std::size_t at = got.find("\n  ", from);
            joined.append(got, from, at == std::string::npos ? std::string::npos : at - from);
            if (at == std::string::npos) break;
            joined += ' ';
            from = at + 3;
        }
        EXPECT_EQ(joined, energy);
    }
    // A line without a comma comes back whole, even though it is wider than the box.
    EXPECT_EQ(wrappedAtCommas("Time from A to B: 9.876480 s", 10), "Time from A to B: 9.876480 s");
}

TEST(RangeExport, SpanIsTheCursorsThenTheZoomThenEverything) {
    const TimeSpan zoom{100, 200};
    struct Case {
        const char* name;
        CursorTimes cursors;
        std::optional<TimeSpan> zoom;
        std::optional<std::pair<double, double>> span;
    } cases[] = {
        {"both cursors, either order", {50.0, 20.0}, zoom, std::pair{20.0, 50.0}},
        {"one cursor is no range", {50.0, std::nullopt}, zoom, std::pair{100.0, 200.0}},
        {"neither", {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two cursors give their span sorted low to high. One cursor falls back to the zoom, and
        // with neither a range nor a zoom there is nothing to export.
        const auto span = rangeToExport(c.cursors, c.zoom);
        ASSERT_EQ(span.has_value(), c.span.has_value());
        if (span) {
            EXPECT_EQ(std::pair(span->lo, span->hi), *c.span);
        }
    }
}

TEST(RangeExport, WritesTheStoredSamplesOfTheRangeAsARecordingDoes) {
    // A store fed as the receive thread does: 25 samples a frame, 8 ms apart.
    DeviceStateStore device;
    SampleStore store(device);
    store.setSamplePeriodMs(kPeriod);
    // The first 4 bytes of each frame hold its board time stamp. The rest is filled with a pattern
    // that changes with the frame, so neighbouring samples differ.
    std::vector<std::uint8_t> frame(SampleStore::kMainFrameBytes);
    for (std::int32_t f = 0; f < 40; ++f) {
        // 25 samples × 0.32 ms = 8 ms per frame, so frames join without gaps; 40 frames give 1000
        // samples.
        const std::int32_t stamp = 1000 + 8 * f;
        std::memcpy(frame.data(), &stamp, 4);
        for (std::size_t i = 4; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7 + f);
        store.storeMainDataFrame(frame);
    }
    std::vector<Sample> all;
    store.read([&](std::span<const Sample> s, std::uint32_t) { all.assign(s.begin(), s.end()); });
    ASSERT_EQ(all.size(), 1000u);

    TempDir dir;
    struct Case {
        const char* name;
        std::optional<TimeSpan> span;
        std::size_t first, last;
        const char* firstTime;
        const char* lastTime;
    } cases[] = {
        {"between cursors", TimeSpan{1050.2, 1100.5}, 157, 314, "1050.24,", "1100.48,"},
        {"everything", std::nullopt, 0, 999, "1000,", "1319.68,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir.path() / "range.csv";
        std::uint64_t rows = 0;
        // rows receives the number of sample lines written.
        ASSERT_EQ(StoreSource(store).exportSpan(c.span, file, &rows), std::nullopt);
        EXPECT_EQ(rows, c.last - c.first + 1);
        const auto text = lines(readFile(file), "\r\n");
        ASSERT_EQ(text.size(), c.last - c.first + 2);  // the header, then a line each
        EXPECT_EQ(text.front() + "\r\n", kRecordHeader);
        EXPECT_EQ(text[1] + "\r\n", recordLine(all[c.first]));
        EXPECT_EQ(text.back() + "\r\n", recordLine(all[c.last]));
        // 157 × 0.32 = 50.24 ms is the first sample at or after 1050.2. 314 × 0.32 = 100.48 ms is
        // the last at or before 1100.5, because sample 315 lands at 1100.8.
        EXPECT_EQ(text[1].rfind(c.firstTime, 0), 0u) << text[1];
        EXPECT_EQ(text.back().rfind(c.lastTime, 0), 0u) << text.back();
        // The second case rewrites the same range.csv, so exactly one entry remains.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left
    }
}

TEST(RangeExport, FailuresNameTheFileAndLeaveNothingBehind) {
    TempDir dir;
    const auto kept = dir.write("kept.csv", "old contents");
    std::filesystem::create_directory(dir.path() / "folder.csv");
    const std::vector<Sample> some = ramp(3);
    struct Case {
        const char* name;
        std::filesystem::path file;
        std::vector<Sample> samples;
        const char* reason;
    } cases[] = {
        {"missing folder", dir.path() / "missing" / "x.csv", some, "No such file or directory"},
        {"a folder", dir.path() / "folder.csv", some, "it is a folder"},
        {"nothing to write", kept, {}, "no samples"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The "nothing to write" case targets the existing kept.csv, showing that an empty export
        // does not touch it.
        const auto error = exportSamples(c.samples, c.file);
        ASSERT_TRUE(error);
        // Built with append: GCC 12 at -O3 warns falsely (-Wrestrict) on "'" + string.
        std::string quoted = "'";
        // Checks that the path appears in single quotes, as the messages print it.
        quoted.append(c.file.string()).append("'");
        EXPECT_NE(error->find(quoted), std::string::npos) << *error;
        EXPECT_NE(error->find(c.reason), std::string::npos) << *error;
    }
    EXPECT_EQ(readFile(kept), "old contents");
    // Only kept.csv and folder.csv remain, so no failed export left a file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}
