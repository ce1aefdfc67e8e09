#pragma once
// The kit through the kernel's tty driver (ftdi_sio's /dev/ttyUSBn, or any
// tty such as a pseudo-terminal). Found either by a fixed path or by the USB
// product string the kernel shows in sysfs.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "wire/UsbBridge.h"

namespace voltaris {

class SerialBridge final : public UsbBridge {
public:
    // Empty `path`: openEx looks the tty up by its USB product string under
    // `sysfsRoot`/class/tty and opens `devRoot`/<tty name>.
    explicit SerialBridge(std::string path = {}, std::filesystem::path sysfsRoot = "/sys",
                          std::filesystem::path devRoot = "/dev");
    ~SerialBridge() override;
    SerialBridge(const SerialBridge&) = delete;
    SerialBridge& operator=(const SerialBridge&) = delete;

    // Names of the ttys (e.g. "ttyUSB0") whose USB device has this product
    // string, sorted.
    static std::vector<std::string> findTtysByProduct(const std::filesystem::path& sysfsRoot, std::string_view product);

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

    std::string lastErrorText() const override;
    std::string describe() const override;

private:
    struct Attempt {
        FtStatus status;
        int fd;
        std::string reason;
    };
    static Attempt openTty(const std::string& path);
    template <typename Change>
    FtStatus changeTermios(Change&& change);
    FtStatus markGone();
    void setLastError(std::string text);

    const std::string fixedPath_;
    const std::filesystem::path sysfsRoot_;
    const std::filesystem::path devRoot_;

    // Exclusive for open/close, shared for every call that uses fd_, so a
    // close() never pulls the descriptor from under a read or write.
    mutable std::shared_mutex lifeMutex_;
    int fd_ = -1;
    std::string openPath_;
    std::string ttyName_;

    std::mutex termiosMutex_;  // read-modify-write of the termios settings
    std::mutex writeMutex_;    // keeps frames from two senders whole
    std::atomic<bool> gone_{false};
    std::atomic<std::uint32_t> writeTimeoutMs_{100};

    mutable std::mutex errorMutex_;
    std::string lastError_;
};

}  // namespace voltaris
