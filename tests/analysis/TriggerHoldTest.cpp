/*
 * Checks TriggerHold, which turns a trigger position and a view width into a held span of samples
 * and decides, by mode, which span is shown. The span starts the pre share of the width before the
 * trigger, and held() returns it only once the position reaches its end. Normal swaps in each new
 * window when it is complete. Single takes one trigger until rearm() or setMode(Single), and Auto
 * holds nothing.
 */
#include <gtest/gtest.h>

#include "analysis/TriggerHold.h"

namespace voltaris::analysis {
namespace {

TEST(TriggerHold, WindowAroundTheTriggerByThePreShare) {
    // With trigger 10000 and width 2000, a pre share of 0.25 starts the span 500 before, 9500 to
    // 11500. Shares below 0 act as 0 and shares above 1 as 1.
    struct Case {
        double pre;
        HeldSpan expected;
    } cases[] = {
        {0.5, {9000, 11000}}, {0.25, {9500, 11500}},  {0.0, {10000, 12000}},
        {1.0, {8000, 10000}}, {-1.0, {10000, 12000}},  // clamped
        {2.0, {8000, 10000}},
    };
    for (const Case& c : cases) {
        TriggerHold h;
        h.setMode(TriggerMode::Normal);
        h.setPreShare(c.pre);
        ASSERT_TRUE(h.trigger(10000, 2000)) << c.pre;
        EXPECT_TRUE(h.filling());
        EXPECT_EQ(h.held(c.expected.to - 1), std::nullopt) << c.pre << ": not before its last sample";
        EXPECT_EQ(h.held(c.expected.to), c.expected) << c.pre;
        EXPECT_FALSE(h.filling());
    }
}

TEST(TriggerHold, NormalHoldsEachWindowUntilTheNextIsComplete) {
    TriggerHold h;
    h.setMode(TriggerMode::Normal);
    ASSERT_TRUE(h.trigger(1000, 1000));
    EXPECT_FALSE(h.trigger(1200, 1000)) << "a window still filling is not restarted";
    const HeldSpan first{500, 1500};
    EXPECT_EQ(h.held(1600), first);
    // generation() changes only when a different window is shown, so a caller can tell a new
    // picture from a repeated one.
    const auto shownFirst = h.generation();
    EXPECT_EQ(h.held(5000), first) << "held while measuring goes on";
    EXPECT_EQ(h.generation(), shownFirst);

    ASSERT_TRUE(h.trigger(6000, 1000));
    EXPECT_EQ(h.held(6200), first) << "the old window until the new one has its samples";
    EXPECT_EQ(h.held(6500), (HeldSpan{5500, 6500}));
    EXPECT_GT(h.generation(), shownFirst);
    EXPECT_FALSE(h.done()) << "Normal never disarms";
}

TEST(TriggerHold, SingleTakesOneTriggerUntilRearmed) {
    TriggerHold h;
    h.setMode(TriggerMode::Single);
    ASSERT_TRUE(h.trigger(1000, 1000));
    EXPECT_TRUE(h.done());
    EXPECT_EQ(h.held(1500), (HeldSpan{500, 1500}));
    EXPECT_FALSE(h.trigger(3000, 1000));
    EXPECT_EQ(h.held(4000), (HeldSpan{500, 1500}));

    h.rearm();
    EXPECT_FALSE(h.done());
    EXPECT_EQ(h.held(4000), (HeldSpan{500, 1500})) << "re-arming keeps the picture until the next trigger";
    ASSERT_TRUE(h.trigger(5000, 1000));
    EXPECT_TRUE(h.done());
    EXPECT_EQ(h.held(5500), (HeldSpan{4500, 5500}));
}

TEST(TriggerHold, AutoNeverHoldsAndLetsGoOfAHold) {
    TriggerHold h;
    EXPECT_EQ(h.mode(), TriggerMode::Auto);
    EXPECT_FALSE(h.trigger(1000, 1000));
    EXPECT_EQ(h.held(5000), std::nullopt);

    h.setMode(TriggerMode::Normal);
    ASSERT_TRUE(h.trigger(1000, 1000));
    ASSERT_TRUE(h.held(2000));
    h.setMode(TriggerMode::Auto);
    EXPECT_EQ(h.held(3000), std::nullopt);

    h.setMode(TriggerMode::Single);
    ASSERT_TRUE(h.trigger(1000, 1000));
    h.reset();  // a new measurement
    EXPECT_EQ(h.held(3000), std::nullopt);
    EXPECT_TRUE(h.done()) << "Single waits for Arm, whatever the measurement";
    // Choosing Single again arms it, as rearm() does.
    h.setMode(TriggerMode::Single);
    EXPECT_FALSE(h.done());
    EXPECT_FALSE(h.trigger(1000, 0)) << "no view width, no window";
}

}  // namespace
}  // namespace voltaris::analysis
