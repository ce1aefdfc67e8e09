#pragma once
// The kit through the kernel's tty driver (ftdi_sio's /dev/ttyUSBn, or any
// tty such as a pseudo-terminal). Found either by a fixed path or by the USB
// product string the kernel shows in sysfs.
//
// A reader thread per open device empties the tty into our own queue as soon
// as bytes arrive: the kernel buffers only 4 KiB (about 20 ms of samples), so
// the receive thread stalling must never be what stops the tty being read.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "wire/ByteQueue.h"
#include "wire/UsbBridge.h"

namespace voltaris {

// libusb_attach_kernel_driver on the kit's interface 0 (FtdiApi's); libusb's result.
int attachKitToKernel(std::uint8_t bus, std::uint8_t address);

// What the bridge takes from the machine besides the device; tests swap it.
struct SerialHost {
    // Gives a kit no driver holds back to ftdi_sio, so that its tty appears.
    std::function<int(std::uint8_t bus, std::uint8_t address)> attachKernelDriver = attachKitToKernel;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    // Where udev reads rules from, the ones that override first.
    std::vector<std::filesystem::path> udevRuleDirs = {"/etc/udev/rules.d", "/run/udev/rules.d", "/lib/udev/rules.d",
                                                       "/usr/lib/udev/rules.d"};
};

class SerialBridge final : public UsbBridge {
public:
    // About 20 s of the kit's fastest stream.
    static constexpr std::size_t kQueueBytes = std::size_t{4} << 20;
    // Right after a plug-in the node exists before udev has applied its rule;
    // a refusal counts only once it has lasted this long.
    static constexpr std::chrono::milliseconds kPermissionGrace{1000};
    static constexpr const char* kUdevRuleName = "70-qvkit.rules";

    // Empty `path`: openEx looks the tty up by its USB product string (and
    // serial number, when one is given) under `sysfsRoot`/class/tty and opens
    // `devRoot`/<tty name>.
    explicit SerialBridge(std::string path = {}, std::filesystem::path sysfsRoot = "/sys",
                          std::filesystem::path devRoot = "/dev", SerialHost host = {}, std::string serialNumber = {});
    ~SerialBridge() override;
    SerialBridge(const SerialBridge&) = delete;
    SerialBridge& operator=(const SerialBridge&) = delete;

    // Names of the ttys (e.g. "ttyUSB0") whose USB device has this product
    // string, sorted.
    static std::vector<std::string> findTtysByProduct(const std::filesystem::path& sysfsRoot, std::string_view product,
                                                      std::string_view serialNumber = {});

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
    // FT_PURGE_RX: nothing that arrived before the call is readable after it.
    FtStatus purge(std::uint32_t mask) override;

    FtStatus getQueueStatus(std::uint32_t& queued) override;
    FtStatus read(std::uint8_t* buffer, std::uint32_t wanted, std::uint32_t& got) override;
    FtStatus write(const std::uint8_t* data, std::uint32_t count, std::uint32_t& written) override;

    // Runs on the reader thread; it must not call purge().
    void setDataNotifier(std::function<void()> notify) override;
    BridgeCounters counters() const override;
    std::optional<int> latencyTimerMs() const override;

    std::string lastErrorText() const override;
    std::string describe() const override;

    // What the reader thread asked of the scheduler ("nice -10", ...); empty
    // until it runs.
    std::string readerScheduling() const;

private:
    struct Attempt {
        FtStatus status;
        int fd;
        int error;  // errno of a failed open, else 0
        std::string reason;
    };
    static Attempt openTty(const std::string& path);
    void offerUnboundKitsBack(const std::string& description);
    std::string permissionText(const std::string& path) const;
    template <typename Change>
    FtStatus changeTermios(Change&& change);
    FtStatus markGone();
    void setLastError(std::string text);
    void readLoop(int fd, int wakeFd);
    void stopReader();
    std::filesystem::path latencyFile() const;
    std::uint64_t sessionOverruns() const;

    const std::string fixedPath_;
    const std::string serialNumber_;
    const std::filesystem::path sysfsRoot_;
    const std::filesystem::path devRoot_;
    const SerialHost host_;

    // Serialises openEx and close, so close can stop the reader without
    // holding lifeMutex_ (the notifier may call back into the bridge).
    std::mutex openCloseMutex_;
    // Exclusive for open/close, shared for every call that uses fd_, so a
    // close() never pulls the descriptor from under a read or write.
    mutable std::shared_mutex lifeMutex_;
    int fd_ = -1;
    std::string openPath_;
    std::string ttyName_;
    // When each path first refused us, while it keeps refusing.
    std::map<std::string, std::chrono::steady_clock::time_point> deniedSince_;
    // Kits found with no driver and offered back to ftdi_sio (USB path, address).
    std::map<std::string, int> offeredBack_;

    std::thread reader_;
    int wakeFd_ = -1;  // eventfd that stops the reader
    ByteQueue queue_{kQueueBytes};
    // Held by the reader from read() until the bytes are queued, and by an RX
    // purge, so no byte read before a purge is queued after it.
    std::mutex rxMutex_;

    std::mutex termiosMutex_;  // read-modify-write of the tty settings
    std::mutex writeMutex_;    // keeps frames from two senders whole
    std::atomic<bool> gone_{false};
    std::atomic<std::uint32_t> writeTimeoutMs_{100};

    // Kernel overruns: totals of closed sessions, the count at this open, and
    // the session's latest increase (kept for when the device has gone).
    std::uint64_t overrunsBefore_ = 0;
    std::uint64_t overrunsAtOpen_ = 0;
    mutable std::atomic<std::uint64_t> overrunsThisSession_{0};

    mutable std::mutex schedulingMutex_;
    std::condition_variable schedulingSet_;
    std::string scheduling_;

    mutable std::mutex errorMutex_;
    std::string lastError_;
};

}  // namespace voltaris
