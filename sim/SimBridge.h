#pragma once
// The USB-serial bridge backend over a simulated kit, so the whole program
// runs without hardware. Several bridges may share one kit (replug tests).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "sim/SimKit.h"
#include "wire/UsbBridge.h"

namespace voltaris::sim {

class SimBridge final : public UsbBridge {
public:
    explicit SimBridge(std::shared_ptr<SimKit> kit);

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

    SimKit& kit() const { return *kit_; }

private:
    // FT_OK while open on the kit's current plug-in; a handle from before an
    // unplug stays dead even after the kit comes back.
    FtStatus usable() const;
    FtStatus whenOpen() const { return open_ ? FT_OK : FT_INVALID_HANDLE; }

    std::shared_ptr<SimKit> kit_;
    std::atomic<bool> open_{false};
    std::atomic<std::uint64_t> session_{0};
    mutable std::mutex errorMutex_;
    std::string lastError_;
};

// A real-time simulated QVKIT6200 or QVKIT6202 (`kit` is 6200 or 6202;
// std::invalid_argument otherwise).
std::unique_ptr<UsbBridge> makeSimBridge(int kit);

}  // namespace voltaris::sim
