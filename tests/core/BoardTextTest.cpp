/*
 * Checks the text forms used for board values: hex with at least the asked-for number of digits in
 * upper case, decimals without trailing zeros, the reversed reserved bytes, and the five named
 * lines for a features record.
 */
#include <gtest/gtest.h>

#include "base/Format.h"
#include "link/BoardText.h"

using namespace voltaris;

TEST(BoardText, HexAndDecimalFormats) {
    EXPECT_EQ(hexText(0x1A, 4), "0x001A");
    EXPECT_EQ(hexText(5, 2), "0x05");
    // The width is a minimum only. A value that needs five digits keeps all five.
    EXPECT_EQ(hexText(0x12345, 4), "0x12345");
    EXPECT_EQ(hexText(0xab, 2), "0xAB");
    const std::pair<int, const char*> fw[] = {{105, "1.05"}, {100, "1"}, {7, "0.07"}, {0, "0"}, {255, "2.55"}};
    // Hundredths as text: 105 reads "1.05", 100 reads "1" and 0 reads "0".
    for (auto [v, text] : fw) EXPECT_EQ(decimalText(v * 0.01), text) << v;
    EXPECT_EQ(fixedText(0.32, 2), "0.32");
}

TEST(BoardText, ReservedWordsInReverseOrderWithoutSeparators) {
    EXPECT_EQ(reservedText({1, 2, 3, 4, 5, 6}), "0x506304102");
    EXPECT_EQ(reservedText({0, 0, 0, 0, 0, 0}), "0x000000");
    EXPECT_EQ(reservedText({0xAB, 0xCD, 0, 0, 0, 1}),
              "0x01"
              "00"
              "ABCD");
}

TEST(BoardText, FeaturesLines) {
    Features f;
    f.hw_type = 0x55;
    f.hw_version = 1;
    f.fw_version = 105;
    f.capability = 0x1234;
    f.reserved = {1, 2, 3, 4, 5, 6};
    const NamedValues expected = {{"hw_type", "0x55"},
                                  {"hw_version", "0x01"},
                                  {"fw_version", "1.05"},
                                  {"capability", "0x1234"},
                                  {"reserved", "0x506304102"}};
    // hw_version is shown as two-digit hex, and fw_version as hundredths, so 105 reads "1.05".
    EXPECT_EQ(featuresText(f), expected);
}
