/*
 * Tests the bridge backends without hardware. A closed SerialBridge, FtdiBridge or AutoBridge
 * refuses every call. FtdiBridge with nothing attached reports not found without a message. The
 * two-backend AutoBridge falls back from its first backend to its second and forwards to whichever
 * opened. The AutoOnSysfs fixture builds a sysfs and /proc tree in a temporary directory and gives
 * AutoBridge a clock the test moves, so choosing by bound driver, the grace for an unbound kit,
 * choosing by serial number and listKits() can be checked without devices.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "NullBridge.h"
#include "TempDir.h"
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
    // Outputs start nonzero, so a call that leaves them alone shows up.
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
    // None of these is opened, so the serial path need not exist.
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
        // A device that is not found leaves lastErrorText empty.
        EXPECT_EQ(bridge.lastErrorText(), "");
        expectAllCallsRefused(bridge);
    }
}

TEST(AutoBridge, FallsBackToTheTtyAndForwardsUntilClose) {
    test::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    // The FtdiBridge finds nothing, so the AutoBridge falls back to the serial backend on the
    // pty's slave end.
    AutoBridge bridge(std::make_unique<FtdiBridge>(FtdiBridge::KernelDriver::Keep),
                      std::make_unique<SerialBridge>(pty.slavePath()));
    std::atomic<int> told{0};
    bridge.setDataNotifier([&] { ++told; });  // reaches the backend that opens
    ASSERT_EQ(bridge.openEx(kDeviceDescription), FT_OK);
    EXPECT_TRUE(bridge.isOpen());
    // describe() names the backend that opened and its path.
    EXPECT_TRUE(bridge.describe().starts_with("serial " + pty.slavePath() + ", reader ")) << bridge.describe();
    EXPECT_EQ(bridge.setDataCharacteristics(8, 0, 0), FT_OK);

    const std::uint8_t frame[] = {0x22, 0x44, 0x66, 0x88, 0x01};
    std::uint32_t n = 0;
    ASSERT_EQ(bridge.write(frame, sizeof frame, n), FT_OK);
    EXPECT_EQ(pty.receive(sizeof frame, 1s), std::vector<std::uint8_t>(frame, frame + sizeof frame));

    pty.send({0xAA, 0xBB});
    std::uint32_t queued = 0;
    // The backend's reader thread queues them when they arrive.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Up to 5 s in 1 ms steps; the loop ends as soon as both bytes are counted.
    while (queued < 2 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(bridge.getQueueStatus(queued), FT_OK);
        std::this_thread::sleep_for(1ms);
    }
    std::uint8_t in[2] = {};
    ASSERT_EQ(bridge.read(in, 2, n), FT_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(in[1], 0xBB);
    // The notifier set before openEx was called at least once for the arriving bytes.
    EXPECT_GT(told.load(), 0);
    EXPECT_FALSE(bridge.latencyTimerMs().has_value());  // a pty has none

    ASSERT_EQ(bridge.close(), FT_OK);
    // After close() the description is the plain "auto" again.
    EXPECT_EQ(bridge.describe(), "auto");
    expectAllCallsRefused(bridge);
    EXPECT_EQ(bridge.openEx(kDeviceDescription), FT_OK);  // and opens again
}

TEST(AutoBridge, ReportsTheReasonOfTheBackendThatHadOne) {
    // The file names carry the pid, so concurrent runs do not share them. An existing regular file
    // gives not opened with a reason, while a missing path gives plain not found.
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
        // Missing on both sides is not found; a file that exists on either side makes the result
        // not opened.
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

// A backend that only counts its opens.
class OpenCounter final : public test::NullBridge {
public:
    // opens_ refers to a fixture counter, so the count outlives each bridge that owns this
    // backend.
    explicit OpenCounter(int& opens) : opens_(opens) {}
    FtStatus openEx(const std::string&) override {
        ++opens_;
        open_ = true;
        return FT_OK;
    }
    bool isOpen() const override { return open_; }

private:
    int& opens_;
    bool open_ = false;
};

// Kits in a fake sysfs, each with its interface bound to a driver (none when
// empty), and a program holding the first kit's node in a fake /proc.
class AutoOnSysfs : public ::testing::Test {
protected:
    // Writes the attributes a kit is found by: vendor 0403, the product, an optional serial, bus 1
    // and the given device number. It links the kit under bus/usb/devices and, when asked, binds
    // its first interface to a driver and gives that interface a tty directory.
    void plugIn(const std::string& driver, const std::string& name = "1-2", int address = 7,
                const std::string& serial = "FT5ABC12", const std::string& tty = "") {
        namespace fs = std::filesystem;
        const fs::path sys = dir.path() / "sys";
        const fs::path device = sys / "devices/pci0000:00/usb1" / name;
        const fs::path interface = device / (name + ":1.0");
        fs::create_directories(interface);
        std::ofstream(device / "idVendor") << "0403\n";
        std::ofstream(device / "product") << kDeviceDescription << "\n";
        if (!serial.empty()) std::ofstream(device / "serial") << serial << "\n";
        std::ofstream(device / "busnum") << "1\n";
        std::ofstream(device / "devnum") << address << "\n";
        fs::create_directories(sys / "bus/usb/devices");
        fs::create_directory_symlink(device, sys / "bus/usb/devices" / name);
        if (!driver.empty()) {
            fs::create_directories(sys / "bus/usb/drivers" / driver);
            fs::create_directory_symlink(sys / "bus/usb/drivers" / driver, interface / "driver");
        }
        if (!tty.empty()) fs::create_directories(interface / tty);
        // The /proc entry is made only once. Pid 4242, named labtool, holds an fd on
        // /dev/bus/usb/001/007, which is bus 1 device 7, the default kit.
        if (!fs::exists(dir.path() / "proc/4242")) {
            fs::create_directories(dir.path() / "proc/4242/fd");
            std::ofstream(dir.path() / "proc/4242/comm") << "labtool\n";
            fs::create_symlink("/dev/bus/usb/001/007", dir.path() / "proc/4242/fd/5");
            fs::create_directories(dir.path() / "proc/self");  // not a pid: passed over
        }
    }
    SystemRoots roots() const { return {dir.path() / "sys", dir.path() / "proc", dir.path() / "dev"}; }
    AutoBridge makeBridge() { return makeBridge({}); }
    AutoBridge makeBridge(const std::string& serialNumber) {
        // Both backends count opens into the fixture, so a test sees which one AutoBridge opened.
        // The clock returns now, which only the test moves.
        return AutoBridge(
            std::make_unique<OpenCounter>(ftdiOpens), std::make_unique<OpenCounter>(serialOpens), roots(),
            [this] { return now; }, serialNumber);
    }

    test::TempDir dir;
    int ftdiOpens = 0;
    int serialOpens = 0;
    // Starts at the clock's epoch; tests advance it by hand.
    std::chrono::steady_clock::time_point now{};
};

TEST_F(AutoOnSysfs, BoundToFtdiSioTakesTheTtyWithoutTryingLibftdi) {
    plugIn("ftdi_sio");
    AutoBridge bridge = makeBridge();
    EXPECT_EQ(bridge.openEx(kDeviceDescription), FT_OK);
    // A kit bound to ftdi_sio is reached through the serial backend, and the libftdi backend is
    // not tried.
    EXPECT_EQ(serialOpens, 1);
    EXPECT_EQ(ftdiOpens, 0);
    EXPECT_EQ(bridge.lastErrorText(), "");
}

TEST_F(AutoOnSysfs, BoundToUsbfsNamesTheProgramAndClaimsNothing) {
    plugIn("usbfs");
    AutoBridge bridge = makeBridge();
    EXPECT_EQ(bridge.openEx(kDeviceDescription), FT_DEVICE_NOT_OPENED);
    // AutoBridge opens neither backend and explains in the error text instead.
    EXPECT_EQ(ftdiOpens + serialOpens, 0);
    const std::string text = bridge.lastErrorText();
    for (const char* m : {"in use by another program", "labtool (pid 4242)", "/dev/bus/usb/001/007"})
        EXPECT_NE(text.find(m), std::string::npos) << m << " in: " << text;

    std::filesystem::remove_all(dir.path() / "proc/4242");  // another user's: not visible
    EXPECT_EQ(bridge.openEx(kDeviceDescription), FT_DEVICE_NOT_OPENED);
    // Without a visible holder, the text points at lsof on the node.
    EXPECT_NE(bridge.lastErrorText().find("sudo lsof /dev/bus/usb/001/007"), std::string::npos)
        << bridge.lastErrorText();
}

TEST_F(AutoOnSysfs, UnboundIsClaimedOnlyAfterItsGrace) {
    plugIn("");
    AutoBridge bridge = makeBridge();
    EXPECT_EQ(bridge.openEx(kDeviceDescription), FT_DEVICE_NOT_FOUND);
    // Grace is counted from the first openEx at time zero; 1 ms short of kUnboundGrace the kit is
    // still not found, and silently.
    now += AutoBridge::kUnboundGrace - 1ms;
    EXPECT_EQ(bridge.openEx(kDeviceDescription), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(ftdiOpens + serialOpens, 0);
    EXPECT_EQ(bridge.lastErrorText(), "");
    now += 1ms;
    // At exactly kUnboundGrace it opens, through the libftdi backend.
    EXPECT_EQ(bridge.openEx(kDeviceDescription), FT_OK);
    EXPECT_EQ(ftdiOpens, 1);
    EXPECT_EQ(serialOpens, 0);
}

TEST_F(AutoOnSysfs, SerialNumberChoosesTheKitWhateverComesFirst) {
    plugIn("ftdi_sio", "1-2", 7, "FT5ABC12", "ttyUSB0");
    plugIn("", "1-3", 8, "FT5XYZ99");
    AutoBridge other = makeBridge("FT5XYZ99");
    EXPECT_EQ(other.openEx(kDeviceDescription), FT_DEVICE_NOT_FOUND);  // its grace, not the first kit's tty
    now += AutoBridge::kUnboundGrace;
    EXPECT_EQ(other.openEx(kDeviceDescription), FT_OK);
    EXPECT_EQ(ftdiOpens, 1);
    EXPECT_EQ(serialOpens, 0);

    // The kit bound to ftdi_sio with a tty opens at once through the serial backend.
    AutoBridge first = makeBridge("FT5ABC12");
    EXPECT_EQ(first.openEx(kDeviceDescription), FT_OK);
    EXPECT_EQ(serialOpens, 1);
    // A serial number no kit has is not found; AutoBridge does not fall back to another kit.
    AutoBridge none = makeBridge("FT0NONE");
    EXPECT_EQ(none.openEx(kDeviceDescription), FT_DEVICE_NOT_FOUND);
}

TEST_F(AutoOnSysfs, ListShowsEachKitOnceWithWhatHoldsIt) {
    plugIn("usbfs", "1-2", 7, "FT5ABC12");  // labtool holds /dev/bus/usb/001/007
    plugIn("ftdi_sio", "1-3", 8, "FT5XYZ99", "ttyUSB0");
    plugIn("", "1-4", 9, "");
    // Bus 1 device 8 is the sysfs kit 1-3 and must be listed once.
    const std::vector<FtdiUsbDevice> onLibusb = {
        {1, 8, 0, kDeviceDescription, "FT5XYZ99"},  // also in sysfs
        {2, 3, 0, kDeviceDescription, "FTLIBUSB"},  // only libusb sees it
        {2, 4, 0, "FT232R USB UART", "A1"},         // not a kit
    };
    const std::string kit = std::string("  QVKIT \"") + kDeviceDescription + "\"  ";
    // Sysfs kits come first, in the order plugged in, then kits only libusb sees. The port is SN:
    // plus the serial number, or ftdi when there is none. Libusb-only kits show as bus.device.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"SN:FT5ABC12", "serial:-  ftdi:1-2  serial number FT5ABC12" + kit + "in use by labtool (pid 4242)"},
        {"SN:FT5XYZ99", "serial:/dev/ttyUSB0  ftdi:1-3  serial number FT5XYZ99" + kit + "ok"},
        {"ftdi", "serial:-  ftdi:1-4  serial number -" + kit + "ok"},
        {"SN:FTLIBUSB", "serial:-  ftdi:2.3  serial number FTLIBUSB" + kit + "ok"},
    };
    std::vector<std::pair<std::string, std::string>> listed;
    for (const KitListing& k : listKits(roots(), kDeviceDescription, onLibusb)) listed.emplace_back(k.port, k.line);
    EXPECT_EQ(listed, expected);
    // A root with no sysfs under it and no libusb devices lists nothing.
    EXPECT_TRUE(listKits(SystemRoots{dir.path() / "none"}, kDeviceDescription, {}).empty());
}

}  // namespace
}  // namespace voltaris
