/*
 * Drives the emulated USB bridge chip directly with explicit timestamps and host-side room, then
 * through SimBridge in front of a simulated kit. BridgeChip::transfer takes the newly arrived
 * bytes, the current time and how much the host can accept, and appends whatever it releases to
 * the caller's buffer. Whole packets pass at once, while a partial packet waits until the latency
 * timer fires. The FIFO fills when the host side has no room, and nextFlush, buffered and
 * overrunBytes expose that state between calls.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "sim/BridgeChip.h"
#include "sim/SimBridge.h"
#include "tests/sim/SimTestSupport.h"

namespace voltaris::sim::test {
namespace {

using namespace std::chrono_literals;
using Micros = BridgeChip::Micros;

Bytes counting(std::size_t n, std::uint8_t first = 0) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), first);
    return b;
}

// Each case sends a 10-byte answer at 0 us, then sends nothing at lookAt and counts what came out;
// with latency 2 ms, 1999 us still holds the bytes and 2 ms releases all 10.
TEST(BridgeChip, HoldsAPartialPacketUntilTheLatencyTimerFires) {
    struct Case {
        int latencyMs;  // 0: the power-up default
        Micros lookAt;
        std::size_t delivered;
    };
    const Case cases[] = {
        {0, 10ms, 0}, {0, 15999us, 0}, {0, 16ms, 10},    {2, 1999us, 0},
        {2, 2ms, 10}, {1, 1ms, 10},    {300, 255ms, 10},  // clamped to the chip's 255 ms
    };
    for (const Case& c : cases) {
        BridgeChip chip;
        // A zero latency skips the setter, so those rows exercise the 16 ms default.
        if (c.latencyMs) chip.setLatencyMs(c.latencyMs);
        Bytes out;
        const Bytes answer = counting(10);
        // The host room of 1 << 20 is large enough that only the latency timer can hold bytes
        // back.
        chip.transfer(answer, 0us, 1 << 20, out);
        EXPECT_TRUE(out.empty());
        chip.transfer({}, c.lookAt, 1 << 20, out);
        EXPECT_EQ(out.size(), c.delivered) << c.latencyMs << " ms at " << c.lookAt.count() << " us";
    }
}

// 130 bytes is two full 62-byte packets plus 6 left over; only the 6 wait for the timer.
TEST(BridgeChip, WholePacketsGoAtOnceAndTheRestWaits) {
    BridgeChip chip;
    chip.setLatencyMs(2);
    Bytes out;
    chip.transfer(counting(130), 0us, 1 << 20, out);
    EXPECT_EQ(out.size(), 124u);  // two packets of 62
    EXPECT_EQ(chip.nextFlush(), Micros(2ms));
    // out is appended to rather than replaced, so after the flush it holds all 130 bytes in order.
    chip.transfer({}, 2ms, 1 << 20, out);
    EXPECT_EQ(out, counting(130));
    // With nothing buffered there is no pending flush time.
    EXPECT_FALSE(chip.nextFlush().has_value());
}

// With no host room, 1000 bytes overflow the FIFO; the first kFifoBytes are kept and the rest are
// counted as overrun.
TEST(BridgeChip, AFullHostSideOverrunsTheFifoAndKeepsTheOldestBytes) {
    BridgeChip chip;
    chip.setLatencyMs(1);
    Bytes out;
    chip.transfer(counting(1000), 0us, 0, out);  // host side full
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(chip.buffered(), BridgeChip::kFifoBytes);
    EXPECT_EQ(chip.overrunBytes(), 1000 - BridgeChip::kFifoBytes);
    // Draining is limited by host room and releases the oldest bytes first.
    chip.transfer({}, 5ms, 100, out);  // room for 100 only
    EXPECT_EQ(out, counting(100));
    chip.transfer({}, 5ms, 1 << 20, out);
    EXPECT_EQ(out, counting(BridgeChip::kFifoBytes));
    // Draining must not add to the overrun count.
    EXPECT_EQ(chip.overrunBytes(), 1000 - BridgeChip::kFifoBytes);  // nothing more lost

    // Leaves 10 bytes in the FIFO so that purge has something to discard.
    chip.transfer(counting(10), 6ms, 0, out);
    chip.purge();
    EXPECT_EQ(chip.buffered(), 0u);
    // reset puts the latency timer back to its power-up value.
    chip.reset();
    EXPECT_EQ(chip.latencyMs(), BridgeChip::kDefaultLatencyMs);
}

// The emulated bridge in front of the kit: an answer shorter than a packet
// reaches the host only when the latency timer fires, 16 ms until the host
// sets it, and wakes whoever waits for data.
TEST(SimBridgeWithChip, AnswersWaitForTheLatencyTimerTheHostSets) {
    // A manual clock moves only through kit->advance, so the 10 ms and 6 ms steps below are exact.
    auto kit = std::make_shared<SimKit>(KitType::Qvkit6200, SimClock::manual());
    SimBridge bridge(kit, true);
    std::atomic<int> notified{0};
    bridge.setDataNotifier([&] { ++notified; });
    // The bridge reports the 16 ms power-up latency only once it is open.
    ASSERT_EQ(bridge.openEx(kDeviceDescription), FT_OK);
    EXPECT_EQ(bridge.latencyTimerMs(), 16);

    // Sends one HRV status request, moves kit time by wait, and returns how many bytes the bridge
    // says are queued for reading.
    auto queuedAfter = [&](Micros wait) {
        const Bytes request = wire(COMMAND_GET_HRV_STATUS);
        std::uint32_t n = 0;
        EXPECT_EQ(bridge.write(request.data(), static_cast<std::uint32_t>(request.size()), n), FT_OK);
        kit->advance(wait);
        std::uint32_t queued = 0;
        EXPECT_EQ(bridge.getQueueStatus(queued), FT_OK);
        return queued;
    };
    EXPECT_EQ(queuedAfter(10ms), 0u);  // the cyclic display's 10 ms wait would fail
    // 10 ms plus 6 ms reaches the 16 ms timer, so the short answer is released and the data
    // notifier fires.
    kit->advance(6ms);
    std::uint32_t queued = 0;
    ASSERT_EQ(bridge.getQueueStatus(queued), FT_OK);
    EXPECT_GT(queued, 0u);
    EXPECT_GT(notified.load(), 0);
    // Empties the receive side so the next measurement starts from zero.
    ASSERT_EQ(bridge.purge(FT_PURGE_RX), FT_OK);

    ASSERT_EQ(bridge.setLatencyTimer(2), FT_OK);
    EXPECT_EQ(bridge.latencyTimerMs(), 2);
    // With the timer at 2 ms, a 2 ms wait is already enough.
    EXPECT_GT(queuedAfter(2ms), 0u);
    // No overruns or other counted events happened in this exchange.
    EXPECT_EQ(bridge.counters(), BridgeCounters{});
    bridge.close();
    // A closed bridge has no latency timer to report.
    EXPECT_FALSE(bridge.latencyTimerMs().has_value());
}

}  // namespace
}  // namespace voltaris::sim::test
