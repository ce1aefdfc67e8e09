#pragma once
// The kit's USB-serial bridge chip between the board's UART and the host, as
// far as timing and loss go: a small receive FIFO, USB packets of 62 data
// bytes, and the latency timer. A full packet goes to the host as soon as the
// host side has room; a partial one waits until its first byte has waited the
// latency timer (16 ms until the host sets it). While the host side has no
// room, bytes stay in the FIFO, and what does not fit is lost: an overrun.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace voltaris::sim {

class BridgeChip {
public:
    using Micros = std::chrono::microseconds;
    static constexpr std::size_t kFifoBytes = 384;
    static constexpr std::size_t kPacketData = 62;
    static constexpr int kDefaultLatencyMs = 16;

    // 1..255 ms as the chip takes it; other values are clamped.
    void setLatencyMs(int ms);
    int latencyMs() const { return latencyMs_; }

    // Bytes from the board that arrived by `now` go in; then whatever is due
    // moves to `toHost`, at most `hostRoom` bytes; what is left beyond the FIFO
    // is lost. Returns the bytes moved.
    std::size_t transfer(std::span<const std::uint8_t> fromBoard, Micros now, std::size_t hostRoom,
                         std::vector<std::uint8_t>& toHost);
    // When the partial packet waiting now becomes due; nothing when none waits.
    std::optional<Micros> nextFlush() const;

    void purge();  // the host's purge empties the chip's buffer too
    void reset();  // power-up after a replug: empty, default latency
    std::size_t buffered() const { return fifo_.size(); }
    std::uint64_t overrunBytes() const { return overrunBytes_; }

private:
    struct Arrival {
        Micros at;
        std::size_t count;
    };
    Micros arrivalOf(std::size_t index) const;
    void dropFront(std::size_t n);

    int latencyMs_ = kDefaultLatencyMs;
    std::deque<std::uint8_t> fifo_;
    std::deque<Arrival> arrivals_;  // when the FIFO's bytes came in, oldest first
    std::uint64_t overrunBytes_ = 0;
};

}  // namespace voltaris::sim
