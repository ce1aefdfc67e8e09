/*
 * Stands in for the USB bridge in unit tests by overriding the open, close, queue, read and write
 * calls of NullBridge; the setting calls left to NullBridge answer FT_OK, because the base is
 * built with its default status. Bytes to read come from queueIncoming or from the responder's
 * answer to each write, and read hands them out in arrival order. mutex_ guards the byte and write
 * records, notifierMutex_ guards only the notifier, and the notifier is called only after mutex_
 * is released.
 */
#pragma once
// A bridge for unit tests: records what the host writes and serves bytes the
// test queues, optionally answering each written frame through a callback.
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "NullBridge.h"
#include "wire/Frame.h"

namespace voltaris::test {

class FakeBridge : public NullBridge {
public:
    using Responder = std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>& written)>;

    // A test clears this to unplug the kit: openEx then reports not found, and getDeviceInfo fails
    // even while open stays true.
    std::atomic<bool> present{true};
    std::atomic<bool> open{false};
    bool refuseWrites = false;
    std::string openRefusal;  // non-empty: present but cannot be opened, for this reason

    void setResponder(Responder r) {
        std::lock_guard lock(mutex_);
        responder_ = std::move(r);
    }
    void queueIncoming(const std::vector<std::uint8_t>& bytes) {
        {
            std::lock_guard lock(mutex_);
            incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
        }
        notify();
    }
    // Like the real backends' reader threads: whoever waits for bytes is told
    // as soon as they are queued.
    void setDataNotifier(std::function<void()> notify) override {
        std::lock_guard lock(notifierMutex_);
        notifier_ = std::move(notify);
    }
    std::vector<std::vector<std::uint8_t>> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

    FtStatus openEx(const std::string& d) override {
        if (!present || d != kDeviceDescription) return FT_DEVICE_NOT_FOUND;
        // A refusal leaves open false, and lastErrorText then returns the reason.
        if (!openRefusal.empty()) return FT_DEVICE_NOT_OPENED;
        open = true;
        return FT_OK;
    }
    FtStatus close() override {
        open = false;
        return FT_OK;
    }
    bool isOpen() const override { return open; }
    FtStatus getDeviceInfo() override { return open && present ? FT_OK : FT_IO_ERROR; }
    FtStatus purge(std::uint32_t) override {
        std::lock_guard lock(mutex_);
        // Only the incoming bytes go; the recorded writes stay, and the mask is ignored.
        incoming_.clear();
        return FT_OK;
    }
    FtStatus getQueueStatus(std::uint32_t& queued) override {
        std::lock_guard lock(mutex_);
        queued = static_cast<std::uint32_t>(incoming_.size());
        return FT_OK;
    }
    FtStatus read(std::uint8_t* buffer, std::uint32_t wanted, std::uint32_t& got) override {
        std::lock_guard lock(mutex_);
        got = 0;
        while (got < wanted && !incoming_.empty()) {
            buffer[got++] = incoming_.front();
            incoming_.pop_front();
        }
        return FT_OK;
    }
    FtStatus write(const std::uint8_t* data, std::uint32_t count, std::uint32_t& written) override {
        bool answered = false;
        {
            std::lock_guard lock(mutex_);
            written = 0;
            // A refused write records nothing and leaves written at zero.
            if (!open || refuseWrites) return FT_INVALID_HANDLE;
            writes_.emplace_back(data, data + count);
            if (responder_) {
                // The responder runs under mutex_, so it must not call back into this bridge's
                // locked methods; its answer is readable before write returns.
                auto answer = responder_(writes_.back());
                incoming_.insert(incoming_.end(), answer.begin(), answer.end());
                answered = !answer.empty();
            }
            written = count;
        }
        // Only a non-empty answer wakes the waiter, and outside mutex_, so a notifier that reads
        // at once does not block on the lock.
        if (answered) notify();
        return FT_OK;
    }
    std::string lastErrorText() const override { return openRefusal; }

private:
    void notify() {
        std::lock_guard lock(notifierMutex_);
        if (notifier_) notifier_();
    }

    std::mutex notifierMutex_;
    std::function<void()> notifier_;
    mutable std::mutex mutex_;
    Responder responder_;
    std::deque<std::uint8_t> incoming_;
    std::vector<std::vector<std::uint8_t>> writes_;
};

// Encodes a frame to its wire bytes.
inline std::vector<std::uint8_t> wire(std::uint8_t id, std::vector<std::uint8_t> payload = {}) {
    // encodeFrame fills buf and returns the count n of bytes it used; only the first n are
    // returned.
    std::array<std::uint8_t, kMaxFrameBytes> buf{};
    Frame f;
    f.id = id;
    f.length = static_cast<std::uint32_t>(payload.size());
    std::copy(payload.begin(), payload.end(), f.payload.begin());
    const std::size_t n = encodeFrame(f, buf);
    return {buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n)};
}

}  // namespace voltaris::test
