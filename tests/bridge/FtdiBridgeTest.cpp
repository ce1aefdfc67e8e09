/*
 * Drives FtdiBridge through FakeFtdi, an FtdiApi whose open results, bulk IN transfers, presence
 * polls and writes a test scripts and whose calls it records. A per-test directory plays sysfs,
 * /dev and the udev rule paths. Opening searches sysfs or the fake's device list for the kit,
 * after which the bridge's reader thread keeps bulk IN requests queued. The fake hands those
 * requests back one at a time from its script, and tests wait on the fake's mutex and condition
 * variable to know when the reader has dealt with them. The fixture's clock is moved by hand to
 * pass the quiet periods before some refusals are reported.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include "link/usb_bridge/FtdiApi.h"
#include "link/usb_bridge/FtdiBridge.h"

namespace voltaris {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The fake's maximum packet size. Each 64-byte packet starts with two status bytes, leaving 62 for
// data.
constexpr int kPacket = 64;

// Bus in the high byte and device number in the low byte: key(1, 7) is 263, the kit's key.
unsigned key(int bus, int address) { return static_cast<unsigned>(bus) << 8 | static_cast<unsigned>(address); }

// One USB packet as the chip sends it: modem status, line status, data.
Bytes packet(const Bytes& data, std::uint8_t lineStatus = 0x60) {
    // Filled by index: inserting into a two-byte vector trips a GCC 12 -O3
    // false positive (-Warray-bounds) for empty data.
    Bytes p(2 + data.size());
    // 0x01 and 0x60 are also the bytes the fake answers with when nothing is scripted. Tests pass
    // 0x62 as the line status of an overrun.
    p[0] = 0x01;
    p[1] = lineStatus;
    for (std::size_t i = 0; i < data.size(); ++i) p[2 + i] = data[i];
    return p;
}

// n bytes counting up from `from`, wrapping past 255.
Bytes counting(std::uint8_t from, std::size_t n) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), from);
    return b;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The chip and libftdi as the bridge sees them. Bulk IN requests come back
// as a script says, in the order they were queued; with nothing scripted the
// chip answers status bytes only, as a real one does each time its latency
// timer runs out.
class FakeFtdi final : public FtdiApi {
public:
    // One scripted answer to a bulk IN request: its result code and the bytes copied into that
    // request's buffer.
    struct Transfer {
        int rc = 0;
        Bytes bytes;
        bool hold = false;  // blocks until release()
    };

    // Set up by the test, before or while the bridge runs.
    std::map<unsigned, int> openResults;  // missing: not found
    std::vector<int> leavesOpen;          // open results after which the device is still open
    // Returned by findAll(), the list the bridge walks when sysfs shows no kit.
    std::vector<FtdiUsbDevice> devices;
    // What getLatencyTimer() reports, whatever setLatencyTimer() asked for.
    std::uint8_t latencyInForce = 16;
    std::deque<int> pollResults;  // one per presence check; 0 when none left
    int writeResult = 0;
    std::optional<int> writeMoves;  // bytes a write moves; all when unset

    // Seen by the test.
    std::vector<unsigned> opened;
    std::optional<std::pair<bool, bool>> dtrRts;
    std::vector<std::pair<bool, bool>> purges;
    int baud = 0;
    Bytes writes;
    // Counts opens that left a device open; close() sets it back to 0.
    int openHandles = 0;
    int latencySets = 0;
    // The timeout of the last presence poll.
    unsigned pollTimeoutMs = 0;
    // Number and length of the read requests from the last startReads().
    int requestCount = 0;
    int requestLength = 0;
    // Every submitRead() so far; waitUntilScriptDone() waits for this to grow.
    int submits = 0;
    // True while waitReads() is blocked on a held transfer.
    bool holding = false;

    // Appends transfers to the script and wakes a waitReads() that is waiting for one.
    void script(std::vector<Transfer> transfers) {
        std::lock_guard lock(mutex);
        transfers_.insert(transfers_.end(), transfers.begin(), transfers.end());
        cv.notify_all();
    }
    template <typename Pred>
    void waitUntil(Pred pred) {
        std::unique_lock lock(mutex);
        cv.wait(lock, pred);
    }
    // Returns once every scripted request has been handed back and dealt
    // with (the bridge queues a request again after taking its bytes).
    void waitUntilScriptDone() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return transfers_.empty() && !holding; });
        // submits is read here, once the script is used up, so only a request submitted after the
        // last transfer counts.
        const int before = submits;
        cv.wait(lock, [&] { return submits > before; });
    }
    int queuedRequests() {
        std::lock_guard lock(mutex);
        return static_cast<int>(submitted_.size());
    }
    void release() {
        std::lock_guard lock(mutex);
        released_ = true;
        cv.notify_all();
    }

    int openBusAddr(std::uint8_t bus, std::uint8_t address, bool) override {
        std::lock_guard lock(mutex);
        opened.push_back(key(bus, address));
        const auto it = openResults.find(key(bus, address));
        // Keys missing from openResults are not found.
        const int rc = it != openResults.end() ? it->second : ftdi_open::kNotFound;
        // A handle is counted on success and on codes listed in leavesOpen;
        // AFailedOpenLeavesNoDeviceOpen expects the bridge's close() to bring it back to 0.
        if (rc == 0 || std::find(leavesOpen.begin(), leavesOpen.end(), rc) != leavesOpen.end()) ++openHandles;
        return rc;
    }
    std::vector<FtdiUsbDevice> findAll() override { return devices; }
    void close() override {
        std::lock_guard lock(mutex);
        openHandles = 0;
    }
    // Fixed text, so a refusal with an unknown code can be seen to quote it.
    std::string errorString() const override { return "set baudrate failed"; }
    // Reattaching the kernel driver always reports busy here.
    int attachKernelDriver(std::uint8_t, std::uint8_t) override { return usb_error::kBusy; }
    void setControlTimeout(unsigned) override {}
    int clearHalt() override { return 0; }

    int setBaudRate(int rate) override {
        std::lock_guard lock(mutex);
        baud = rate;
        return 0;
    }
    int setLineProperty(int, int, int) override { return 0; }
    int setFlowControl(FtdiFlow, std::uint8_t, std::uint8_t) override { return 0; }
    int setDtrRts(bool dtr, bool rts) override {
        std::lock_guard lock(mutex);
        dtrRts = {dtr, rts};
        return 0;
    }
    int setLatencyTimer(std::uint8_t) override {
        std::lock_guard lock(mutex);
        ++latencySets;
        return 0;
    }
    int getLatencyTimer(std::uint8_t& ms) override {
        std::lock_guard lock(mutex);
        ms = latencyInForce;
        return 0;
    }
    int purge(bool rx, bool tx) override {
        std::lock_guard lock(mutex);
        purges.emplace_back(rx, tx);
        return 0;
    }
    int pollModemStatus(std::uint16_t& status, unsigned timeoutMs) override {
        std::lock_guard lock(mutex);
        // The modem status is always the same; only the return code is scripted.
        status = 0x6001;
        pollTimeoutMs = timeoutMs;
        if (pollResults.empty()) return 0;
        const int rc = pollResults.front();
        pollResults.pop_front();
        return rc;
    }

    // Gives each request slot its own buffer of the asked length and forgets requests queued
    // earlier.
    int startReads(int count, int length, unsigned) override {
        std::lock_guard lock(mutex);
        slots_.assign(static_cast<std::size_t>(count), Bytes(static_cast<std::size_t>(length)));
        submitted_.clear();
        requestCount = count;
        requestLength = length;
        return 0;
    }
    int submitRead(int slot) override {
        std::lock_guard lock(mutex);
        submitted_.push_back(slot);
        ++submits;
        cv.notify_all();
        return 0;
    }
    int waitReads(unsigned, std::vector<FtdiReadDone>& done) override {
        std::unique_lock lock(mutex);
        // Waits at most 1 ms for a script, so an unscripted request is answered quickly with
        // status bytes only.
        cv.wait_for(lock, 1ms, [&] { return !transfers_.empty(); });
        // With no request queued there is nothing to complete.
        if (submitted_.empty()) return 0;
        const int slot = submitted_.front();
        submitted_.pop_front();
        Bytes& buffer = slots_[static_cast<std::size_t>(slot)];
        // The status-only answer is written into the request's own buffer, two bytes long.
        if (transfers_.empty()) {
            buffer[0] = 0x01;
            buffer[1] = 0x60;
            done.push_back({slot, 0, {buffer.data(), 2}});
            return 0;
        }
        Transfer t = transfers_.front();
        transfers_.pop_front();
        // A held transfer blocks here, and cv.wait releases the fake's mutex, so the bridge's
        // other calls into the fake can proceed until release().
        if (t.hold) {
            holding = true;
            cv.notify_all();
            cv.wait(lock, [&] { return released_; });
            released_ = false;
            holding = false;
            cv.notify_all();
        }
        // Scripted bytes beyond the request length are cut off.
        const std::size_t n = std::min(t.bytes.size(), buffer.size());
        std::copy_n(t.bytes.begin(), n, buffer.begin());
        done.push_back({slot, t.rc, {buffer.data(), n}});
        return 0;
    }
    // Drops the queued requests; waitReads() then completes nothing.
    void stopReads(unsigned) override {
        std::lock_guard lock(mutex);
        submitted_.clear();
    }
    int bulkOut(const std::uint8_t* data, int length, int& transferred, unsigned) override {
        std::lock_guard lock(mutex);
        // transferred is the scripted count, and only that many bytes are recorded.
        transferred = writeMoves.value_or(length);
        writes.insert(writes.end(), data, data + transferred);
        return writeResult;
    }
    int maxPacketSize() const override { return kPacket; }

    // Public so tests can lock it while reading fields that are written under it.
    std::mutex mutex;
    std::condition_variable cv;

private:
    std::deque<Transfer> transfers_;
    std::vector<Bytes> slots_;
    std::deque<int> submitted_;  // queued requests, oldest first
    bool released_ = false;
};

class FtdiFake : public ::testing::Test {
protected:
    FtdiFake() {
        // One directory per pid and test name, emptied before and after each test, so tests and
        // runs do not share files.
        root_ =
            std::filesystem::temp_directory_path() / ("voltaris-ftdi-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~FtdiFake() override { std::filesystem::remove_all(root_); }

    // A fresh bridge over a fresh fake; chip() is the fake of the last one made.
    std::unique_ptr<FtdiBridge> makeBridge(const std::string& serialNumber = {}) {
        auto fake = std::make_unique<FakeFtdi>();
        // chip_ points into the fake the bridge now owns, so it is valid only while that bridge
        // lives.
        chip_ = fake.get();
        // The host roots paths at root_ and reads the time from now_, which tests advance by hand.
        FtdiHost host{root_, [this] { return now_; }, serialNumber};
        return std::make_unique<FtdiBridge>(std::move(fake), FtdiBridge::KernelDriver::Detach, host);
    }
    FakeFtdi& chip() { return *chip_; }

    void addUsbDevice(const std::string& name, const std::string& vendor, const std::string& product, int bus,
                      int address) {
        const auto dir = root_ / "sys/bus/usb/devices" / name;
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "idVendor") << vendor << "\n";
        std::ofstream(dir / "product") << product << "\n";
        std::ofstream(dir / "busnum") << bus << "\n";
        std::ofstream(dir / "devnum") << address << "\n";
    }
    // The mode is set by chmod after writing, so the umask does not change it.
    void addFile(const std::string& path, mode_t mode = 0644) {
        std::filesystem::create_directories((root_ / path).parent_path());
        std::ofstream(root_ / path) << "x";
        ::chmod((root_ / path).c_str(), mode);
    }

    // The kit on bus 1 as device 7, opened; the reader runs.
    std::unique_ptr<FtdiBridge> openKit() {
        addUsbDevice("1-2", "0403", kDeviceDescription, 1, 7);
        auto bridge = makeBridge();
        // Set after makeBridge(), since chip() is the fake of the last bridge made.
        chip().openResults[key(1, 7)] = 0;
        EXPECT_EQ(bridge->openEx(kDeviceDescription), FT_OK);
        return bridge;
    }

    // Reads exactly what getQueueStatus() reports as queued.
    static Bytes drain(FtdiBridge& bridge) {
        std::uint32_t queued = 0;
        EXPECT_EQ(bridge.getQueueStatus(queued), FT_OK);
        Bytes out(queued);
        std::uint32_t got = 0;
        EXPECT_EQ(bridge.read(out.data(), queued, got), FT_OK);
        out.resize(got);
        return out;
    }

    std::filesystem::path root_;
    std::chrono::steady_clock::time_point now_{};

private:
    FakeFtdi* chip_ = nullptr;
};

using FtdiOpen = FtdiFake;
using FtdiRead = FtdiFake;
using FtdiWrite = FtdiFake;
using FtdiThreads = FtdiFake;

TEST_F(FtdiOpen, FindsTheKitAmongOtherFtdiDevicesAndTouchesNoneOfThem) {
    for (const bool viaSysfs : {true, false}) {
        SCOPED_TRACE(viaSysfs ? "sysfs" : "libusb walk");
        // Sysfs is emptied on each pass, so the second pass finds the kit only through the fake's
        // device list.
        std::filesystem::remove_all(root_ / "sys");
        if (viaSysfs) {
            addUsbDevice("1-1", "0403", "FT232R USB UART", 1, 5);
            addUsbDevice("1-1:1.0", "", "", 0, 0);  // an interface
            addUsbDevice("1-3", "046d", "USB Receiver", 1, 9);
            addUsbDevice("1-2", "0403", kDeviceDescription, 1, 7);
        }
        auto bridge = makeBridge();
        // Another user's adapter that cannot even be read comes first.
        chip().devices = {{1, 3, ftdi_open::kCannotOpen, "", ""},
                          {1, 5, 0, "FT232R USB UART", "A1"},
                          {1, 7, 0, kDeviceDescription, ""}};
        chip().openResults = {{key(1, 3), ftdi_open::kCannotOpen}, {key(1, 5), 0}, {key(1, 7), 0}};

        ASSERT_EQ(bridge->openEx(kDeviceDescription), FT_OK);
        // Only the kit is opened: neither the unreadable adapter at 1.3 nor the other FTDI device
        // at 1.5 is tried.
        EXPECT_EQ(chip().opened, std::vector<unsigned>{key(1, 7)});
        // DTR and RTS are both set on open.
        EXPECT_EQ(chip().dtrRts, std::make_pair(true, true));
        EXPECT_TRUE(bridge->describe().starts_with(std::string("ftdi ") + kDeviceDescription + ", reader "))
            << bridge->describe();
        EXPECT_EQ(bridge->lastErrorText(), "");
    }
}

TEST_F(FtdiOpen, SerialNumberChoosesAmongKits) {
    for (const bool viaSysfs : {true, false}) {
        SCOPED_TRACE(viaSysfs ? "sysfs" : "libusb walk");
        std::filesystem::remove_all(root_ / "sys");
        if (viaSysfs) {
            addUsbDevice("1-2", "0403", kDeviceDescription, 1, 7);
            addUsbDevice("1-3", "0403", kDeviceDescription, 1, 8);
            std::ofstream(root_ / "sys/bus/usb/devices/1-2/serial") << "FT5ABC12\n";
            std::ofstream(root_ / "sys/bus/usb/devices/1-3/serial") << "FT5XYZ99\n";
        }
        auto bridge = makeBridge("FT5XYZ99");
        chip().devices = {{1, 7, 0, kDeviceDescription, "FT5ABC12"}, {1, 8, 0, kDeviceDescription, "FT5XYZ99"}};
        chip().openResults = {{key(1, 7), 0}, {key(1, 8), 0}};
        ASSERT_EQ(bridge->openEx(kDeviceDescription), FT_OK);
        // Only the kit with the asked serial number, device 8, is opened.
        EXPECT_EQ(chip().opened, std::vector<unsigned>{key(1, 8)});
    }
}

TEST_F(FtdiOpen, ReportsEachRefusalWithItsReason) {
    addUsbDevice("1-2", "0403", kDeviceDescription, 1, 7);
    // A device node with mode 0640, for the permission text to quote.
    addFile("dev/bus/usb/001/007", 0640);
    struct Case {
        int rc;
        FtStatus first;  // at once
        FtStatus later;  // still so a second and a half later
        std::vector<std::string> mentions;
    };
    // Cannot open and cannot read the device stay silent as not found at first, then turn into not
    // opened with a message after 1.5 s. A claim refusal and an unknown code are reported at once.
    const Case cases[] = {
        {ftdi_open::kNotFound, FT_DEVICE_NOT_FOUND, FT_DEVICE_NOT_FOUND, {}},
        {ftdi_open::kCannotOpen,
         FT_DEVICE_NOT_FOUND,
         FT_DEVICE_NOT_OPENED,
         {"/dev/bus/usb/001/007", "mode 0640", "70-qvkit.rules"}},
        {ftdi_open::kCannotClaim, FT_DEVICE_NOT_OPENED, FT_DEVICE_NOT_OPENED, {"claim", "another program"}},
        {ftdi_open::kCannotReadDevice, FT_DEVICE_NOT_FOUND, FT_DEVICE_NOT_OPENED, {"starting up", "Trying again"}},
        {-7, FT_DEVICE_NOT_OPENED, FT_DEVICE_NOT_OPENED, {"set baudrate failed", "(-7)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rc);
        auto bridge = makeBridge();
        chip().openResults[key(1, 7)] = c.rc;
        EXPECT_EQ(bridge->openEx(kDeviceDescription), c.first);
        if (c.first == FT_DEVICE_NOT_FOUND) {
            EXPECT_EQ(bridge->lastErrorText(), "");
        }
        // Past the quiet period, which PermissionRefusalIsSilentForItsFirstSecond puts between 600
        // and 1200 ms.
        now_ += 1500ms;
        EXPECT_EQ(bridge->openEx(kDeviceDescription), c.later);
        EXPECT_FALSE(bridge->isOpen());
        const std::string text = bridge->lastErrorText();
        EXPECT_EQ(text.empty(), c.mentions.empty()) << text;
        for (const auto& m : c.mentions) EXPECT_NE(text.find(m), std::string::npos) << m << " in: " << text;
    }
}

TEST_F(FtdiOpen, PermissionRefusalIsSilentForItsFirstSecond) {
    addUsbDevice("1-2", "0403", kDeviceDescription, 1, 7);
    auto bridge = makeBridge();
    chip().openResults[key(1, 7)] = ftdi_open::kCannotOpen;

    // Tries at 0, 600 and 1200 ms: silent twice, reported on the third.
    EXPECT_EQ(bridge->openEx(kDeviceDescription), FT_DEVICE_NOT_FOUND);
    now_ += 600ms;
    EXPECT_EQ(bridge->openEx(kDeviceDescription), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(bridge->lastErrorText(), "");
    now_ += 600ms;
    EXPECT_EQ(bridge->openEx(kDeviceDescription), FT_DEVICE_NOT_OPENED);
    EXPECT_NE(bridge->lastErrorText(), "");

    // Plugged in again: a new address, and udev gets its moment again.
    std::filesystem::remove_all(root_ / "sys");
    addUsbDevice("1-2", "0403", kDeviceDescription, 1, 8);
    chip().openResults[key(1, 8)] = ftdi_open::kCannotOpen;
    // A new device number restarts the quiet period, though over a second has passed since the
    // first refusal.
    EXPECT_EQ(bridge->openEx(kDeviceDescription), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(bridge->lastErrorText(), "");

    // udev got there: opens.
    now_ += 300ms;
    chip().openResults[key(1, 8)] = 0;
    EXPECT_EQ(bridge->openEx(kDeviceDescription), FT_OK);
}

TEST_F(FtdiOpen, PermissionTextNamesTheRuleWhereItIsInstalled) {
    addUsbDevice("1-2", "0403", kDeviceDescription, 1, 7);
    addFile("dev/bus/usb/001/007", 0664);
    struct stat st {};
    ASSERT_EQ(::stat((root_ / "dev/bus/usb/001/007").c_str(), &st), 0);
    // The node's group as the text should name it: by name where the system knows one, else by
    // number.
    const group* g = ::getgrgid(st.st_gid);
    const std::string nodeGroup = g != nullptr ? g->gr_name : std::to_string(st.st_gid);

    struct Case {
        std::string installed;  // empty: nowhere
        std::string mentions;
    };
    // The rule file is found under /etc, /run or /usr/lib and by either file name, and is named
    // from / rather than from the test root.
    const Case cases[] = {
        {"", "not installed"},
        {"etc/udev/rules.d/70-qvkit.rules", "installed as /etc/udev/rules.d/70-qvkit.rules"},
        {"run/udev/rules.d/70-qvkit.rules", "installed as /run/udev/rules.d/70-qvkit.rules"},
        {"usr/lib/udev/rules.d/99-qvkit.rules", "installed as /usr/lib/udev/rules.d/99-qvkit.rules"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installed);
        // Clears any rule file left by the previous case.
        for (const char* dir : {"etc", "run", "usr"}) std::filesystem::remove_all(root_ / dir);
        if (!c.installed.empty()) addFile(c.installed);
        auto bridge = makeBridge();
        chip().openResults[key(1, 7)] = ftdi_open::kCannotOpen;
        // The first open only starts the quiet period; the refusal is reported 2 s later.
        bridge->openEx(kDeviceDescription);
        now_ += 2s;
        EXPECT_EQ(bridge->openEx(kDeviceDescription), FT_DEVICE_NOT_OPENED);
        const std::string text = bridge->lastErrorText();
        for (const std::string& m :
             {c.mentions, std::string("/dev/bus/usb/001/007 (group ") + nodeGroup + ", mode 0664)",
              std::string("plug it in again")}) {
            EXPECT_NE(text.find(m), std::string::npos) << m << " in: " << text;
        }
        EXPECT_EQ(text.find("packaging/"), std::string::npos) << text;
        // Neither packaging/ nor the test root may appear in the text.
        EXPECT_EQ(text.find(root_.string()), std::string::npos) << text;
    }
}

TEST_F(FtdiOpen, LatencyIsWhatTheChipReportsWhileOpen) {
    auto bridge = openKit();
    // Right after open, the bridge reports the chip's 16 ms.
    EXPECT_EQ(bridge->latencyTimerMs(), 16);
    chip().latencyInForce = 3;  // the chip took something else than asked
    EXPECT_EQ(bridge->setLatencyTimer(2), FT_OK);
    EXPECT_EQ(bridge->latencyTimerMs(), 3);
    // Asking for 2 while the chip reports 3 sends one set, then reports 3, the value in force.
    EXPECT_EQ(chip().latencySets, 1);
    chip().latencyInForce = 2;  // already so: not set again
    EXPECT_EQ(bridge->setLatencyTimer(2), FT_OK);
    EXPECT_EQ(chip().latencySets, 1);
    EXPECT_EQ(bridge->latencyTimerMs(), 2);
    EXPECT_EQ(bridge->close(), FT_OK);
    EXPECT_EQ(bridge->latencyTimerMs(), std::nullopt);
}

TEST_F(FtdiRead, TransfersBecomeQueuedBytesWithoutStatusBytes) {
    using T = FakeFtdi::Transfer;
    struct Case {
        const char* name;
        std::vector<T> transfers;
        Bytes queued;
        // Compared whole: the timeout case raises the second field and the overrun cases the
        // third. An overrun flag carried by status-only packets counts once, with the next data.
        BridgeCounters counters;
    };
    // 62 + 62 + 6 data bytes come from one transfer of three packets, then 3 from the next. That
    // gives bytes 0 to 132, with every packet's two status bytes stripped.
    const Case cases[] = {
        {"packets of one transfer, then the next",
         {{0, packet(counting(0, kPacket - 2)) + packet(counting(62, kPacket - 2)) + packet(counting(124, 6))},
          {0, packet(counting(130, 3))}},
         counting(0, 133),
         {}},
        {"status bytes only", {{0, packet({})}, {0, packet({})}}, {}, {}},
        {"timeout after partial data",
         {{usb_error::kTimeout, packet({0xA1, 0xA2, 0xA3})}, {0, packet({0xA4})}},
         {0xA1, 0xA2, 0xA3, 0xA4},
         {0, 1, 0}},
        {"overrun flagged", {{0, packet({0xB1}, 0x62)}, {0, packet({0xB2})}}, {0xB1, 0xB2}, {0, 0, 1}},
        {"overrun flag held by status-only packets, counted once with data",
         {{0, packet({}, 0x62)}, {0, packet({}, 0x62)}, {0, packet({0xB1}, 0x62)}},
         {0xB1},
         {0, 0, 1}},
        {"interrupted", {{usb_error::kInterrupted, {}}, {0, packet({0xC1})}}, {0xC1}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bridge = openKit();
        chip().script(c.transfers);
        chip().waitUntilScriptDone();
        EXPECT_EQ(drain(*bridge), c.queued);
        EXPECT_EQ(bridge->counters(), c.counters);
        // None of these cases ends the connection.
        EXPECT_EQ(bridge->getDeviceInfo(), FT_OK);
    }
}

TEST_F(FtdiRead, SeveralSmallRequestsStayQueuedWhateverTransferSizeIsAsked) {
    auto bridge = openKit();
    ASSERT_EQ(bridge->setUsbParameters(65536, 65536), FT_OK);
    ASSERT_EQ(bridge->setTimeouts(100, 100), FT_OK);
    chip().script({{0, packet(counting(0, kPacket - 2)) + packet({0xFF})}});
    chip().waitUntilScriptDone();
    // The request fields are written under the fake's mutex, so they are read under it too.
    std::lock_guard lock(chip().mutex);
    // 64 requests of 512 bytes each, whatever the 65536 asked above.
    EXPECT_EQ(chip().requestLength, 512);
    EXPECT_EQ(chip().requestCount, 64);
}

TEST_F(FtdiRead, BusErrorsAreRetriedAndOnlyLastingOnesMeanGone) {
    struct Case {
        int rc;
        int times;  // in a row, then a good request
        bool gone;
    };
    // kIo is retried kBusErrorRetries times in a row, and one more means gone. kNoDevice means
    // gone at once. kPipe is cleared and asked again once, and a second kPipe in a row means gone.
    const Case cases[] = {
        {usb_error::kIo, FtdiBridge::kBusErrorRetries, false},
        {usb_error::kIo, FtdiBridge::kBusErrorRetries + 1, true},
        {usb_error::kNoDevice, 1, true},
        {usb_error::kPipe, 1, false},  // cleared once, asked again
        {usb_error::kPipe, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rc << " x" << c.times);
        auto bridge = openKit();
        std::vector<FakeFtdi::Transfer> script(static_cast<std::size_t>(c.times), {c.rc, packet({0x01})});
        script.push_back({0, packet({0x02})});
        chip().script(script);
        if (!c.gone) {
            chip().waitUntilScriptDone();
            // Bytes of the retried transfers are kept: one 0x01 per failed transfer, then 0x02.
            EXPECT_EQ(drain(*bridge), Bytes(static_cast<std::size_t>(c.times), 0x01) + Bytes{0x02});
            EXPECT_EQ(bridge->getDeviceInfo(), FT_OK);
            continue;
        }
        // Spins until the reader has given up and getQueueStatus() stops answering FT_OK.
        std::uint32_t queued = 0;
        while (bridge->getQueueStatus(queued) == FT_OK) std::this_thread::yield();
        EXPECT_EQ(bridge->getDeviceInfo(), FT_IO_ERROR);  // though the fake would still answer a poll
        std::uint8_t b = 0;
        std::uint32_t n = 0;
        EXPECT_EQ(bridge->write(&b, 1, n), FT_IO_ERROR);
        EXPECT_EQ(bridge->purge(FT_PURGE_RX), FT_OK);  // done here: no reader is left to wait for
        EXPECT_EQ(bridge->close(), FT_OK);
    }
}

TEST_F(FtdiOpen, PresenceCheckIsShortAndOnlyAnUnplugEndsIt) {
    struct Case {
        const char* name;
        std::vector<int> polls;
        bool removeFromSysfs;
        FtStatus last;
    };
    const int io = usb_error::kIo;
    // Scripted polls are used one per check. Timeouts never end the connection, and bus errors end
    // it only on the fourth in a row. No device ends it at once, and a kit gone from sysfs ends it
    // whatever the poll says.
    const Case cases[] = {
        {"timeouts on a busy bus", {usb_error::kTimeout, usb_error::kTimeout, usb_error::kTimeout, 0}, false, FT_OK},
        {"a bus glitch", {io, io, io, 0}, false, FT_OK},
        {"a lasting bus error", {io, io, io, io}, false, FT_IO_ERROR},
        {"no device", {usb_error::kNoDevice}, false, FT_IO_ERROR},
        {"gone from sysfs", {0}, true, FT_IO_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bridge = openKit();
        chip().pollResults.assign(c.polls.begin(), c.polls.end());
        if (c.removeFromSysfs) std::filesystem::remove_all(root_ / "sys/bus/usb/devices/1-2");
        FtStatus last = FT_OK;
        for (std::size_t i = 0; i < c.polls.size(); ++i) {
            last = bridge->getDeviceInfo();
            // Every check before the last must pass.
            if (i + 1 < c.polls.size()) {
                EXPECT_EQ(last, FT_OK) << "check " << i;
            }
        }
        EXPECT_EQ(last, c.last);
        // No poll is given more than 50 ms.
        EXPECT_LE(chip().pollTimeoutMs, 50u);
    }
}

TEST_F(FtdiOpen, AFailedOpenLeavesNoDeviceOpen) {
    addUsbDevice("1-2", "0403", kDeviceDescription, 1, 7);
    // Codes after which the fake counts the device as still open; after the failed open the handle
    // count must be back to 0.
    for (const int rc : {-9, -10, -12}) {
        SCOPED_TRACE(rc);
        auto bridge = makeBridge();
        chip().openResults[key(1, 7)] = rc;
        chip().leavesOpen = {rc};
        EXPECT_NE(bridge->openEx(kDeviceDescription), FT_OK);
        EXPECT_EQ(chip().openHandles, 0);
    }
}

TEST_F(FtdiWrite, FailuresAreIoErrorsAndOnlyAnUnplugMeansGone) {
    struct Case {
        const char* name;
        int rc;
        std::optional<int> moves;
        FtStatus status;
        std::uint32_t written;
        FtStatus deviceInfoAfter;
    };
    // The written count is what actually moved, and a short write is an error even without an
    // error code. Only kNoDevice fails the next presence check.
    const Case cases[] = {
        {"all written", 0, std::nullopt, FT_OK, 5, FT_OK},
        {"timeout part way", usb_error::kTimeout, 3, FT_IO_ERROR, 3, FT_OK},
        {"short without error", 0, 4, FT_IO_ERROR, 4, FT_OK},
        {"unplugged", usb_error::kNoDevice, 0, FT_IO_ERROR, 0, FT_IO_ERROR},
        {"other error", usb_error::kIo, 0, FT_IO_ERROR, 0, FT_OK},
    };
    const Bytes frame{0x22, 0x44, 0x66, 0x88, 0x01};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bridge = openKit();
        chip().writeResult = c.rc;
        chip().writeMoves = c.moves;
        // Starts at 99, so the reported count is seen to be set.
        std::uint32_t written = 99;
        EXPECT_EQ(bridge->write(frame.data(), static_cast<std::uint32_t>(frame.size()), written), c.status);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(chip().writes, Bytes(frame.begin(), frame.begin() + c.written));
        EXPECT_EQ(bridge->getDeviceInfo(), c.deviceInfoAfter);
    }
}

TEST_F(FtdiThreads, ControlCallsFinishWhileATransferIsInFlight) {
    auto bridge = openKit();
    // true holds the transfer, so the reader stays blocked inside waitReads().
    chip().script({{0, packet({0x5A}), true}});
    chip().waitUntil([&] { return chip().holding; });

    // A reader that kept a lock across its transfer would deadlock here.
    EXPECT_EQ(bridge->setBaudRate(3000000), FT_OK);
    EXPECT_EQ(bridge->getDeviceInfo(), FT_OK);
    EXPECT_EQ(bridge->setLatencyTimer(2), FT_OK);
    const std::uint8_t b = 0x11;
    std::uint32_t n = 0;
    EXPECT_EQ(bridge->write(&b, 1, n), FT_OK);
    // The baud rate reached the fake while the transfer was still held.
    EXPECT_EQ(chip().baud, 3000000);

    chip().release();
    chip().waitUntilScriptDone();
    // The held byte still arrives once it is released.
    EXPECT_EQ(drain(*bridge), Bytes{0x5A});
}

TEST_F(FtdiThreads, PurgeDropsWhatCameBeforeItAndKeepsWhatCameAfter) {
    auto bridge = openKit();
    // 0x01 and 0x02 are queued before the purge.
    chip().script({{0, packet({0x01, 0x02})}});
    chip().waitUntilScriptDone();

    // A transfer in flight while the purge is asked for: its bytes are older.
    chip().script({{0, packet({0x03}), true}});
    chip().waitUntil([&] { return chip().holding; });
    // The purge runs on its own thread, since it cannot return while the held transfer is in
    // flight.
    auto purged = std::async(std::launch::async, [&] { return bridge->purge(FT_PURGE_RX); });
    // Time for a purge that does not wait for the reader to return early, so
    // that the old byte would be queued after it; a correct one cannot return yet.
    purged.wait_for(20ms);
    chip().release();
    // The purge returns only after the held transfer, and its 0x03 is dropped along with the older
    // bytes.
    ASSERT_EQ(purged.get(), FT_OK);
    std::uint32_t queued = 99;
    EXPECT_EQ(bridge->getQueueStatus(queued), FT_OK);
    EXPECT_EQ(queued, 0u);
    {
        std::lock_guard lock(chip().mutex);
        // One chip purge, of the receive side only.
        EXPECT_EQ(chip().purges, (std::vector<std::pair<bool, bool>>{{true, false}}));
    }

    chip().script({{0, packet({0x04, 0x05})}});
    chip().waitUntilScriptDone();
    // Bytes arriving after the purge are kept.
    EXPECT_EQ(drain(*bridge), (Bytes{0x04, 0x05}));
}

}  // namespace
}  // namespace voltaris
