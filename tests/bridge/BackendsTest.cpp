#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "link/usb_bridge/AutoBridge.h"
#include "link/usb_bridge/FtdiBridge.h"
#include "link/usb_bridge/SerialBridge.h"
#include "tests/bridge/PtyPair.h"

namespace voltaris {
namespace {

using namespace std::chrono_literals;

// Every call on a bridge that is not open fails with FT_INVALID_HANDLE and
// leaves its outputs at zero.
void expectAllCallsRefused(UsbBridge& bridge) {
    std::uint8_t buf[4] = {1, 2, 3, 4};
    std::uint32_t count = 99;
    EXPECT_FALSE(bridge.isOpen());
    EXPECT_EQ(bridge.close(), FT_INVALID_HANDLE);
    EXPECT_EQ(bridge.getDeviceInfo(), FT_INVALID_HANDLE);
    EXPECT_EQ(bridge.setBaudRate(3000000), FT_INVALID_HANDLE);
    EXPECT_EQ(bridge.setLatencyTimer(2), FT_INVALID_HANDLE);
    EXPECT_EQ(bridge.setFlowControl(0, 0, 0), FT_INVALID_HANDLE);
    EXPECT_EQ(bridge.setUsbParameters(65536, 65536), FT_INVALID_HANDLE);
    EXPECT_EQ(bridge.setDataCharacteristics(8, 0, 0), FT_INVALID_HANDLE);
    EXPECT_EQ(bridge.setTimeouts(100, 100), FT_INVALID_HANDLE);
    EXPECT_EQ(bridge.purge(FT_PURGE_RX), FT_INVALID_HANDLE);
    EXPECT_EQ(bridge.getQueueStatus(count), FT_INVALID_HANDLE);
    EXPECT_EQ(count, 0u);
    count = 99;
    EXPECT_EQ(bridge.read(buf, sizeof buf, count), FT_INVALID_HANDLE);
    EXPECT_EQ(count, 0u);
    count = 99;
    EXPECT_EQ(bridge.write(buf, sizeof buf, count), FT_INVALID_HANDLE);
    EXPECT_EQ(count, 0u);
}

TEST(ClosedBridge, RefusesEveryCall) {
    const std::pair<const char*, std::function<std::unique_ptr<UsbBridge>()>> makers[] = {
        {"serial", [] { return std::make_unique<SerialBridge>("/dev/ttyUSB0"); }},
        {"ftdi", [] { return std::make_unique<FtdiBridge>(); }},
        {"auto", [] { return std::make_unique<AutoBridge>(); }},
    };
    for (const auto& [name, make] : makers) {
        SCOPED_TRACE(name);
        auto bridge = make();
        expectAllCallsRefused(*bridge);
    }
}

TEST(FtdiBridge, WithNothingAttachedFindsNothingQuietly) {
    for (auto driver : {FtdiBridge::KernelDriver::Detach, FtdiBridge::KernelDriver::Keep}) {
        FtdiBridge bridge(driver);
        EXPECT_EQ(bridge.openEx(kDeviceDescription), FT_DEVICE_NOT_FOUND);
        EXPECT_EQ(bridge.openEx(kDeviceDescription), FT_DEVICE_NOT_FOUND);  // the context is reused
        EXPECT_EQ(bridge.lastErrorText(), "");
        expectAllCallsRefused(bridge);
    }
}

TEST(AutoBridge, FallsBackToTheTtyAndForwardsUntilClose) {
    test::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    AutoBridge bridge(std::make_unique<FtdiBridge>(FtdiBridge::KernelDriver::Keep),
                      std::make_unique<SerialBridge>(pty.slavePath()));
    std::atomic<int> told{0};
    bridge.setDataNotifier([&] { ++told; });  // reaches the backend that opens
    ASSERT_EQ(bridge.openEx(kDeviceDescription), FT_OK);
    EXPECT_TRUE(bridge.isOpen());
    EXPECT_EQ(bridge.describe(), "serial " + pty.slavePath());
    EXPECT_EQ(bridge.setDataCharacteristics(8, 0, 0), FT_OK);

    const std::uint8_t frame[] = {0x22, 0x44, 0x66, 0x88, 0x01};
    std::uint32_t n = 0;
    ASSERT_EQ(bridge.write(frame, sizeof frame, n), FT_OK);
    EXPECT_EQ(pty.receive(sizeof frame, 1s), std::vector<std::uint8_t>(frame, frame + sizeof frame));

    pty.send({0xAA, 0xBB});
    std::uint32_t queued = 0;
    // The backend's reader thread queues them when they arrive.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (queued < 2 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(bridge.getQueueStatus(queued), FT_OK);
        std::this_thread::sleep_for(1ms);
    }
    std::uint8_t in[2] = {};
    ASSERT_EQ(bridge.read(in, 2, n), FT_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(in[1], 0xBB);
    EXPECT_GT(told.load(), 0);
    EXPECT_FALSE(bridge.latencyTimerMs().has_value());  // a pty has none

    ASSERT_EQ(bridge.close(), FT_OK);
    EXPECT_EQ(bridge.describe(), "auto");
    expectAllCallsRefused(bridge);
    EXPECT_EQ(bridge.openEx(kDeviceDescription), FT_OK);  // and opens again
}

TEST(AutoBridge, ReportsTheReasonOfTheBackendThatHadOne) {
    const auto dir = std::filesystem::temp_directory_path();
    const auto plainA = (dir / ("voltaris-auto-a-" + std::to_string(::getpid()))).string();
    const auto plainB = (dir / ("voltaris-auto-b-" + std::to_string(::getpid()))).string();
    std::ofstream(plainA) << "x";
    std::ofstream(plainB) << "x";
    const std::string missing = "/dev/ttyVOLTARIS_NO_SUCH_PORT";

    struct Case {
        std::string first;
        std::string second;
        FtStatus status;
        std::string reasonNames;  // the path the reason must mention; empty: none
    };
    const Case cases[] = {
        {missing, missing, FT_DEVICE_NOT_FOUND, ""},
        {plainA, missing, FT_DEVICE_NOT_OPENED, plainA},
        {missing, plainA, FT_DEVICE_NOT_OPENED, plainA},
        {plainA, plainB, FT_DEVICE_NOT_OPENED, plainB},  // the later one is the one to fix
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + " then " + c.second);
        AutoBridge bridge(std::make_unique<SerialBridge>(c.first), std::make_unique<SerialBridge>(c.second));
        EXPECT_EQ(bridge.openEx(kDeviceDescription), c.status);
        EXPECT_FALSE(bridge.isOpen());
        if (c.reasonNames.empty()) {
            EXPECT_EQ(bridge.lastErrorText(), "");
        } else {
            EXPECT_NE(bridge.lastErrorText().find(c.reasonNames), std::string::npos) << bridge.lastErrorText();
        }
    }
    std::filesystem::remove(plainA);
    std::filesystem::remove(plainB);
}

}  // namespace
}  // namespace voltaris
