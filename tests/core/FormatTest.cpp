#include <gtest/gtest.h>

#include "base/Format.h"

using namespace voltaris;

TEST(FixedText, RoundsExactHalvesAwayFromZero) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {0.15625, 4, "0.1563"},  // 1024 counts
        {-0.15625, 4, "-0.1563"},
        {0.5, 0, "1"},
        {2.5, 0, "3"},
        {-2.5, 0, "-3"},
        {1.5, 0, "2"},
        {0.125, 2, "0.13"},
        {0.375, 2, "0.38"},
        {0.25, 1, "0.3"},
        {9.99995, 4, "10.0000"},  // not a binary tie: rounds by its exact value, which is just above
        {0.0625, 3, "0.063"},
        {1048576.5, 0, "1048577"},
        // Near a tie but not on it: ordinary rounding.
        {0.1562499, 4, "0.1562"},
        {0.1562501, 4, "0.1563"},
        {0.35, 1, "0.3"},  // 0.35 is 0.34999999999999997... in binary
        // No tie at all.
        {0.0, 4, "0.0000"},
        {1.6666666, 4, "1.6667"},
        {0.32, 2, "0.32"},
    };
    for (const auto& c : cases) EXPECT_EQ(fixedText(c.value, c.decimals), c.text) << c.value << " @" << c.decimals;
}
