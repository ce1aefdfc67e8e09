/*
 * Checks an 8-byte ring queue: order is kept across the wrap, bytes past capacity are dropped and
 * counted, the listener is told only for pushes that add bytes, and clear empties the queue.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "wire/ByteQueue.h"

using namespace voltaris;

TEST(ByteQueue, KeepsOrderAcrossTheWrapAndCountsWhatDidNotFit) {
    ByteQueue q(8);
    std::vector<std::uint8_t> in(20);
    std::iota(in.begin(), in.end(), std::uint8_t{1});
    int told = 0;
    q.setListener([&] { ++told; });

    EXPECT_EQ(q.push(in.data(), 6), 6u);
    std::uint8_t out[20]{};
    ASSERT_EQ(q.pop(out, 4), 4u);  // head moves to 4: the next push wraps
    EXPECT_EQ(out[3], 4);
    EXPECT_EQ(q.push(in.data() + 6, 10), 6u);  // 2 + 6 = 8 fit, 4 dropped
    EXPECT_EQ(q.dropped(), 4u);
    EXPECT_EQ(q.size(), 8u);
    ASSERT_EQ(q.pop(out, 20), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], 5 + i) << i;

    EXPECT_EQ(q.push(in.data(), 0), 0u);  // nothing added, nobody told
    // Two pushes have added bytes so far; the zero-length push told nobody.
    EXPECT_EQ(told, 2);
    q.push(in.data(), 3);
    q.clear();
    EXPECT_EQ(q.size(), 0u);
    EXPECT_EQ(q.pop(out, 1), 0u);
    q.setListener({});
    q.push(in.data(), 1);
    // The push before clear made three. After the listener is set empty, a push tells nobody.
    EXPECT_EQ(told, 3);
}
