#pragma once
// "auto": the libftdi backend first, then the kernel's tty found by the USB
// product string. Whichever opens serves every call until close().
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "wire/UsbBridge.h"

namespace voltaris {

class AutoBridge final : public UsbBridge {
public:
    AutoBridge();
    // Tried in this order; for tests and other pairings.
    AutoBridge(std::unique_ptr<UsbBridge> first, std::unique_ptr<UsbBridge> second);
    ~AutoBridge() override;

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

    // Both backends get the notifier and count their losses; the one open
    // reports its latency timer.
    void setDataNotifier(std::function<void()> notify) override;
    BridgeCounters counters() const override;
    std::optional<int> latencyTimerMs() const override;

    std::string lastErrorText() const override;
    std::string describe() const override;

private:
    template <typename Call>
    FtStatus forward(Call&& call) {
        UsbBridge* backend = active_.load();
        return backend != nullptr ? call(*backend) : FT_INVALID_HANDLE;
    }

    std::unique_ptr<UsbBridge> first_;
    std::unique_ptr<UsbBridge> second_;
    // Points at first_ or second_ (both live as long as we do), so a call
    // racing close() lands on a closed backend, never on freed memory.
    std::atomic<UsbBridge*> active_{nullptr};
    std::mutex openMutex_;
    mutable std::mutex errorMutex_;
    std::string lastError_;
};

}  // namespace voltaris
