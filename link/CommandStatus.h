#pragma once
// Per-command status shared between the senders, the receive thread and the
// disconnect handling. The receive thread stores Answered with release after the
// answer is decoded; readers load with acquire, so a sender that sees Answered
// also sees the whole decoded answer.
#include <array>
#include <atomic>
#include <cstdint>

namespace voltaris {

enum class CommandStatus : std::uint8_t {
    Idle = 0,
    Sent = 2,
    Answered = 3,
    WriteFailed = 4,
    Aborted = 5,
    Incomplete = 6,  // an answer without every field its sender reads
};

class CommandStatusTable {
public:
    CommandStatusTable() {
        for (auto& e : entries_) e.store(0, std::memory_order_relaxed);
    }
    void set(std::uint8_t id, CommandStatus s) {
        entries_[id].store(static_cast<std::uint8_t>(s), std::memory_order_release);
    }
    std::uint8_t raw(std::uint8_t id) const { return entries_[id].load(std::memory_order_acquire); }
    CommandStatus get(std::uint8_t id) const { return static_cast<CommandStatus>(raw(id)); }

private:
    std::array<std::atomic<std::uint8_t>, 256> entries_;
};

}  // namespace voltaris
