#pragma once
// The kit through libftdi1 (libusb), without the kernel's tty driver. The
// chip has no receive queue we can ask about, so a reader thread keeps
// several small bulk requests queued at it and moves what each brings into
// our own bounded queue, which getQueueStatus/read/purge work on.
//
// Small, because the chip ends a request only with a short packet or when
// the request is full, and its latency timer restarts with every packet: in
// a steady stream only a full request ends, so its size is the answer delay.
// Several, because between two requests only the chip's FIFO (256 or 512
// bytes, 1 to 2.5 ms of the fastest stream) holds what comes.
//
// Control calls and writes go to the device beside the requests in flight;
// nothing the reader holds while it waits is ever needed by them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "link/usb_bridge/FtdiApi.h"
#include "wire/ByteQueue.h"
#include "wire/UsbBridge.h"

namespace voltaris {

// Where FtdiBridge looks at the system; tests point it at a fake tree and clock.
struct FtdiHost {
    // Holds sys/bus/usb/devices, dev/bus/usb and the udev rule folders.
    std::filesystem::path root = "/";
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    // Only the kit with this USB serial number; any when empty.
    std::string serialNumber;
};

// The reader's bulk IN requests: how many stay queued, their size (whole
// packets; the kernel's ftdi_sio uses one of 512 bytes), and their timeout.
// None by default: in a steady stream a timeout would end every request, and
// an idle chip ends one at each expiry of its latency timer anyway.
// The size sets the answer delay, the count how long the reader may be held
// up with nothing lost: 64 x 512 B is about 150 ms of the fastest stream.
struct FtdiRequests {
    int count = 64;
    int bytes = 512;
    unsigned timeoutMs = 0;
};

class FtdiBridge final : public UsbBridge {
public:
    // Detach: take the chip from the kernel's ftdi_sio driver (handed back on
    // close). Keep: leave a chip the kernel holds alone, so its tty can be used.
    enum class KernelDriver { Detach, Keep };

    static constexpr std::size_t kMaxQueued = 4u << 20;
    // After a plug-in, udev needs a moment to apply its rule; a refusal that
    // lasts no longer than this is not worth telling the user about.
    static constexpr std::chrono::milliseconds kPermissionGrace{1000};
    // A bus error (-EPROTO, -EILSEQ: a glitch on the cable) is retried this
    // many times in a row before the device counts as gone.
    static constexpr int kBusErrorRetries = 3;
    // The presence check's control transfer: short, so a busy bus never holds
    // the connection manager; running out of it is not an unplug.
    static constexpr unsigned kPresenceTimeoutMs = 20;
    // libftdi's control calls: short, so a hung chip holds neither the
    // connection manager nor close() for libftdi's 5 s.
    static constexpr unsigned kControlTimeoutMs = 500;
    // A live chip ends a request at every expiry of its latency timer, even
    // idle: none for this many timers while the reader waits means it hung.
    static constexpr int kHungAfterLatencyTimers = 10;

    explicit FtdiBridge(KernelDriver driver = KernelDriver::Detach);
    FtdiBridge(std::unique_ptr<FtdiApi> api, KernelDriver driver, FtdiHost host = {}, FtdiRequests requests = {});
    ~FtdiBridge() override;
    FtdiBridge(const FtdiBridge&) = delete;
    FtdiBridge& operator=(const FtdiBridge&) = delete;

    FtStatus openEx(const std::string& description) override;
    FtStatus close() override;
    bool isOpen() const override;
    FtStatus getDeviceInfo() override;

    FtStatus setBaudRate(std::uint32_t baud) override;
    FtStatus setLatencyTimer(std::uint8_t ms) override;
    FtStatus setFlowControl(std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) override;
    FtStatus setUsbParameters(std::uint32_t inSize, std::uint32_t outSize) override;
    FtStatus setDataCharacteristics(std::uint8_t bits, std::uint8_t stop, std::uint8_t parity) override;
    FtStatus setTimeouts(std::uint32_t readMs, std::uint32_t writeMs) override;
    FtStatus purge(std::uint32_t mask) override;

    FtStatus getQueueStatus(std::uint32_t& queued) override;
    FtStatus read(std::uint8_t* buffer, std::uint32_t wanted, std::uint32_t& got) override;
    FtStatus write(const std::uint8_t* data, std::uint32_t count, std::uint32_t& written) override;

    void setDataNotifier(std::function<void()> notify) override;
    BridgeCounters counters() const override;
    std::optional<int> latencyTimerMs() const override;

    std::string lastErrorText() const override;
    std::string describe() const override;

    // What the reader thread asked of the scheduler ("nice -5", ...); empty
    // until it runs.
    std::string readerScheduling() const;

private:
    struct Candidate {
        std::uint8_t bus = 0;
        std::uint8_t address = 0;
        std::filesystem::path sysfsDir;  // empty when found through libusb
        std::string usbPath;
        bool unbound = false;  // sysfs shows no driver and no program on it
    };
    struct Refusal {
        FtStatus status = FT_DEVICE_NOT_FOUND;
        std::string text;
    };
    // A call the reader runs between two transfers, for a caller that waits.
    struct ReaderJob {
        std::function<FtStatus()> run;
        FtStatus result = FT_OK;
        bool done = false;
    };

    bool kitsInSysfs(const std::string& description, std::vector<Candidate>& kits) const;
    std::vector<Candidate> kitsOnTheBus(const std::string& description);
    Refusal refusal(const Candidate& kit, int rc,
                    std::map<unsigned, std::chrono::steady_clock::time_point>& stillRefusing);
    std::string handBack(const Candidate& kit);
    std::string permissionText(const Candidate& kit) const;
    void startReader();

    void readerLoop(std::stop_token stop);
    bool startRequests();
    void queuePackets(std::span<const std::uint8_t> data);
    bool stillInSysfs() const;
    void runReaderJobs();
    FtStatus onReader(std::function<FtStatus()> job);

    template <typename Call>
    FtStatus control(Call&& call);
    void setLastError(std::string text);

    const std::unique_ptr<FtdiApi> api_;
    const KernelDriver driver_;
    const FtdiHost host_;
    const FtdiRequests requests_;

    // Exclusive for open/close, shared for every call that uses the device.
    mutable std::shared_mutex lifeMutex_;
    bool open_ = false;
    std::string product_;
    int packetSize_ = 64;
    int requestBytes_ = 512;  // whole packets
    Candidate opened_;
    // Per device (bus << 8 | address): when it first refused us.
    std::map<unsigned, std::chrono::steady_clock::time_point> firstRefused_;

    // libftdi's context is not thread-safe: one control call at a time.
    std::mutex controlMutex_;
    std::mutex writeMutex_;  // keeps concurrent writes whole and in order

    std::atomic<bool> gone_{false};
    std::atomic<int> latencyMs_{-1};        // read back from the chip; -1: unknown
    std::atomic<unsigned> closeTimeoutMs_;  // how long close() waits for the requests in flight
    std::atomic<unsigned> writeTimeoutMs_;
    std::atomic<int> pollErrors_{0};    // presence checks failed in a row
    std::vector<std::uint8_t> packed_;  // the reader's: one request's data without status bytes
    // Kits found unbound and offered back to ftdi_sio once (USB path, address).
    std::map<std::string, std::uint8_t> offeredBack_;
    mutable std::mutex schedulingMutex_;
    std::condition_variable schedulingSet_;
    std::string scheduling_;

    ByteQueue queue_{kMaxQueued};
    std::atomic<std::uint64_t> readTimeouts_{0};
    std::atomic<std::uint64_t> chipOverruns_{0};  // and requests that overflowed

    std::mutex jobMutex_;
    std::condition_variable jobDone_;
    std::vector<ReaderJob*> jobs_;
    bool readerRunning_ = false;

    mutable std::mutex errorMutex_;
    std::string lastError_;

    std::jthread reader_;  // last: stopped and joined before the rest goes away
};

}  // namespace voltaris
