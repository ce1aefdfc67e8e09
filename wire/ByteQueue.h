#pragma once
// The receive queue between a backend's reader thread and the receive thread,
// as the vendor driver keeps one: bounded, thread-safe, and never silent about
// what did not fit.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace voltaris {

class ByteQueue {
public:
    explicit ByteQueue(std::size_t capacity);

    // Appends what fits and counts the rest as dropped; then tells the
    // listener, outside the lock. Returns the bytes taken.
    std::size_t push(const std::uint8_t* data, std::size_t n);
    // Takes up to `max` bytes in arrival order.
    std::size_t pop(std::uint8_t* out, std::size_t max);
    std::size_t size() const;
    void clear();
    std::uint64_t dropped() const;
    std::size_t capacity() const { return buffer_.size(); }

    // Called after every push that added bytes; empty turns it off. Once this
    // returns, the previous listener is no longer running and never runs again.
    void setListener(std::function<void()> listener);

private:
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> buffer_;
    std::size_t head_ = 0;  // oldest byte
    std::size_t size_ = 0;
    std::uint64_t dropped_ = 0;

    std::mutex listenerMutex_;  // held while the listener runs
    std::function<void()> listener_;
};

}  // namespace voltaris
