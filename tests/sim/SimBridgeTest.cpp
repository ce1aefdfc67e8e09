/*
 * Exercises SimBridge, the FT-style device API over a shared SimKit with a manual clock. Calls
 * work only between a successful openEx and close; before and after, they report
 * FT_INVALID_HANDLE. The fixture writes through the bridge, reads exactly what getQueueStatus
 * reports, and decodes it with HostSide. Unplugging the kit makes the open handle fail, and the
 * handle stays dead after a replug until openEx is called again.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "sim/SimBridge.h"
#include "tests/sim/SimTestSupport.h"

namespace voltaris::sim::test {
namespace {

using namespace std::chrono_literals;

class SimBridgeTest : public ::testing::Test {
protected:
    // With a manual clock, kit time moves only when a test calls kit->advance.
    std::shared_ptr<SimKit> kit = std::make_shared<SimKit>(KitType::Qvkit6200, SimClock::manual());
    SimBridge bridge{kit};
    HostSide host;

    FtStatus write(const Bytes& b) {
        std::uint32_t written = 0;
        const FtStatus s = bridge.write(b.data(), static_cast<std::uint32_t>(b.size()), written);
        // A successful write must report every byte written, and a failed one zero.
        EXPECT_EQ(written, s == FT_OK ? b.size() : 0u);
        return s;
    }
    std::vector<ReceivedFrame> readFrames() {
        std::uint32_t queued = 0;
        EXPECT_EQ(bridge.getQueueStatus(queued), FT_OK);
        // The buffer is 16 bytes larger than the queue, so the read must stop at exactly the
        // queued count.
        Bytes buf(queued + 16);
        std::uint32_t got = 0;
        EXPECT_EQ(bridge.read(buf.data(), static_cast<std::uint32_t>(buf.size()), got), FT_OK);
        EXPECT_EQ(got, queued);
        buf.resize(got);
        return host.feed(buf);
    }
};

// Only kDeviceDescription opens the device; a failed open leaves an error text that the next
// successful open clears.
TEST_F(SimBridgeTest, OpensOnlyTheKitsDescription) {
    EXPECT_EQ(bridge.openEx("FT232R USB UART"), FT_DEVICE_NOT_FOUND);
    EXPECT_FALSE(bridge.isOpen());
    EXPECT_NE(bridge.lastErrorText(), "");
    // describe names the simulated kit type.
    EXPECT_EQ(bridge.openEx(kDeviceDescription), FT_OK);
    EXPECT_TRUE(bridge.isOpen());
    EXPECT_EQ(bridge.lastErrorText(), "");
    EXPECT_EQ(bridge.describe(), "sim QVKIT6200");
}

TEST_F(SimBridgeTest, EveryCallNeedsAnOpenHandle) {
    // Each entry is one API call; the same list is run before open, while open and after close.
    const std::vector<std::pair<const char*, std::function<FtStatus()>>> calls{
        {"setBaudRate", [&] { return bridge.setBaudRate(3'000'000); }},
        {"setLatencyTimer", [&] { return bridge.setLatencyTimer(2); }},
        {"setFlowControl", [&] { return bridge.setFlowControl(0, 0, 0); }},
        {"setUsbParameters", [&] { return bridge.setUsbParameters(65536, 65536); }},
        {"setDataCharacteristics", [&] { return bridge.setDataCharacteristics(8, 0, 0); }},
        {"setTimeouts", [&] { return bridge.setTimeouts(100, 100); }},
        {"purge", [&] { return bridge.purge(FT_PURGE_RX | FT_PURGE_TX); }},
        {"getDeviceInfo", [&] { return bridge.getDeviceInfo(); }},
        {"getQueueStatus",
         [&] {
             // q is only an output, so it needs no initial value.
             std::uint32_t q;
             return bridge.getQueueStatus(q);
         }},
        {"read",
         [&] {
             std::uint8_t b[8];
             std::uint32_t got;
             return bridge.read(b, 8, got);
         }},
        {"write", [&] { return write(wire(COMMAND_GET_MODE)); }},
    };
    // Every call must be refused before open.
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), FT_INVALID_HANDLE) << name << " before open";
    ASSERT_EQ(bridge.openEx(kDeviceDescription), FT_OK);
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), FT_OK) << name << " while open";
    EXPECT_EQ(bridge.close(), FT_OK);
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), FT_INVALID_HANDLE) << name << " after close";
    // A second close is refused as well.
    EXPECT_EQ(bridge.close(), FT_INVALID_HANDLE);
}

TEST_F(SimBridgeTest, WriteReachesTheKitAndAnswersComeBack) {
    ASSERT_EQ(bridge.openEx(kDeviceDescription), FT_OK);
    // The answer can be read with no clock advance in between.
    ASSERT_EQ(write({0x22, 0x44, 0x66, 0x88, 0x01, 0x02, 0x00, 0x56, 0xC8, 0x00, 0x9D, 0xAA}), FT_OK);
    const auto frames = readFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].id, COMMAND_GET_FEATURES);
    // takeReceived returns the requests the kit decoded, with id and payload.
    EXPECT_EQ(kit->takeReceived(), (std::vector<ReceivedFrame>{{COMMAND_GET_FEATURES, {0xC8, 0x00}}}));
}

TEST_F(SimBridgeTest, PurgeRxDropsWhatWasNotRead) {
    ASSERT_EQ(bridge.openEx(kDeviceDescription), FT_OK);
    // Starts the rate-4 stream, which sends a frame every 2 ms.
    write(wire(COMMAND_SET_ADC_CONFIG, {1, 0, 1, 0, 4}));
    kit->advance(100ms);
    EXPECT_EQ(bridge.purge(FT_PURGE_RX), FT_OK);
    // Starts at 1 so the test shows getQueueStatus really writes 0.
    std::uint32_t queued = 1;
    EXPECT_EQ(bridge.getQueueStatus(queued), FT_OK);
    EXPECT_EQ(queued, 0u);
    kit->advance(2ms);
    // 2 ms after the purge, exactly one new frame arrives.
    EXPECT_EQ(readFrames().size(), 1u) << "the stream goes on after a purge";
}

TEST_F(SimBridgeTest, UnplugKillsTheHandleAndReplugNeedsAReopen) {
    ASSERT_EQ(bridge.openEx(kDeviceDescription), FT_OK);
    write(wire(COMMAND_SET_ADC_CONFIG, {1, 0, 1, 0, 4}));

    // Unplugging makes info, write and queue calls on the open handle fail.
    kit->setPlugged(false);
    EXPECT_NE(bridge.getDeviceInfo(), FT_OK);
    EXPECT_NE(write(wire(COMMAND_GET_MODE)), FT_OK);
    std::uint32_t queued = 0;
    EXPECT_NE(bridge.getQueueStatus(queued), FT_OK);
    bridge.close();
    // While the kit is unplugged, the device cannot be found.
    EXPECT_EQ(bridge.openEx(kDeviceDescription), FT_DEVICE_NOT_FOUND);
    EXPECT_NE(bridge.lastErrorText(), "");

    kit->setPlugged(true);
    ASSERT_EQ(bridge.openEx(kDeviceDescription), FT_OK);
    EXPECT_EQ(bridge.getDeviceInfo(), FT_OK);
    kit->advance(100ms);
    // After a replug, the stream started before is not running.
    EXPECT_TRUE(readFrames().empty()) << "firmware restarted with sampling off";
}

// Unplug and replug without a reopen leave the old handle unusable.
TEST_F(SimBridgeTest, HandleFromBeforeAQuickReplugStaysDead) {
    ASSERT_EQ(bridge.openEx(kDeviceDescription), FT_OK);
    kit->setPlugged(false);
    kit->setPlugged(true);
    EXPECT_NE(bridge.getDeviceInfo(), FT_OK);
    EXPECT_NE(write(wire(COMMAND_GET_MODE)), FT_OK);
}

TEST(MakeSimBridgeTest, BuildsEitherKitAndRefusesOthers) {
    // makeSimBridge takes the kit number and throws std::invalid_argument for any other value,
    // such as 6201.
    auto bridge = makeSimBridge(6202);
    EXPECT_EQ(bridge->describe(), "sim QVKIT6202");
    ASSERT_EQ(bridge->openEx(kDeviceDescription), FT_OK);
    const Bytes features = wire(COMMAND_GET_FEATURES, {0xC8, 0x00});
    std::uint32_t n = 0;
    ASSERT_EQ(bridge->write(features.data(), static_cast<std::uint32_t>(features.size()), n), FT_OK);
    // Its bridge chip holds the short answer until the latency timer fires.
    std::uint32_t queued = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Nothing here advances the kit clock, so this loop waits in real time, up to 5 s, for the
    // held answer.
    while (queued == 0 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(bridge->getQueueStatus(queued), FT_OK);
        std::this_thread::sleep_for(1ms);
    }
    // The 8-byte header, 12-byte payload and 2 trailing bytes make 22.
    EXPECT_EQ(queued, 22u);
    EXPECT_EQ(bridge->latencyTimerMs(), 16);
    std::array<std::uint8_t, 22> answer{};
    ASSERT_EQ(bridge->read(answer.data(), 22, n), FT_OK);
    // Byte 8 is the first payload byte, the 6202 kit byte.
    EXPECT_EQ(answer[8], 0x65);

    EXPECT_THROW(makeSimBridge(6201), std::invalid_argument);
}

}  // namespace
}  // namespace voltaris::sim::test
