#pragma once
// The USB-serial bridge backend over a simulated kit, so the whole program
// runs without hardware. Several bridges may share one kit (replug tests).
//
// With the bridge chip emulated, bytes reach the host as a real bridge hands
// them over: in packets, a partial one only when the latency timer fires
// (16 ms until the program sets it), through a driver queue that a thread of
// its own fills and that wakes the receive thread. Without it, every byte the
// kit has produced is readable at once (exact and fast for tests).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/BridgeChip.h"
#include "sim/SimKit.h"
#include "wire/ByteQueue.h"
#include "wire/UsbBridge.h"

namespace voltaris::sim {

class SimBridge final : public UsbBridge {
public:
    explicit SimBridge(std::shared_ptr<SimKit> kit, bool emulateBridgeChip = false);
    ~SimBridge() override;
    SimBridge(const SimBridge&) = delete;
    SimBridge& operator=(const SimBridge&) = delete;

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

    SimKit& kit() const { return *kit_; }

private:
    static constexpr std::size_t kDriverQueueBytes = 4u << 20;

    // FT_OK while open on the kit's current plug-in; a handle from before an
    // unplug stays dead even after the kit comes back.
    FtStatus usable() const;
    FtStatus whenOpen() const { return open_ ? FT_OK : FT_INVALID_HANDLE; }
    // Moves what the kit produced through the chip into the driver queue.
    void pumpChip();
    void pumpLoop(std::stop_token stop);

    std::shared_ptr<SimKit> kit_;
    const bool emulateChip_;
    std::atomic<bool> open_{false};
    std::atomic<std::uint64_t> session_{0};
    mutable std::mutex errorMutex_;
    std::string lastError_;

    mutable std::mutex chipMutex_;
    BridgeChip chip_;
    std::uint64_t chipSession_ = 0;  // the plug-in the chip's state belongs to
    ByteQueue queue_{kDriverQueueBytes};
    std::jthread pump_;  // with the chip emulated, while open
};

// A real-time simulated QVKIT6200 or QVKIT6202 (`kit` is 6200 or 6202;
// std::invalid_argument otherwise), with its bridge chip emulated.
std::unique_ptr<UsbBridge> makeSimBridge(int kit);

}  // namespace voltaris::sim
