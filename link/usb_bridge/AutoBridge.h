#pragma once
// "auto": looks at the kit in sysfs before it claims anything. Bound to the
// kernel's ftdi_sio: its tty (the serial backend), libftdi left alone. Bound
// to usbfs: another program holds it, and is named. Bound to nothing: the
// libftdi backend, once the kit has stayed unbound for a grace period, so
// that ftdi_sio, still loading after boot, is not beaten to it. Without
// sysfs, libftdi first and then the tty. Whichever opens serves every call
// until close().
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "link/usb_bridge/KitDiscovery.h"
#include "wire/UsbBridge.h"

namespace voltaris {

class AutoBridge final : public UsbBridge {
public:
    static constexpr std::chrono::milliseconds kUnboundGrace{2000};
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    // Any kit, or only the one with this USB serial number.
    explicit AutoBridge(std::string serialNumber = {});
    // Tried in this order, without looking at sysfs; for tests and other pairings.
    AutoBridge(std::unique_ptr<UsbBridge> first, std::unique_ptr<UsbBridge> second);
    // The libftdi and the serial backend, chosen by what `roots` show.
    AutoBridge(std::unique_ptr<UsbBridge> ftdi, std::unique_ptr<UsbBridge> serial, SystemRoots roots, Now now,
               std::string serialNumber = {});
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

    FtStatus openInOrder(const std::string& description);
    FtStatus openByDriver(const std::string& description);
    bool openWith(UsbBridge* backend, const std::string& description, FtStatus& result, std::string& reason);

    std::unique_ptr<UsbBridge> first_;   // libftdi when roots_ are set
    std::unique_ptr<UsbBridge> second_;  // the tty when roots_ are set
    const std::optional<SystemRoots> roots_;
    const Now now_;
    const std::string serialNumber_;
    // Per USB path: since when the kit has been seen with no driver bound.
    std::map<std::string, std::chrono::steady_clock::time_point> unboundSince_;
    // Points at first_ or second_ (both live as long as we do), so a call
    // racing close() lands on a closed backend, never on freed memory.
    std::atomic<UsbBridge*> active_{nullptr};
    std::mutex openMutex_;
    mutable std::mutex errorMutex_;
    std::string lastError_;
};

}  // namespace voltaris
