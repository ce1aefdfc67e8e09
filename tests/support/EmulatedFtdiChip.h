#pragma once
// The kit's FTDI bridge chip as libftdi and libusb show it, behind FtdiApi,
// with a simulated kit on its UART, in real time. What it keeps of the real
// chip is what decides whether a reader keeps up:
// - a bulk IN request ends on a short packet, when full, or on its timeout
//   with what arrived; requests are served in the order they were queued;
// - a packet is 64 bytes, two status bytes and up to 62 data bytes; a full
//   one goes as soon as a request is queued, a partial one (or the status
//   bytes alone) when the latency timer runs out, and the timer restarts
//   with every packet sent;
// - the UART brings bytes at 3 Mbaud into a FIFO of 256 or 512 bytes; while
//   no request is queued the FIFO fills, and what does not fit is lost;
// - a loss raises the overrun flag in the line status of the packets sent
//   after it, until one carrying data has gone.
// Time advances lazily, in steps of one packet's time on the bus, whenever
// the bridge calls in, so a stalled reader is seen as it would be on the wire.
// The kit runs on a manual clock that the chip moves along with its own.
//
// The stalls it shows are the ones a test asks for (stallReader). A gap in
// which nobody called in for longer than kHostGap otherwise counts as the
// test machine not running us at all (a loaded CI box), and is cut to that:
// kit and wire wait too, as they could not on real hardware.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "link/usb_bridge/FtdiApi.h"
#include "sim/SimKit.h"
#include "wire/UsbBridge.h"

namespace voltaris::test {

struct EmulatedFtdiOptions {
    std::size_t fifoBytes = 512;               // FT-X; 256 on FT232R
    std::chrono::microseconds packetTime{50};  // one 64-byte packet on a full-speed bus
    double uartBytesPerMs = 300;               // 3 Mbaud, 10 bits a byte
};

class EmulatedFtdiChip final : public FtdiApi {
public:
    using Clock = std::chrono::steady_clock;
    using Micros = std::chrono::microseconds;
    using Options = EmulatedFtdiOptions;

    static constexpr Micros kHostGap{2000};

    // `kit` on a manual clock (sim::SimClock::manual()).
    explicit EmulatedFtdiChip(std::shared_ptr<sim::SimKit> kit, Options options = {})
        : kit_(std::move(kit)), options_(options), start_(Clock::now()) {}

    // The reader's completion handling held up: every n-th time requests come
    // back, they are handed over only after `delay`, as if the reader's
    // thread had not run.
    void stallReader(int everyNth, std::chrono::milliseconds delay) {
        std::lock_guard lock(mutex_);
        stallEvery_ = everyNth;
        stallDelay_ = delay;
    }
    std::uint64_t overrunBytes() const {
        std::lock_guard lock(mutex_);
        return overrunBytes_;
    }
    int stalls() const {
        std::lock_guard lock(mutex_);
        return stalls_;
    }

    int openBusAddr(std::uint8_t, std::uint8_t, bool) override { return 0; }
    std::vector<FtdiUsbDevice> findAll() override { return {{1, 7, 0, kDeviceDescription, "EMU00001"}}; }
    void close() override { stopReads(0); }
    std::string errorString() const override { return {}; }

    int setBaudRate(int) override { return 0; }
    int setLineProperty(int, int, int) override { return 0; }
    int setFlowControl(FtdiFlow, std::uint8_t, std::uint8_t) override { return 0; }
    int setDtrRts(bool, bool) override { return 0; }
    int setLatencyTimer(std::uint8_t ms) override {
        std::lock_guard lock(mutex_);
        advance();
        latency_ = std::chrono::milliseconds(std::clamp<int>(ms, 1, 255));
        return 0;
    }
    int getLatencyTimer(std::uint8_t& ms) override {
        std::lock_guard lock(mutex_);
        ms = static_cast<std::uint8_t>(latency_.count());
        return 0;
    }
    int purge(bool rx, bool) override {
        std::lock_guard lock(mutex_);
        advance();
        if (rx) {
            delivered_ += fifo_.size();
            fifo_.clear();
        }
        return 0;
    }
    int pollModemStatus(std::uint16_t& status, unsigned) override {
        std::lock_guard lock(mutex_);
        advance();
        status = 0x6001;
        return 0;
    }

    int startReads(int count, int length, unsigned timeoutMs) override {
        std::lock_guard lock(mutex_);
        advance();
        slots_.assign(static_cast<std::size_t>(count), {});
        for (Slot& s : slots_) s.buffer.resize(static_cast<std::size_t>(length));
        queued_.clear();
        done_.clear();
        timeout_ = std::chrono::milliseconds(timeoutMs);
        return 0;
    }
    int submitRead(int slot) override {
        std::lock_guard lock(mutex_);
        advance();
        Slot& s = slots_.at(static_cast<std::size_t>(slot));
        s.filled = 0;
        s.submittedAt = t_;
        queued_.push_back(slot);
        return 0;
    }
    int waitReads(unsigned timeoutMs, std::vector<FtdiReadDone>& done) override {
        std::unique_lock lock(mutex_);
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            advance();
            if (!done_.empty()) break;
            if (Clock::now() >= end) return 0;
            wake_.wait_for(lock, options_.packetTime * 2);
        }
        if (stallEvery_ > 0 && ++handovers_ % stallEvery_ == 0) {
            ++stalls_;
            const auto delay = stallDelay_;
            stalling_ = true;
            lock.unlock();
            std::this_thread::sleep_for(delay);
            lock.lock();
            advance();  // what happened on the wire meanwhile
            stalling_ = false;
        }
        for (const Done& d : done_) {
            const Slot& s = slots_[static_cast<std::size_t>(d.slot)];
            done.push_back({d.slot, d.rc, {s.buffer.data(), s.filled}});
        }
        done_.clear();
        return 0;
    }
    void stopReads(unsigned) override {
        std::lock_guard lock(mutex_);
        queued_.clear();
        done_.clear();
    }

    int bulkOut(const std::uint8_t* data, int length, int& transferred, unsigned) override {
        std::lock_guard lock(mutex_);
        advance();
        kit_->receive(data, static_cast<std::size_t>(length));
        // The kit answers at once, behind what it has sent so far: the
        // answer's end is the stream's end now.
        pullFromKit();
        if (pulled_ > 0) waiting_.push_back({pulled_, t_});
        transferred = length;
        return 0;
    }
    // On the wire's clock: the longest time from a request frame written to
    // the bulk request that brought the end of its answer coming back.
    Micros longestAnswer() const {
        std::lock_guard lock(mutex_);
        return longestAnswer_;
    }
    int maxPacketSize() const override { return kPacket; }

private:
    static constexpr std::size_t kPacket = 64;
    static constexpr std::size_t kPacketData = kPacket - 2;

    struct Slot {
        std::vector<std::uint8_t> buffer;
        std::size_t filled = 0;
        Micros submittedAt{0};
    };
    struct Done {
        int slot;
        int rc;
    };

    Micros elapsed() const { return std::chrono::duration_cast<Micros>(Clock::now() - start_); }

    void advance() {
        const Micros wall = elapsed();
        const Micros gap = wall - lastWall_;
        lastWall_ = wall;
        // An asked-for stall may last its delay; what the test machine adds
        // to it is cut like any other gap.
        const Micros allowed = kHostGap + (stalling_ ? Micros(stallDelay_) : Micros{0});
        if (gap > allowed) paused_ += gap - allowed;
        const Micros now = wall - paused_;
        const bool hadDone = !done_.empty();
        while (t_ + options_.packetTime <= now) {
            t_ += options_.packetTime;
            kit_->advance(options_.packetTime);
            pullFromKit();
            uart();
            usb();
        }
        if (!hadDone && !done_.empty()) wake_.notify_all();
    }

    void pullFromKit() {
        fresh_.resize(kit_->available());
        fresh_.resize(kit_->take(fresh_.data(), fresh_.size()));
        line_.insert(line_.end(), fresh_.begin(), fresh_.end());
        pulled_ += fresh_.size();
    }

    void uart() {
        credit_ += options_.uartBytesPerMs * static_cast<double>(options_.packetTime.count()) / 1000.0;
        while (credit_ >= 1.0 && !line_.empty()) {
            credit_ -= 1.0;
            if (fifo_.size() < options_.fifoBytes) {
                fifo_.push_back(line_.front());
            } else {
                ++overrunBytes_;
                ++delivered_;  // lost, but past: answers behind it still count
                overrunFlag_ = true;
            }
            line_.pop_front();
        }
        if (line_.empty()) credit_ = std::min(credit_, 1.0);
    }

    void usb() {
        if (queued_.empty()) return;
        const int slot = queued_.front();
        Slot& s = slots_[static_cast<std::size_t>(slot)];
        const std::size_t room = s.buffer.size() - s.filled;
        if (fifo_.size() >= kPacketData && room >= kPacket) {
            send(s, kPacketData);
            if (s.buffer.size() - s.filled < kPacket) finish(0);
        } else if (t_ - lastPacket_ >= latency_) {
            send(s, std::min(fifo_.size(), kPacketData));  // short: ends the request
            finish(0);
        } else if (timeout_.count() > 0 && t_ - s.submittedAt >= timeout_) {
            finish(usb_error::kTimeout);
        }
    }

    void send(Slot& s, std::size_t data) {
        s.buffer[s.filled] = 0x01;
        s.buffer[s.filled + 1] = static_cast<std::uint8_t>(0x60 | (overrunFlag_ ? 0x02 : 0x00));
        std::copy_n(fifo_.begin(), data, s.buffer.begin() + static_cast<std::ptrdiff_t>(s.filled + 2));
        fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(data));
        s.filled += 2 + data;
        if (data > 0) overrunFlag_ = false;
        lastPacket_ = t_;
    }

    void finish(int rc) {
        const Slot& s = slots_[static_cast<std::size_t>(queued_.front())];
        delivered_ += s.filled - (s.filled + kPacket - 1) / kPacket * 2;  // without status bytes
        while (!waiting_.empty() && waiting_.front().end <= delivered_) {
            longestAnswer_ = std::max(longestAnswer_, t_ - waiting_.front().writtenAt);
            waiting_.pop_front();
        }
        done_.push_back({queued_.front(), rc});
        queued_.pop_front();
    }

    const std::shared_ptr<sim::SimKit> kit_;
    const Options options_;
    const Clock::time_point start_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    Micros t_{0};  // the wire's time, up to which everything has happened
    Micros lastWall_{0};
    Micros paused_{0};  // the test machine's gaps, cut out of the wire's time
    bool stalling_ = false;
    std::vector<std::uint8_t> fresh_;
    struct Answer {
        std::uint64_t end;  // stream bytes up to the answer's last
        Micros writtenAt;
    };
    std::uint64_t pulled_ = 0;     // stream bytes taken from the kit
    std::uint64_t delivered_ = 0;  // stream bytes in requests that came back
    std::deque<Answer> waiting_;
    Micros longestAnswer_{0};
    std::deque<std::uint8_t> line_;  // sent by the board, still on the UART
    double credit_ = 0;
    std::deque<std::uint8_t> fifo_;
    bool overrunFlag_ = false;
    std::uint64_t overrunBytes_ = 0;
    std::chrono::milliseconds latency_{16};
    Micros lastPacket_{0};
    std::chrono::milliseconds timeout_{0};
    std::vector<Slot> slots_;
    std::deque<int> queued_;
    std::vector<Done> done_;
    int stallEvery_ = 0;
    std::chrono::milliseconds stallDelay_{0};
    int handovers_ = 0;
    int stalls_ = 0;
};

}  // namespace voltaris::test
