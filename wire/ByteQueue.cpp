/*
 * Keeps bytes in a fixed ring where head_ marks the oldest and size_ the count, so each push and
 * pop copies in at most two pieces around the wrap; the listener runs after mutex_ is released.
 */
#include "wire/ByteQueue.h"

#include <algorithm>
#include <cstring>

namespace voltaris {

ByteQueue::ByteQueue(std::size_t capacity) : buffer_(capacity) {}

std::size_t ByteQueue::push(const std::uint8_t* data, std::size_t n) {
    if (n == 0) return 0;  // an empty vector's data() may be null, which memcpy must not see
    std::size_t take = 0;
    {
        std::lock_guard lock(mutex_);
        const std::size_t cap = buffer_.size();
        // With capacity 8 holding 6, pushing 5 takes 2 and adds 3 to dropped_.
        take = std::min(n, cap - size_);
        dropped_ += n - take;
        // With head 6 and size 1, tail is 7, so 2 bytes split as 1 at index 7 and 1 at index 0.
        std::size_t tail = (head_ + size_) % cap;
        const std::size_t first = std::min(take, cap - tail);
        std::memcpy(buffer_.data() + tail, data, first);
        std::memcpy(buffer_.data(), data + first, take - first);
        size_ += take;
    }
    if (take > 0) {
        // Holding listenerMutex_ through the call lets setListener wait out a listener that is
        // running.
        std::lock_guard lock(listenerMutex_);
        if (listener_) listener_();
    }
    return take;
}

std::size_t ByteQueue::pop(std::uint8_t* out, std::size_t max) {
    if (max == 0) return 0;
    std::lock_guard lock(mutex_);
    const std::size_t cap = buffer_.size();
    const std::size_t n = std::min(max, size_);
    const std::size_t first = std::min(n, cap - head_);
    std::memcpy(out, buffer_.data() + head_, first);
    std::memcpy(out + first, buffer_.data(), n - first);
    head_ = (head_ + n) % cap;
    size_ -= n;
    return n;
}

std::size_t ByteQueue::size() const {
    std::lock_guard lock(mutex_);
    return size_;
}

void ByteQueue::clear() {
    std::lock_guard lock(mutex_);
    // dropped_ is kept, so its count spans clears.
    head_ = 0;
    size_ = 0;
}

std::uint64_t ByteQueue::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void ByteQueue::setListener(std::function<void()> listener) {
    std::lock_guard lock(listenerMutex_);
    listener_ = std::move(listener);
}

}  // namespace voltaris
