#pragma once
// The one door to the kit's USB-serial bridge. Every call returns a status;
// FT_OK (0) is success and every other value is a failure, never told apart
// by the callers. Backends: ftdi (libftdi1), serial (POSIX termios), sim.
//
// Threads: the connection manager opens, closes, checks and configures; the
// receive thread queries and reads; write() may run on any thread at the same
// time as read(), and must fail cleanly (never crash) after close(). Control
// calls return promptly even while data streams in.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace voltaris {

using FtStatus = std::uint32_t;
inline constexpr FtStatus FT_OK = 0;
inline constexpr FtStatus FT_INVALID_HANDLE = 1;     // no device open
inline constexpr FtStatus FT_DEVICE_NOT_FOUND = 2;   // nothing with that description
inline constexpr FtStatus FT_DEVICE_NOT_OPENED = 3;  // present, but cannot be opened
inline constexpr FtStatus FT_IO_ERROR = 4;
inline constexpr FtStatus FT_OTHER_ERROR = 18;

inline constexpr std::uint32_t FT_PURGE_RX = 1;
inline constexpr std::uint32_t FT_PURGE_TX = 2;

inline constexpr const char* kDeviceDescription = "ZOR Development System";

// Bytes the link lost below the frame parser, since the bridge was made. None
// of them is ever silent: each is a byte the kit sent and the host never saw.
struct BridgeCounters {
    std::uint64_t queueOverflowBytes = 0;  // our receive queue was full
    std::uint64_t readTimeouts = 0;        // transfers that timed out (partial data kept)
    std::uint64_t chipOverruns = 0;        // overruns the chip or the kernel reported
    bool operator==(const BridgeCounters&) const = default;
};

class UsbBridge {
public:
    virtual ~UsbBridge() = default;

    // Opens the device whose description is `description`. FT_DEVICE_NOT_FOUND
    // when none is attached; FT_DEVICE_NOT_OPENED when one is there but cannot
    // be opened, with the reason and the fix in lastErrorText().
    virtual FtStatus openEx(const std::string& description) = 0;
    virtual FtStatus close() = 0;
    virtual bool isOpen() const = 0;
    // FT_OK while the opened device is still attached.
    virtual FtStatus getDeviceInfo() = 0;

    virtual FtStatus setBaudRate(std::uint32_t baud) = 0;
    virtual FtStatus setLatencyTimer(std::uint8_t ms) = 0;
    virtual FtStatus setFlowControl(std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) = 0;
    virtual FtStatus setUsbParameters(std::uint32_t inSize, std::uint32_t outSize) = 0;
    virtual FtStatus setDataCharacteristics(std::uint8_t bits, std::uint8_t stop, std::uint8_t parity) = 0;
    virtual FtStatus setTimeouts(std::uint32_t readMs, std::uint32_t writeMs) = 0;
    virtual FtStatus purge(std::uint32_t mask) = 0;

    // Bytes waiting to be read.
    virtual FtStatus getQueueStatus(std::uint32_t& queued) = 0;
    // Reads up to `wanted` bytes (at most the queued count), in arrival order.
    virtual FtStatus read(std::uint8_t* buffer, std::uint32_t wanted, std::uint32_t& got) = 0;
    virtual FtStatus write(const std::uint8_t* data, std::uint32_t count, std::uint32_t& written) = 0;

    // Called on the backend's own thread whenever bytes were queued, so the
    // receive thread can wake at once instead of polling. An empty function
    // turns it off; after this returns, the old one is never called again.
    virtual void setDataNotifier(std::function<void()> notify) { (void)notify; }
    virtual BridgeCounters counters() const { return {}; }
    // The latency timer in force on the open device, read back where the
    // backend can tell; nothing otherwise.
    virtual std::optional<int> latencyTimerMs() const { return std::nullopt; }

    // Why the last openEx failed, with the fix; empty when there is nothing to tell.
    virtual std::string lastErrorText() const = 0;
    // Short name of the backend and device, for log lines ("sim QVKIT6200", "serial /dev/ttyUSB0").
    virtual std::string describe() const = 0;
};

}  // namespace voltaris
