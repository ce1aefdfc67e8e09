#pragma once
// The kit through libftdi1 (libusb), without the kernel's tty driver. The
// chip has no receive queue we can ask about, so a reader thread drains it
// into our own bounded queue, which getQueueStatus/read/purge work on.
#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "wire/UsbBridge.h"

struct ftdi_context;

namespace voltaris {

class FtdiBridge final : public UsbBridge {
public:
    // Detach: take the chip from the kernel's ftdi_sio driver (handed back on
    // close). Keep: leave a chip the kernel holds alone, so its tty can be used.
    enum class KernelDriver { Detach, Keep };

    static constexpr std::size_t kMaxQueued = 4u << 20;

    explicit FtdiBridge(KernelDriver driver = KernelDriver::Detach);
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

    std::string lastErrorText() const override;
    std::string describe() const override;

private:
    void readerLoop(std::stop_token stop);
    template <typename Call>
    FtStatus control(Call&& call);
    void setLastError(std::string text);

    const KernelDriver driver_;

    // Exclusive for open/close, shared for every call that uses the device.
    mutable std::shared_mutex lifeMutex_;
    ftdi_context* ctx_ = nullptr;  // kept across open attempts: libusb start-up is not free
    bool open_ = false;
    std::string product_;

    // libftdi is not thread-safe: the reader and every control transfer share
    // usbMutex_; bulk writes touch only the write side and run beside them.
    std::mutex usbMutex_;
    std::mutex writeMutex_;

    std::mutex queueMutex_;
    std::deque<std::uint8_t> queue_;  // at most kMaxQueued; more is lost, like a driver overrun

    std::atomic<bool> gone_{false};

    mutable std::mutex errorMutex_;
    std::string lastError_;

    std::jthread reader_;  // last: stopped and joined before the rest goes away
};

}  // namespace voltaris
