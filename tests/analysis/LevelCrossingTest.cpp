/*
 * Checks the level-crossing detector against a separate sample-by-sample reference: fixed cases
 * with worked indices, a long noisy sine fed in blocks of several sizes or one sample at a time,
 * and restarts that drop the state after a gap. Then checks how level text resolves to volts or a
 * threshold name and how channel names resolve, including the exact error messages. Last,
 * GapSplitter is fed rows in chunks and must cut each chunk at every gap row, marking the pieces
 * that start there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "analysis/Gaps.h"
#include "analysis/Level.h"
#include "analysis/LevelCrossing.h"

namespace voltaris::analysis {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sample i lies at 0.5 i seconds, so an expected index maps to a time: index 3 is 1.5 s.
std::vector<double> timesFor(std::size_t n) {
    std::vector<double> t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = 0.5 * static_cast<double>(i);
    return t;
}

// The definition, sample by sample, written apart from the detector.
std::vector<Crossing> reference(const std::vector<double>& t, const std::vector<double>& v, double level, double h) {
    std::vector<Crossing> out;
    int state = 0;  // 0 unset, 1 above, -1 below
    // A first sample at or above the level counts as above; later a rise needs level + h/2, and a
    // fall needs level - h/2 when h > 0 but only strictly below the level when h is 0, so a tie
    // keeps the state. NaN samples neither set nor change it.
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (std::isnan(v[i])) continue;
        if (state == 0) {
            state = v[i] >= level ? 1 : -1;
        } else if (state < 0 && v[i] >= level + h / 2) {
            state = 1;
            out.push_back({t[i], true});
        } else if (state > 0 && (h > 0 ? v[i] <= level - h / 2 : v[i] < level)) {
            state = -1;
            out.push_back({t[i], false});
        }
    }
    return out;
}

struct Case {
    const char* what;
    double level, hysteresis;
    std::vector<double> volts;
    std::vector<std::pair<std::size_t, bool>> expected;  // sample index, rising
};

TEST(LevelCrossing, FollowsTheDefinition) {
    // In the band case, level 1 and hysteresis 0.5 give the band 0.75 to 1.25: 0.5 sets below,
    // 1.25 rises at index 2, 0.75 falls at 5, 1.2 does nothing and 1.3 rises at 7.
    const std::vector<Case> cases = {
        {"a first sample above is no crossing", 1, 0, {2, 2, 2}, {}},
        {"a first sample below is no crossing", 1, 0, {0, 0}, {}},
        {"a first sample at the level counts as above", 1, 0, {1, 0.5, 1}, {{1, false}, {2, true}}},
        {"H = 0: reaching the level rises, leaving it falls", 1, 0, {0, 1, 1, 0.999}, {{1, true}, {3, false}}},
        {"H = 0: a tie from above stays above", 1, 0, {2, 1, 1, 2}, {}},
        {"hysteresis: the band is crossed, not touched",
         1,
         0.5,
         {0.5, 1.1, 1.25, 1.0, 0.8, 0.75, 1.2, 1.3},
         {{2, true}, {5, false}, {7, true}}},
        {"hysteresis: a first sample inside the band sets below under L", 1, 0.5, {0.9, 1.1, 1.25}, {{2, true}}},
        {"hysteresis: a first sample inside the band sets above at L", 1, 0.5, {1.0, 0.8, 0.75}, {{2, false}}},
        {"hysteresis: noise inside the band makes no crossings", 1, 0.5, {0, 0.9, 1.1, 0.9, 1.2, 0.8}, {}},
        {"NaN samples are skipped, also the first", 1, 0, {kNaN, 2, kNaN, 0, 3}, {{3, false}, {4, true}}},
        {"a negative hysteresis counts as 0", 1, -1, {0, 1, 0.999}, {{1, true}, {2, false}}},
    };
    for (const auto& c : cases) {
        const auto t = timesFor(c.volts.size());
        std::vector<Crossing> expected;
        for (const auto& [i, rising] : c.expected) expected.push_back({t[i], rising});
        // Expected indices become times on the same grid that is passed to crossings.
        EXPECT_EQ(crossings(t, c.volts, c.level, c.hysteresis), expected) << c.what;
    }
}

// However the samples are split (sample by sample as live, or in blocks of
// any size) the crossings are those of the definition.
TEST(LevelCrossing, AnySplitGivesTheSameCrossings) {
    std::mt19937 gen(7);
    std::normal_distribution<double> noise(0, 0.05);
    const std::size_t n = 20000;
    std::vector<double> t(n), v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Times start at 3600 s in 0.1 ms steps; the sine swings around the level 2 with noise of
        // standard deviation 0.05.
        t[i] = 1e-4 * static_cast<double>(i) + 3600;
        v[i] = 2 + std::sin(static_cast<double>(i) * 0.003) + noise(gen);
        if (i % 1000 == 0) v[i] = 2;  // ties at the level
    }
    for (const double h : {0.0, 0.1, 0.3}) {
        const auto expected = reference(t, v, 2, h);
        // Guards against a signal that barely crosses, which would let the comparisons pass
        // trivially.
        ASSERT_GT(expected.size(), 10u) << h;
        // 20000 is not a multiple of 7, so the last block of 7 holds one sample; n feeds
        // everything at once. The state must carry across every block edge.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, n}) {
            LevelCrossing d(2, h);
            std::vector<Crossing> got;
            for (std::size_t at = 0; at < n; at += chunk) {
                const std::size_t m = std::min(chunk, n - at);
                d.feed(std::span(t).subspan(at, m), std::span(v).subspan(at, m), got);
            }
            EXPECT_EQ(got, expected) << "hysteresis " << h << ", chunks of " << chunk;
        }
        LevelCrossing d(2, h);
        std::vector<Crossing> stepped;
        for (std::size_t i = 0; i < n; ++i)
            if (const int s = d.step(v[i])) stepped.push_back({t[i], s > 0});
        EXPECT_EQ(stepped, expected) << "step by step, hysteresis " << h;
    }
}

// After a gap the first sample sets the state again: a change that happened
// while samples were missing is no crossing, since its time is unknown.
TEST(LevelCrossing, AGapStartsAfresh) {
    struct GapCase {
        const char* what;
        std::vector<double> before, after;
        std::vector<Crossing> expected;
    };
    const std::vector<GapCase> cases = {
        {"a change across the gap is no crossing", {0, 0}, {2, 2}, {}},
        {"crossings on both sides count", {0, 2}, {0, 2}, {{0.5, true}, {1.5, true}}},
        {"the state after the gap is the new first sample's", {2, 2}, {0, 2}, {{1.5, true}}},
    };
    for (const auto& c : cases) {
        LevelCrossing d(1);
        std::vector<Crossing> got;
        const auto t = timesFor(c.before.size() + c.after.size());
        d.feed(std::span(t).first(c.before.size()), c.before, got);
        // After restart the next sample sets the state afresh: in the third case 2, 2 then 0, 2
        // yields only the rise at index 3, 1.5 s.
        d.restart();
        EXPECT_EQ(d.state(), LevelCrossing::State::Unset);
        d.feed(std::span(t).subspan(c.before.size()), c.after, got);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(Level, VoltsOrAThresholdName) {
    const std::vector<std::string> names = {"v_cs_hi", "v_cs_lo", "v_bat_min_lo"};
    const std::vector<double> volts = {3.1, 2.8, 2.2};
    const Thresholds known{names, volts};
    struct LevelCase {
        const char* text;
        std::optional<double> volts;
        const char* errorHas;
    };
    // Spaces around the number, a sign and an exponent are accepted; names match case-sensitively;
    // a unit, nan, inf or empty text is rejected.
    const std::vector<LevelCase> cases = {
        {"2.0", 2.0, ""},
        {" 1.5 ", 1.5, ""},
        {"+1", 1.0, ""},
        {"-0.25", -0.25, ""},
        {"5e-1", 0.5, ""},
        {"v_cs_lo", 2.8, ""},
        {"v_bat_min_lo", 2.2, ""},
        {"V_CS_LO", std::nullopt, "unknown level 'V_CS_LO': give volts or one of v_cs_hi, v_cs_lo, v_bat_min_lo"},
        {"2.0V", std::nullopt, "unknown level '2.0V'"},
        {"nan", std::nullopt, "unknown level 'nan'"},
        {"inf", std::nullopt, "unknown level 'inf'"},
        {"", std::nullopt, "unknown level ''"},
    };
    for (const auto& c : cases) {
        const auto got = resolveLevel(c.text, known);
        EXPECT_EQ(got.value, c.volts) << c.text;
        // An empty errorHas is found in any string, so valid inputs are checked by value alone.
        EXPECT_NE(got.error.find(c.errorHas), std::string::npos) << c.text << ": " << got.error;
        EXPECT_FALSE(got.usage) << c.text;
    }
    // With no thresholds known the message says so instead of listing names.
    const auto none = resolveLevel("v_cs_hi", Thresholds{});
    EXPECT_EQ(none.error, "unknown level 'v_cs_hi': give volts (no threshold levels are known here)");
}

TEST(Level, ChannelByName) {
    EXPECT_EQ(resolveChannel("VSUP").value, VSUP);
    EXPECT_EQ(resolveChannel(" BAT_LOW").value, BAT_LOW);
    // Channel names are case-sensitive, a leading space is dropped, and a failed lookup converts
    // to false.
    const auto bad = resolveChannel("vsup");
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.error,
              "unknown channel 'vsup': one of VHRV, VSTS, VLTS, VSUP, VAUX0, VAUX1, VAUX2, VAPP, HRV_LOW, BAT_LOW");
}

}  // namespace
}  // namespace voltaris::analysis

namespace voltaris::analysis {
namespace {

TEST(GapSplitter, PiecesBetweenTheRowsAfterGaps) {
    struct Piece {
        std::uint64_t row;
        std::size_t count;
        bool afterGap;
        bool operator==(const Piece&) const = default;
    };
    struct SplitCase {
        const char* what;
        std::vector<std::uint64_t> gaps;
        std::size_t chunk;
        std::vector<Piece> expected;  // rows 0 .. 31 (0 .. 3 row by row)
    };
    // Gaps come unsorted and repeated. In chunks of 8 the chunk 8 to 15 splits at gaps 10 and 11
    // into 8+2, 10+1 after a gap and 11+5 after a gap. A gap at row 0 marks nothing, and one at a
    // chunk's first row, 16, marks the whole chunk.
    const std::vector<SplitCase> cases = {
        {"no gaps", {}, 8, {{0, 8, false}, {8, 8, false}, {16, 8, false}, {24, 8, false}}},
        {"gaps inside, at the edge of and between chunks",
         {30, 11, 5, 10, 0, 16},
         8,
         {{0, 5, false},
          {5, 3, true},
          {8, 2, false},
          {10, 1, true},
          {11, 5, true},
          {16, 8, true},
          {24, 6, false},
          {30, 2, true}}},
        {"one chunk", {3, 3}, 32, {{0, 3, false}, {3, 29, true}}},
        {"row by row", {2}, 1, {{0, 1, false}, {1, 1, false}, {2, 1, true}, {3, 1, false}}},
    };
    for (const auto& c : cases) {
        GapSplitter split(c.gaps);
        std::vector<Piece> got;
        const std::size_t rows = c.chunk == 1 ? 4 : 32;
        for (std::uint64_t first = 0; first < rows; first += c.chunk)
            split.split(first, c.chunk, [&](std::size_t offset, std::size_t count, bool afterGap) {
                // offset counts from the chunk's first row, so the piece is recorded by its
                // absolute row.
                got.push_back({first + offset, count, afterGap});
            });
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

}  // namespace
}  // namespace voltaris::analysis
