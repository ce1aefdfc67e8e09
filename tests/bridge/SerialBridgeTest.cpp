#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "TempDir.h"
#include "link/usb_bridge/SerialBridge.h"
#include "tests/bridge/PtyPair.h"

namespace voltaris {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::PtyPair;
using test::TempDir;

// Waits until the bridge reports at least `count` queued bytes.
std::uint32_t waitQueued(UsbBridge& bridge, std::uint32_t count, std::chrono::milliseconds timeout = 5s) {
    std::uint32_t queued = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (bridge.getQueueStatus(queued) != FT_OK || queued >= count) {
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    return queued;
}

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

class SerialOnPty : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pty.ok()); }
    PtyPair pty;
};

TEST_F(SerialOnPty, CarriesBytesBothWaysWithTheKitSettings) {
    SerialBridge bridge(pty.slavePath());
    ASSERT_EQ(bridge.openEx(kDeviceDescription), FT_OK);
    EXPECT_TRUE(bridge.isOpen());
    // The reader's scheduling is named, for the --verbose line.
    EXPECT_EQ(bridge.describe(), "serial " + pty.slavePath() + ", reader " + bridge.readerScheduling());
    EXPECT_NE(bridge.readerScheduling(), "");
    EXPECT_EQ(bridge.lastErrorText(), "");

    bridge.setBaudRate(3000000);  // a pty may refuse; it must not matter
    EXPECT_EQ(bridge.setLatencyTimer(2), FT_OK);
    EXPECT_EQ(bridge.latencyTimerMs(), std::nullopt);  // a pty has no timer to read back
    EXPECT_EQ(bridge.setFlowControl(0, 0, 0), FT_OK);
    EXPECT_EQ(bridge.setUsbParameters(65536, 65536), FT_OK);
    EXPECT_EQ(bridge.setDataCharacteristics(8, 0, 0), FT_OK);
    EXPECT_EQ(bridge.setTimeouts(100, 100), FT_OK);
    EXPECT_EQ(bridge.purge(FT_PURGE_RX), FT_OK);
    EXPECT_EQ(bridge.getDeviceInfo(), FT_OK);

    // Every byte value must pass untouched (raw mode: no CR/LF mapping, no
    // XON/XOFF, no signals).
    std::vector<std::uint8_t> out(256);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(i);
    }
    std::uint32_t written = 0;
    ASSERT_EQ(bridge.write(out.data(), static_cast<std::uint32_t>(out.size()), written), FT_OK);
    EXPECT_EQ(written, out.size());
    EXPECT_EQ(pty.receive(out.size(), 1s), out);

    std::vector<std::uint8_t> in(out.rbegin(), out.rend());
    pty.send(in);
    ASSERT_EQ(waitQueued(bridge, 256), 256u);
    std::vector<std::uint8_t> got(300);
    std::uint32_t n1 = 0;
    std::uint32_t n2 = 0;
    ASSERT_EQ(bridge.read(got.data(), 100, n1), FT_OK);
    ASSERT_EQ(bridge.read(got.data() + n1, 200, n2), FT_OK);
    EXPECT_EQ(n1, 100u);
    got.resize(n1 + n2);
    EXPECT_EQ(got, in);

    // Nothing waiting is not an error.
    std::uint32_t none = 7;
    EXPECT_EQ(bridge.read(got.data(), 10, none), FT_OK);
    EXPECT_EQ(none, 0u);
}

// Nobody calls read() while the kit streams: the reader must still empty the
// tty (4 KiB in the kernel) into the queue, in order, and count what the
// queue had no room for.
// What /dev/serial/by-id/ holds: a stable name, a symlink to the tty.
TEST_F(SerialOnPty, OpensThroughAByIdLink) {
    TempDir dir;
    const fs::path byId = dir.path() / "serial/by-id/usb-ZOR_Development_System_FT5ABC12-if00-port0";
    fs::create_directories(byId.parent_path());
    fs::create_symlink(pty.slavePath(), byId);
    SerialBridge bridge(byId.string());
    ASSERT_EQ(bridge.openEx(kDeviceDescription), FT_OK) << bridge.lastErrorText();
    EXPECT_EQ(bridge.describe(), "serial " + byId.string() + ", reader " + bridge.readerScheduling());
    const std::uint8_t frame[] = {0x22, 0x44, 0x66, 0x88};
    std::uint32_t written = 0;
    ASSERT_EQ(bridge.write(frame, sizeof frame, written), FT_OK);
    EXPECT_EQ(pty.receive(4, 1s), std::vector<std::uint8_t>(frame, frame + 4));
}

TEST_F(SerialOnPty, QueuesEverythingWhileNobodyReads) {
    struct Case {
        std::size_t sent;
        std::uint64_t dropped;
    };
    const Case cases[] = {
        {256u << 10, 0},
        {SerialBridge::kQueueBytes + 1000, 1000},
    };
    SerialBridge bridge(pty.slavePath());
    std::uint64_t droppedBefore = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        ASSERT_EQ(bridge.openEx(kDeviceDescription), FT_OK);
        std::vector<std::uint8_t> stream(c.sent);
        for (std::size_t i = 0; i < stream.size(); ++i) {
            stream[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);  // a swapped chunk shows
        }
        ASSERT_EQ(pty.sendAll(stream, 30s), stream.size());

        const std::size_t kept = c.sent - c.dropped;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (bridge.counters().queueOverflowBytes - droppedBefore < c.dropped &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(waitQueued(bridge, static_cast<std::uint32_t>(kept), 30s), kept);
        EXPECT_EQ(bridge.counters().queueOverflowBytes - droppedBefore, c.dropped);
        EXPECT_EQ(bridge.counters().chipOverruns, 0u);  // a pty counts none
        EXPECT_EQ(bridge.counters().readTimeouts, 0u);

        std::vector<std::uint8_t> got(kept);
        std::uint32_t n = 0;
        ASSERT_EQ(bridge.read(got.data(), static_cast<std::uint32_t>(got.size()), n), FT_OK);
        EXPECT_EQ(n, kept);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), stream.begin())) << "bytes lost or out of order";

        ASSERT_EQ(bridge.close(), FT_OK);
        // Counted since the bridge was made, not since the last open.
        EXPECT_EQ(bridge.counters().queueOverflowBytes - droppedBefore, c.dropped);
        droppedBefore = bridge.counters().queueOverflowBytes;
    }
}

TEST_F(SerialOnPty, NotifiesArrivingBytesUntilTheNotifierIsRemoved) {
    SerialBridge bridge(pty.slavePath());
    ASSERT_EQ(bridge.openEx(kDeviceDescription), FT_OK);
    std::atomic<int> calls{0};
    bridge.setDataNotifier([&] { ++calls; });

    pty.send({1, 2, 3});
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (calls == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GT(calls.load(), 0);

    ASSERT_EQ(waitQueued(bridge, 3), 3u);
    bridge.setDataNotifier({});
    const int before = calls.load();
    pty.send({4, 5, 6});
    ASSERT_EQ(waitQueued(bridge, 6), 6u);
    EXPECT_EQ(calls.load(), before);
}

// close() stops the reader while it is inside a notifier that calls back into
// the bridge; a close that took the bridge's lock first would never return.
TEST_F(SerialOnPty, ClosesWhileTheNotifierCallsBack) {
    SerialBridge bridge(pty.slavePath());
    ASSERT_EQ(bridge.openEx(kDeviceDescription), FT_OK);
    std::atomic<bool> entered{false};
    bridge.setDataNotifier([&] {
        entered = true;
        std::this_thread::sleep_for(50ms);  // so close() starts meanwhile
        std::uint32_t queued = 0;
        bridge.getQueueStatus(queued);
    });
    pty.send({1});
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!entered && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(entered);
    EXPECT_EQ(bridge.close(), FT_OK);
    bridge.setDataNotifier({});
}

// Whether the old bytes already reached the queue or are still in the tty,
// none of them may be read after the purge, and nothing sent after it is lost.
TEST_F(SerialOnPty, PurgeDropsWhatCameBeforeAndKeepsWhatComesAfter) {
    SerialBridge bridge(pty.slavePath());
    ASSERT_EQ(bridge.openEx(kDeviceDescription), FT_OK);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::vector<std::uint8_t> before(static_cast<std::size_t>(1 + round * 97), 0xB0);
        const std::vector<std::uint8_t> after(static_cast<std::size_t>(1 + round * 13), 0xA0);
        pty.send(before);
        if (round % 2 == 0) {
            ASSERT_EQ(waitQueued(bridge, static_cast<std::uint32_t>(before.size())), before.size());
        }
        ASSERT_EQ(bridge.purge(FT_PURGE_RX), FT_OK);
        std::uint32_t queued = 99;
        EXPECT_EQ(bridge.getQueueStatus(queued), FT_OK);
        EXPECT_EQ(queued, 0u);

        pty.send(after);
        ASSERT_EQ(waitQueued(bridge, static_cast<std::uint32_t>(after.size())), after.size());
        std::vector<std::uint8_t> got(before.size() + after.size());
        std::uint32_t n = 0;
        ASSERT_EQ(bridge.read(got.data(), static_cast<std::uint32_t>(got.size()), n), FT_OK);
        got.resize(n);
        EXPECT_EQ(got, after);
    }
}

TEST_F(SerialOnPty, HangUpIsReportedUntilClose) {
    SerialBridge bridge(pty.slavePath());
    ASSERT_EQ(bridge.openEx(kDeviceDescription), FT_OK);
    ASSERT_EQ(bridge.getDeviceInfo(), FT_OK);

    pty.closeMaster();
    // The reader notices by itself: the queue calls do not look at the tty.
    std::uint32_t queued = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (bridge.getQueueStatus(queued) == FT_OK && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(bridge.getQueueStatus(queued), FT_IO_ERROR);
    EXPECT_NE(bridge.getDeviceInfo(), FT_OK);
    EXPECT_NE(bridge.getDeviceInfo(), FT_OK);  // stays gone
    std::uint8_t buf[8];
    std::uint32_t n = 0;
    EXPECT_NE(bridge.read(buf, sizeof buf, n), FT_OK);
    EXPECT_NE(bridge.write(buf, sizeof buf, n), FT_OK);

    EXPECT_EQ(bridge.close(), FT_OK);
    EXPECT_FALSE(bridge.isOpen());
    EXPECT_EQ(bridge.getDeviceInfo(), FT_INVALID_HANDLE);
}

TEST_F(SerialOnPty, SecondOpenerIsRefusedUntilTheFirstCloses) {
    SerialBridge first(pty.slavePath());
    SerialBridge second(pty.slavePath());
    ASSERT_EQ(first.openEx(kDeviceDescription), FT_OK);

    EXPECT_EQ(second.openEx(kDeviceDescription), FT_DEVICE_NOT_OPENED);
    EXPECT_NE(second.lastErrorText().find("in use by another program"), std::string::npos) << second.lastErrorText();

    ASSERT_EQ(first.close(), FT_OK);
    EXPECT_EQ(second.openEx(kDeviceDescription), FT_OK);
    EXPECT_EQ(second.lastErrorText(), "");
    // Reopening the same bridge works too (the exclusive flag was cleared).
    ASSERT_EQ(second.close(), FT_OK);
    EXPECT_EQ(second.openEx(kDeviceDescription), FT_OK);
}

TEST_F(SerialOnPty, WriteGivesUpWhenTheOtherSideStopsReading) {
    SerialBridge bridge(pty.slavePath());
    ASSERT_EQ(bridge.openEx(kDeviceDescription), FT_OK);
    ASSERT_EQ(bridge.setTimeouts(100, 100), FT_OK);
    std::vector<std::uint8_t> big(8u << 20, 0x55);  // far beyond what the pty buffers
    std::uint32_t written = 0;
    // Nobody reads: only the write timeout can end this call (a regression
    // shows as the test's time-out).
    EXPECT_NE(bridge.write(big.data(), static_cast<std::uint32_t>(big.size()), written), FT_OK);
    EXPECT_LT(written, big.size());
    EXPECT_EQ(bridge.getDeviceInfo(), FT_OK);  // a stalled reader is not a removal
}

TEST(SerialBridgeOpen, FailuresSayWhatIsWrong) {
    TempDir dir;
    const fs::path plain = dir.path() / "plain";
    writeFile(plain, "not a tty");

    struct Case {
        std::string path;
        FtStatus status;
        std::string reasonPart;  // empty: no reason expected
    };
    const Case cases[] = {
        {(dir.path() / "missing").string(), FT_DEVICE_NOT_FOUND, ""},
        {"/dev/ttyVOLTARIS_NO_SUCH_PORT", FT_DEVICE_NOT_FOUND, ""},
        {plain.string(), FT_DEVICE_NOT_OPENED, "not a serial port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SerialBridge bridge(c.path);
        EXPECT_EQ(bridge.openEx(kDeviceDescription), c.status);
        EXPECT_FALSE(bridge.isOpen());
        if (c.reasonPart.empty()) {
            EXPECT_EQ(bridge.lastErrorText(), "");
        } else {
            EXPECT_NE(bridge.lastErrorText().find(c.path), std::string::npos) << bridge.lastErrorText();
            EXPECT_NE(bridge.lastErrorText().find(c.reasonPart), std::string::npos) << bridge.lastErrorText();
        }
    }
}

// A tty node the user may not open, reached through a link as /dev/qvkit0
// is. Root opens anything, so the bridge is tried from a thread that has
// given up the capabilities that allow it.
class RefusedNode : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        node = pty.slavePath();
        link = dir.path() / "qvkit0";
        fs::create_symlink(node, link);
        for (const char* name : {"etc", "lib"}) {
            ruleDirs.push_back(dir.path() / name);
            fs::create_directories(ruleDirs.back());
        }
        host.now = [this] { return now; };
        host.udevRuleDirs = ruleDirs;
        if (::geteuid() == 0) {
            const group* dialout = ::getgrnam("dialout");
            ASSERT_NE(dialout, nullptr);
            ASSERT_EQ(::chown(node.c_str(), 0, dialout->gr_gid), 0);
            groupName = "dialout";
        }
        refuse();
        ASSERT_EQ(openErrnoWithoutOverride(), EACCES);
    }

    // Owner bits off: the owner (root or the test's user) is refused, the
    // node's group would not be.
    void refuse() { ASSERT_EQ(::chmod(node.c_str(), 0060), 0); }
    void allow() { ASSERT_EQ(::chmod(node.c_str(), 0660), 0); }

    template <typename Body>
    static void withoutFileAccessOverride(Body&& body) {
        std::thread([&] {
            // capset changes the calling thread only, not the test process.
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct caps[2] = {};
            if (::syscall(SYS_capget, &header, caps) == 0) {
                caps[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
                ::syscall(SYS_capset, &header, caps);
            }
            body();
        }).join();
    }

    int openErrnoWithoutOverride() const {
        int error = 0;
        withoutFileAccessOverride([&] {
            const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY);
            error = fd < 0 ? errno : 0;
            if (fd >= 0) ::close(fd);
        });
        return error;
    }

    FtStatus openRefused(SerialBridge& bridge) {
        FtStatus status = FT_OTHER_ERROR;
        withoutFileAccessOverride([&] { status = bridge.openEx(kDeviceDescription); });
        return status;
    }

    PtyPair pty;
    TempDir dir;
    std::string node;
    fs::path link;
    std::vector<fs::path> ruleDirs;
    std::string groupName;  // set when the fixture could give the node a group
    std::chrono::steady_clock::time_point now{};
    SerialHost host;
};

TEST_F(RefusedNode, IsSilentForASecondThenSaysWhatToDo) {
    SerialBridge bridge(link.string(), "/sys", "/dev", host);
    const auto start = now;
    struct Step {
        std::chrono::milliseconds at;
        FtStatus status;
    };
    // Right after a plug-in udev may not have applied its rule yet.
    const Step steps[] = {
        {0ms, FT_DEVICE_NOT_FOUND},
        {999ms, FT_DEVICE_NOT_FOUND},
        {1000ms, FT_DEVICE_NOT_OPENED},
        {60s, FT_DEVICE_NOT_OPENED},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at.count());
        now = start + step.at;
        EXPECT_EQ(openRefused(bridge), step.status);
        EXPECT_FALSE(bridge.isOpen());
        const std::string text = bridge.lastErrorText();
        if (step.status == FT_DEVICE_NOT_FOUND) {
            EXPECT_EQ(text, "");
            continue;
        }
        EXPECT_NE(text.find("cannot open " + link.string() + ": permission denied."), std::string::npos) << text;
        EXPECT_NE(text.find(node + " is c---rw---- "), std::string::npos) << text;  // the real node
        if (!groupName.empty()) {
            EXPECT_NE(text.find(" root:" + groupName + "."), std::string::npos) << text;
            EXPECT_NE(text.find("the " + groupName + " group"), std::string::npos) << text;
        }
        EXPECT_EQ(text.find("packaging/"), std::string::npos) << text;
    }

    // Once it opens, a later refusal is a fresh plug-in again.
    allow();
    ASSERT_EQ(openRefused(bridge), FT_OK);
    ASSERT_EQ(bridge.close(), FT_OK);
    refuse();
    EXPECT_EQ(openRefused(bridge), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(bridge.lastErrorText(), "");
}

TEST_F(RefusedNode, NamesTheInstalledRuleOrHowToInstallIt) {
    struct Case {
        std::string installAs;  // in the second rules folder; empty: none
        std::string advice;
    };
    const Case cases[] = {
        {"", "install Voltaris' udev rule 70-qvkit.rules in /etc/udev/rules.d, then plug the kit in again"},
        {"99-qvkit.rules", "unplug the kit and plug it in again: the udev rule 99-qvkit.rules is installed in " +
                               ruleDirs[1].string() + " but was not applied to it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installAs);
        if (!c.installAs.empty()) {
            writeFile(ruleDirs[1] / c.installAs, "# rule\n");
        }
        SerialBridge bridge(link.string(), "/sys", "/dev", host);
        EXPECT_EQ(openRefused(bridge), FT_DEVICE_NOT_FOUND);
        now += SerialBridge::kPermissionGrace;
        EXPECT_EQ(openRefused(bridge), FT_DEVICE_NOT_OPENED);
        const std::string text = bridge.lastErrorText();
        EXPECT_NE(text.find(c.advice), std::string::npos) << text;
    }
}

// A sysfs tree as the kernel lays it out for USB serial adapters: each USB
// device linked from bus/usb/devices, its tty below its first interface, and
// the tty's `device` link pointing there; the root hub above is a USB device
// with a product string too.
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        const fs::path usb = root() / "devices" / "pci0000:00" / "usb1";
        writeFile(usb / "idVendor", "1d6b\n");
        writeFile(usb / "product", "xHCI Host Controller\n");
        linkDevice(usb);
        addTty("ttyUSB7", usb / "1-1", "ZOR Development System");
        addTty("ttyACM0", usb / "1-3", "ZOR Development System");
        addTty("ttyUSB3", usb / "1-2", "Other Adapter");
        addTty("ttyUSB9", usb / "1-4", "");  // no product of its own
        fs::create_directories(root() / "devices" / "platform" / "serial8250" / "ttyS0");
        fs::create_directories(root() / "class" / "tty" / "ttyS0");
        fs::create_directory_symlink("../../../devices/platform/serial8250/ttyS0",
                                     root() / "class" / "tty" / "ttyS0" / "device");
        fs::create_directories(root() / "class" / "tty" / "tty0");  // virtual console: no device
        fs::create_directories(dev());
    }

    void linkDevice(const fs::path& usbDevice) {
        const fs::path devices = root() / "bus" / "usb" / "devices";
        fs::create_directories(devices);
        fs::create_directory_symlink(fs::relative(usbDevice, devices), devices / usbDevice.filename());
    }

    void addTty(const std::string& name, const fs::path& usbDevice, const std::string& product) {
        writeFile(usbDevice / "idVendor", "0403\n");
        linkDevice(usbDevice);
        if (!product.empty()) {
            writeFile(usbDevice / "product", product + "\n");
        }
        const fs::path port = usbDevice / (usbDevice.filename().string() + ":1.0") / name;
        writeFile(port / "latency_timer", "16\n");
        const fs::path classDir = root() / "class" / "tty" / name;
        fs::create_directories(classDir);
        fs::create_directory_symlink(fs::relative(port, classDir), classDir / "device");
    }

    fs::path root() const { return dir.path() / "sys"; }
    fs::path dev() const { return dir.path() / "dev"; }

    TempDir dir;
};

TEST_F(FakeSysfs, FindsTtysByExactProductString) {
    EXPECT_EQ(SerialBridge::findTtysByProduct(root(), kDeviceDescription),
              (std::vector<std::string>{"ttyACM0", "ttyUSB7"}));
    EXPECT_EQ(SerialBridge::findTtysByProduct(root(), "Other Adapter"), (std::vector<std::string>{"ttyUSB3"}));
    EXPECT_TRUE(SerialBridge::findTtysByProduct(root(), "ZOR Development").empty());
    // ttyUSB9's nearest product is the root hub's: it is not that device.
    EXPECT_EQ(SerialBridge::findTtysByProduct(root(), "xHCI Host Controller"), std::vector<std::string>{});
    EXPECT_TRUE(SerialBridge::findTtysByProduct(dir.path() / "nowhere", kDeviceDescription).empty());
    // Two kits told apart by their USB serial numbers.
    writeFile(root() / "devices/pci0000:00/usb1/1-1/serial", "FT5ABC12\n");
    writeFile(root() / "devices/pci0000:00/usb1/1-3/serial", "FT5XYZ99\n");
    EXPECT_EQ(SerialBridge::findTtysByProduct(root(), kDeviceDescription, "FT5XYZ99"),
              std::vector<std::string>{"ttyACM0"});
    EXPECT_EQ(SerialBridge::findTtysByProduct(root(), kDeviceDescription, "FT5ABC12"),
              std::vector<std::string>{"ttyUSB7"});
    EXPECT_TRUE(SerialBridge::findTtysByProduct(root(), kDeviceDescription, "FT0NONE").empty());
}

// A kit a killed libftdi run left with no driver has no tty: it is handed
// back to ftdi_sio, once per plug-in, and its tty is used once it is there.
TEST_F(FakeSysfs, AKitLeftWithoutItsDriverIsHandedBackToIt) {
    const fs::path kitDir = root() / "devices/pci0000:00/usb1/1-5";
    writeFile(kitDir / "idVendor", "0403\n");
    writeFile(kitDir / "product", std::string(kDeviceDescription) + "\n");
    writeFile(kitDir / "busnum", "1\n");
    writeFile(kitDir / "devnum", "9\n");
    fs::create_directories(kitDir / "1-5:1.0");
    linkDevice(kitDir);
    fs::remove_all(root() / "devices/pci0000:00/usb1/1-1");  // the other kits, with ttys, are gone
    fs::remove_all(root() / "devices/pci0000:00/usb1/1-3");

    std::vector<std::pair<int, int>> attached;
    SerialHost host;
    host.attachKernelDriver = [&](std::uint8_t bus, std::uint8_t address) {
        attached.emplace_back(bus, address);
        return 0;
    };
    SerialBridge bridge({}, root(), dev(), host);
    EXPECT_EQ(bridge.openEx(kDeviceDescription), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(bridge.openEx(kDeviceDescription), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(attached, (std::vector<std::pair<int, int>>{{1, 9}}));

    // A program holds it through libusb: left alone.
    fs::create_directories(root() / "bus/usb/drivers/usbfs");
    fs::create_directory_symlink(root() / "bus/usb/drivers/usbfs", kitDir / "1-5:1.0/driver");
    writeFile(kitDir / "devnum", "10\n");
    EXPECT_EQ(bridge.openEx(kDeviceDescription), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(attached.size(), 1u);
}

TEST_F(FakeSysfs, OpensTheFirstMatchThatIsThere) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    // ttyACM0 matches first but has no node; ttyUSB7 is the pty.
    fs::create_symlink(pty.slavePath(), dev() / "ttyUSB7");

    SerialBridge bridge({}, root(), dev());
    EXPECT_EQ(bridge.openEx("Other Adapter"), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(bridge.openEx("No Such Kit"), FT_DEVICE_NOT_FOUND);
    ASSERT_EQ(bridge.openEx(kDeviceDescription), FT_OK);
    EXPECT_EQ(bridge.describe(), "serial " + (dev() / "ttyUSB7").string() + ", reader " + bridge.readerScheduling());

    EXPECT_EQ(bridge.latencyTimerMs(), 16);  // as the tree was made
    EXPECT_EQ(bridge.setLatencyTimer(2), FT_OK);
    std::ifstream latency(root() / "devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB7/latency_timer");
    std::string value;
    std::getline(latency, value);
    EXPECT_EQ(value, "2");
    EXPECT_EQ(bridge.latencyTimerMs(), 2);
    EXPECT_EQ(bridge.close(), FT_OK);

    // The udev rule set it before we came: left as it is, not written again.
    const fs::path file = root() / "devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB7/latency_timer";
    const timespec old[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    ASSERT_EQ(bridge.openEx(kDeviceDescription), FT_OK);
    EXPECT_EQ(bridge.setLatencyTimer(2), FT_OK);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 946684800);
    EXPECT_EQ(bridge.latencyTimerMs(), 2);

    const std::uint8_t frame[] = {0x22, 0x44, 0x66, 0x88};
    std::uint32_t written = 0;
    ASSERT_EQ(bridge.write(frame, sizeof frame, written), FT_OK);
    EXPECT_EQ(pty.receive(4, 1s), std::vector<std::uint8_t>(frame, frame + 4));
}

// The receive thread reads, a sender writes and the connection manager
// closes, all at once; must end cleanly (and stay quiet under TSan).
TEST_F(SerialOnPty, ConcurrentReadWriteAndCloseStaySafe) {
    SerialBridge bridge(pty.slavePath());
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(bridge.openEx(kDeviceDescription), FT_OK);
        std::atomic<bool> stop{false};
        std::atomic<int> invalidAfterClose{0};
        auto reader = std::jthread([&] {
            std::uint8_t buf[512];
            while (!stop) {
                std::uint32_t queued = 0;
                std::uint32_t got = 0;
                bridge.getQueueStatus(queued);
                if (bridge.read(buf, sizeof buf, got) == FT_INVALID_HANDLE) {
                    ++invalidAfterClose;
                }
            }
        });
        auto writer = std::jthread([&] {
            const std::uint8_t frame[32] = {0x22, 0x44, 0x66, 0x88};
            while (!stop) {
                std::uint32_t written = 0;
                bridge.write(frame, sizeof frame, written);
            }
        });
        auto board = std::jthread([&] {
            const std::vector<std::uint8_t> answer(64, 0xAA);
            while (!stop) {
                pty.receive(4096, 1ms);
                pty.send(answer);
            }
        });
        std::this_thread::sleep_for(30ms);
        auto closer = std::jthread([&] { EXPECT_EQ(bridge.close(), FT_OK); });
        closer.join();
        // Let the reader run into the closed bridge before stopping it.
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (invalidAfterClose == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        stop = true;
        reader.join();
        writer.join();
        board.join();
        EXPECT_GT(invalidAfterClose.load(), 0);
        EXPECT_FALSE(bridge.isOpen());
    }
}

}  // namespace
}  // namespace voltaris
