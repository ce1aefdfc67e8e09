#include "sim/BridgeChip.h"

#include <algorithm>

namespace voltaris::sim {

void BridgeChip::setLatencyMs(int ms) { latencyMs_ = std::clamp(ms, 1, 255); }

std::size_t BridgeChip::transfer(std::span<const std::uint8_t> fromBoard, Micros now, std::size_t hostRoom,
                                 std::vector<std::uint8_t>& toHost) {
    if (!fromBoard.empty()) {
        fifo_.insert(fifo_.end(), fromBoard.begin(), fromBoard.end());
        arrivals_.push_back({now, fromBoard.size()});
    }
    // Whole packets are due at once; the partial one at the end only when its
    // first byte has waited the latency timer.
    const std::size_t whole = fifo_.size() / kPacketData * kPacketData;
    std::size_t due = whole;
    if (whole < fifo_.size() && arrivalOf(whole) + std::chrono::milliseconds(latencyMs_) <= now) due = fifo_.size();
    const std::size_t moved = std::min(due, hostRoom);
    toHost.insert(toHost.end(), fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(moved));
    dropFront(moved);

    // With the host side full, the FIFO keeps what fits; the newest bytes are
    // the ones that found it full.
    if (fifo_.size() > kFifoBytes) {
        std::size_t excess = fifo_.size() - kFifoBytes;
        overrunBytes_ += excess;
        fifo_.resize(kFifoBytes);
        while (excess > 0) {
            Arrival& last = arrivals_.back();
            const std::size_t n = std::min(excess, last.count);
            last.count -= n;
            excess -= n;
            if (last.count == 0) arrivals_.pop_back();
        }
    }
    return moved;
}

std::optional<BridgeChip::Micros> BridgeChip::nextFlush() const {
    const std::size_t whole = fifo_.size() / kPacketData * kPacketData;
    if (fifo_.empty()) return std::nullopt;
    if (whole == fifo_.size()) return arrivalOf(0);  // whole packets: due now
    return arrivalOf(whole) + std::chrono::milliseconds(latencyMs_);
}

void BridgeChip::purge() {
    fifo_.clear();
    arrivals_.clear();
}

void BridgeChip::reset() {
    purge();
    latencyMs_ = kDefaultLatencyMs;
}

BridgeChip::Micros BridgeChip::arrivalOf(std::size_t index) const {
    for (const Arrival& a : arrivals_) {
        if (index < a.count) return a.at;
        index -= a.count;
    }
    return arrivals_.empty() ? Micros{0} : arrivals_.back().at;
}

void BridgeChip::dropFront(std::size_t n) {
    fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(n));
    while (n > 0 && !arrivals_.empty()) {
        Arrival& first = arrivals_.front();
        const std::size_t k = std::min(n, first.count);
        first.count -= k;
        n -= k;
        if (first.count == 0) arrivals_.pop_front();
    }
}

}  // namespace voltaris::sim
