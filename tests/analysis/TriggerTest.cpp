/*
 * Tests the trigger path. parseTriggerCondition reads texts such as VSUP<2.0 into a channel,
 * direction and level. TriggerSet feeds frames of samples through those conditions and returns
 * numbered triggers timed from its first sample. WindowList and WindowGate turn trigger times into
 * merged pre/post windows and pass on only the samples inside them. Samples carry raw counts, so
 * frames() builds them from volts, and the feed tests split the same samples into frames of
 * several sizes so that state carried across feed calls is exercised.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "analysis/Format.h"
#include "analysis/Trigger.h"

namespace voltaris::analysis {
namespace {

// Named levels a condition may use in place of volts, paired by position: v_cs_hi is 3.1 V and
// v_vsup_min 1.8 V.
const std::vector<std::string> kNames = {"v_cs_hi", "v_vsup_min"};
const std::vector<double> kVolts = {3.1, 1.8};
const Thresholds kKnown{kNames, kVolts};

// Volts to raw counts, rounded to the nearest count, the inverse of the kCountsToVolts scale.
std::uint32_t countsOf(double volts) { return static_cast<std::uint32_t>(std::lround(volts / kCountsToVolts)); }

// Samples 0.1 s apart from board time 5000 ms, VSUP and VSTS as given.
std::vector<Sample> frames(const std::vector<double>& vsup, const std::vector<double>& vsts = {}) {
    std::vector<Sample> out(vsup.size());
    for (std::size_t i = 0; i < vsup.size(); ++i) {
        out[i].timeMs = 5000 + 100.0 * static_cast<double>(i);
        out[i].counts[VSUP] = countsOf(vsup[i]);
        // Samples past the end of vsts read 0 V, which also covers an empty vsts.
        out[i].counts[VSTS] = countsOf(i < vsts.size() ? vsts[i] : 0);
    }
    return out;
}

TEST(Trigger, ConditionTexts) {
    struct ConditionCase {
        const char* text;
        std::optional<TriggerCondition> expected;
        const char* error;
        // usage marks the syntax errors, whose text shows the expected form; unknown names list
        // the known ones instead.
        bool usage;
    };
    const std::vector<ConditionCase> cases = {
        {"VSUP<2.0", TriggerCondition{VSUP, false, 2.0}, "", false},
        {"VSTS>v_cs_hi", TriggerCondition{VSTS, true, 3.1}, "", false},
        {" VSUP < v_vsup_min ", TriggerCondition{VSUP, false, 1.8}, "", false},
        {"BAT_LOW>0.5", TriggerCondition{BAT_LOW, true, 0.5}, "", false},
        {"VSUP2.0", std::nullopt, "expected CH>LEVEL or CH<LEVEL (VSUP<2.0, VSTS>v_cs_hi), got 'VSUP2.0'", true},
        {"<2", std::nullopt, "expected CH>LEVEL", true},
        {"VSUP<", std::nullopt, "expected CH>LEVEL", true},
        {"VSUP<<2", std::nullopt, "expected CH>LEVEL", true},
        {"VSUP<2>1", std::nullopt, "expected CH>LEVEL", true},
        {"VSUX<2", std::nullopt, "unknown channel 'VSUX': one of VHRV,", false},
        {"VSUP<v_x", std::nullopt, "unknown level 'v_x': give volts or one of v_cs_hi, v_vsup_min", false},
    };
    for (const auto& c : cases) {
        const auto got = parseTriggerCondition(c.text, kKnown);
        EXPECT_EQ(bool(got), c.expected.has_value()) << c.text << ": " << got.error;
        if (got && c.expected) {
            EXPECT_EQ(got->channel, c.expected->channel) << c.text;
            EXPECT_EQ(got->rising, c.expected->rising) << c.text;
            EXPECT_EQ(got->volts, c.expected->volts) << c.text;
        } else {
            // rfind from position 0 matches only at the start, so each case pins just a prefix of
            // the message.
            EXPECT_EQ(got.error.rfind(c.error, 0), 0u) << c.text << ": " << got.error;
            EXPECT_EQ(got.usage, c.usage) << c.text;
        }
    }
}

// Any condition triggers; its own direction only; one trigger per sample,
// named by the first condition that crossed; times from the first sample.
TEST(Trigger, AnyConditionTriggersInItsDirection) {
    const std::vector<double> vsup = {3, 3, 1.5, 1.5, 3, 1.5, 3, 3};
    const std::vector<double> vsts = {0, 0, 0, 4, 4, 0, 4, 4};
    const auto samples = frames(vsup, vsts);
    // Frames of 1, 3 and 25 samples; 25 is more than there are, so the last setting feeds all
    // eight at once.
    for (const std::size_t frame : {std::size_t{1}, std::size_t{3}, std::size_t{25}}) {
        TriggerSet set({{VSUP, false, 2.0}, {VSTS, true, 3.0}}, {});
        std::vector<Trigger> got;
        for (std::size_t at = 0; at < samples.size(); at += frame) {
            const auto more =
                set.feed(std::span<const Sample>(samples).subspan(at, std::min(frame, samples.size() - at)));
            got.insert(got.end(), more.begin(), more.end());
        }
        ASSERT_EQ(got.size(), 4u) << frame;
        // Samples are 0.1 s apart and timed from the first. VSUP drops to 1.5 at index 2 and 5,
        // and VSTS climbs to 4 at index 3 and 6. VSUP going back to 3 at index 4 is the wrong
        // direction and fires nothing.
        const double times[] = {0.2, 0.3, 0.5, 0.6};
        const std::size_t conditions[] = {0, 1, 0, 1};
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_NEAR(got[k].timeS, times[k], 1e-12) << k;
            EXPECT_EQ(got[k].condition, conditions[k]) << k;
            // Numbers count from 1 and go on across feed calls.
            EXPECT_EQ(got[k].number, k + 1);
        }
        EXPECT_EQ(set.count(), 4u);
        EXPECT_EQ(triggerLine(got[0], set.conditions()[0]), "trigger 0.200000 s VSUP fell below 2.0000 V");
        EXPECT_EQ(triggerLine(got[1], set.conditions()[1]), "trigger 0.300000 s VSTS rose above 3.0000 V");
    }
    // Both cross on one sample: one trigger, the first condition's.
    TriggerSet both({{VSTS, true, 3.0}, {VSUP, false, 2.0}}, {});
    // Condition 0 here is VSTS: the list order decides, not the channel.
    const auto got = both.feed(frames({3, 1.5}, {0, 4}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].condition, 0u);
}

TEST(Trigger, HysteresisKeepsNoiseFromTriggering) {
    const std::vector<double> noisy = {3, 1.95, 2.05, 1.95, 2.05, 1.7, 2.05, 1.95, 2.3, 1.7};
    const auto count = [&](double h) {
        TriggerSet set({{VSUP, false, 2.0}}, {h});
        return set.feed(frames(noisy)).size();
    };
    // Without hysteresis each step from at or above 2.0 to below it fires: at 1.95, 1.95, 1.7,
    // 1.95 and 1.7.
    EXPECT_EQ(count(0), 5u);
    EXPECT_EQ(count(0.4), 2u);  // below 1.8 at 1.7 twice, re-armed by 2.3 (and the first 3)
}

TEST(Trigger, StopsAfterNTriggersAndThePostTime) {
    std::vector<double> vsup;
    for (int i = 0; i < 100; ++i) vsup.push_back(i % 10 < 5 ? 3 : 1);  // falls at 0.5, 1.5, 2.5 ... s
    // With a count of 2 and 0.3 s after the last trigger, the set stops at 1.5 + 0.3 = 1.8 s, so
    // the fall at 2.5 s never counts.
    TriggerSet set({{VSUP, false, 2.0}}, {0, 0, 0.3, 2});
    std::vector<Trigger> got;
    double finishedAt = -1;
    for (const Sample& s : frames(vsup)) {
        const auto more = set.feed(std::span(&s, 1));
        got.insert(got.end(), more.begin(), more.end());
        // Keeps the time of the first sample seen once finished() is true.
        if (set.finished() && finishedAt < 0) finishedAt = set.lastTimeS();
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NEAR(*set.stopAtS(), 1.8, 1e-12);
    EXPECT_NEAR(finishedAt, 1.8, 1e-9);  // the first sample at or past the stop time

    // Without post time the measurement ends at the last trigger; disarmed, nothing fires.
    TriggerSet now({{VSUP, false, 2.0}}, {0, 0, 0, 1});
    // A count of 1 and no post time: only the fall at 0.5 s fires.
    EXPECT_EQ(now.feed(frames(vsup)).size(), 1u);
    EXPECT_TRUE(now.finished());
    TriggerSet off({{VSUP, false, 2.0}}, {});
    off.setArmed(false);
    EXPECT_TRUE(off.feed(frames(vsup)).empty());
    off.setArmed(true);
    // The last disarmed sample was already at 1 V, so a 1 V sample after re-arming is no crossing.
    EXPECT_TRUE(off.feed(frames({1})).empty()) << "the state was followed while disarmed";
}

TEST(Trigger, ClockGoingBackIsAGapAndTimesGoOn) {
    auto samples = frames({3, 3, 1, 1});
    samples[2].timeMs = 10;  // the board restarted
    samples[3].timeMs = 110;
    TriggerSet set({{VSUP, false, 2.0}}, {});
    // samples[2] lies before samples[1] on the board clock, so the fall between them is dropped
    // rather than given a time.
    EXPECT_TRUE(set.feed(samples).empty()) << "the fall across the restart has no known time";
    // 0.2 s at the end means the timeline went on from 0.1 s with nothing added across the
    // restart, then took the 100 ms from 10 to 110.
    EXPECT_NEAR(set.lastTimeS(), 0.2, 1e-12);
}

TEST(TriggerWindows, OverlappingWindowsMerge) {
    struct WindowCase {
        const char* what;
        std::vector<double> triggers;
        std::vector<Window> expected;
    };
    // Pre and post are 1 s each, so a trigger at 5 covers 4 to 6. Windows that overlap or share an
    // edge become one: 5 and 7 give 4 to 8, while 5 and 8.5 stay apart.
    const std::vector<WindowCase> cases = {
        {"apart", {5, 8.5}, {{4, 6}, {7.5, 9.5}}},
        {"overlapping", {5, 6.5}, {{4, 7.5}}},
        {"touching", {5, 7}, {{4, 8}}},
        {"inside the post window", {5, 5.5, 5.6}, {{4, 6.6}}},
        {"a chain", {1, 2.5, 4, 9}, {{0, 5}, {8, 10}}},
    };
    for (const auto& c : cases) {
        WindowList w(1, 1);
        for (double t : c.triggers) w.add(t);
        EXPECT_EQ(w.windows(), c.expected) << c.what;
    }
}

// The gate keeps exactly the samples inside the merged windows, with a gap
// before each kept run but the first, however the frames split them.
TEST(TriggerWindows, GateKeepsTheWindowsOfTheSamples) {
    struct GateCase {
        const char* what;
        double pre, post;
        std::vector<std::size_t> triggerAt;  // sample indexes
    };
    const std::vector<GateCase> cases = {
        {"two windows apart", 0.5, 0.375, {20, 60}},
        {"overlapping windows merge", 0.5, 0.375, {20, 26}},
        {"touching windows merge", 0.5, 0.375, {20, 27}},
        {"a trigger before the pre time has passed", 1.0, 0.25, {3, 50}},
        {"no pre time", 0, 0.5, {10, 40, 42}},
        {"no trigger keeps nothing", 0.5, 0.5, {}},
    };
    std::vector<Sample> samples(100);
    std::vector<double> times(100);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // 8 samples a second: every time and window edge is exact.
        samples[i].timeMs = 125.0 * static_cast<double>(i);
        times[i] = 0.125 * static_cast<double>(i);
    }
    for (const auto& c : cases) {
        std::set<std::size_t> expected;
        WindowList list(c.pre, c.post);
        for (std::size_t k : c.triggerAt) list.add(times[k]);
        // The expected samples come from WindowList with both edges inclusive, so the gate is
        // checked against the list.
        for (std::size_t i = 0; i < samples.size(); ++i)
            for (const auto& w : list.windows())
                if (times[i] >= w.fromS && times[i] <= w.toS) expected.insert(i);
        // A frame of 7 does not divide 100, so the last frame holds 2 samples and windows cross
        // frame edges at different places.
        for (const std::size_t frame : {std::size_t{1}, std::size_t{7}, std::size_t{25}}) {
            WindowGate gate(c.pre, c.post);
            std::vector<std::size_t> kept;
            std::vector<std::size_t> gapsBefore;
            for (std::size_t at = 0; at < samples.size(); at += frame) {
                const std::size_t n = std::min(frame, samples.size() - at);
                std::vector<Trigger> triggers;
                for (std::size_t k : c.triggerAt)
                    if (k >= at && k < at + n) triggers.push_back({times[k], 0, 0});
                gate.feed(
                    std::span<const Sample>(samples).subspan(at, n), std::span<const double>(times).subspan(at, n),
                    triggers,
                    [&](std::span<const Sample> run) {
                        for (const Sample& s : run)
                            kept.push_back(static_cast<std::size_t>(std::lround(s.timeMs / 125)));
                    },
                    [&] { gapsBefore.push_back(kept.size()); });
            }
            EXPECT_EQ(std::set<std::size_t>(kept.begin(), kept.end()), expected) << c.what << ", frames of " << frame;
            EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end())) << c.what;
            EXPECT_EQ(kept.size(), expected.size()) << c.what << ": a sample passed twice";
            std::size_t runs = 0;
            // A run starts at the first kept sample and wherever an index does not follow the one
            // before it.
            for (std::size_t k = 0; k < kept.size(); ++k) runs += k == 0 || kept[k] != kept[k - 1] + 1;
            EXPECT_EQ(gapsBefore.size(), runs > 0 ? runs - 1 : 0) << c.what << ", frames of " << frame;
            for (std::size_t g : gapsBefore) {
                ASSERT_GT(g, 0u);
                ASSERT_LT(g, kept.size());
                EXPECT_NE(kept[g], kept[g - 1] + 1) << c.what << ": a gap between contiguous samples";
            }
            // With pre 0.5 s at 0.125 s per sample, the gate may hold at most 4 + 1 = 5 samples
            // while waiting for a trigger.
            EXPECT_LE(gate.held(), static_cast<std::size_t>(c.pre / 0.125) + 1) << "holds no more than the pre time";
        }
    }
}

}  // namespace
}  // namespace voltaris::analysis

namespace voltaris::analysis {
namespace {

// The live loop as a recording with windows runs it: the set's triggers and
// frame times drive the gate.
TEST(TriggerWindows, TriggerSetDrivesTheGate) {
    std::vector<Sample> samples(100);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i].timeMs = 5000 + 125.0 * static_cast<double>(i);  // 8 a second, from board time 5 s
        // VSUP dips to 1 V only at index 20 and 60, which are 2.5 s and 7.5 s after the first
        // sample. With pre 0.5 s and post 0.375 s, the kept times run 2.0 to 2.875 s and 7.0 to
        // 7.875 s.
        samples[i].counts[VSUP] = countsOf(i == 20 || i == 60 ? 1.0 : 3.0);
    }
    // The second and third fields match the gate's pre and post. With 0 in the last field, both
    // dips fire.
    TriggerSet set({{VSUP, false, 2.0}}, {0, 0.5, 0.375, 0});
    WindowGate gate(0.5, 0.375);
    std::vector<double> kept;
    int gaps = 0;
    for (std::size_t at = 0; at < samples.size(); at += 25) {
        const auto frame = std::span<const Sample>(samples).subspan(at, 25);
        const auto hits = set.feed(frame);
        // frameTimes() is read after feed(), so it holds the set's times for this frame, which the
        // gate compares with the trigger times.
        gate.feed(
            frame, set.frameTimes(), hits,
            [&](std::span<const Sample> run) {
                for (const Sample& s : run) kept.push_back((s.timeMs - 5000) / 1000);
            },
            [&] { ++gaps; });
    }
    std::vector<double> expected;
    // Steps of 0.125 are exact in binary, so the loops land exactly on 2.875 and 7.875.
    for (double t = 2.0; t <= 2.875; t += 0.125) expected.push_back(t);
    for (double t = 7.0; t <= 7.875; t += 0.125) expected.push_back(t);
    EXPECT_EQ(set.count(), 2u);
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(gaps, 1);
}

}  // namespace
}  // namespace voltaris::analysis
