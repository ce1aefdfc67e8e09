#pragma once
// The kit's FTDI bridge chip as libftdi and libusb show it, behind FtdiApi,
// with a simulated kit on its UART, in real time. Its bulk IN requests run
// through the program's own BulkReads over an emulated libusb, so the tests
// exercise the request handling the real backend uses. What it keeps of the
// real chip is what decides whether a reader keeps up or gets stuck:
// - a bulk IN request ends on a short packet, when full, or on its timeout
//   with what arrived; requests are served in the order they were queued;
// - a packet is 64 bytes (full speed) or 512 (high speed), two status bytes
//   and the rest data; a full one goes as soon as a request is queued, a
//   partial one (or the status bytes alone) when the latency timer runs out,
//   and the timer restarts with every packet sent;
// - the UART brings bytes at 3 Mbaud into a FIFO of 256 (FT232R) or 512
//   bytes (FT-X); while no request is queued the FIFO fills, and what does
//   not fit is lost; a loss raises the overrun flag in the line status of
//   the packets sent after it, until one carrying data has gone;
// - until the host sets 3 Mbaud after an open, the chip runs at 9600 baud
//   and what the kit sends arrives as a few garbled bytes;
// - completions are handed back by whichever thread handles events,
//   control calls included, as libusb does; a cancel may take its time and
//   carries back what the request had got;
// - faults on request: error statuses (IO, OVERFLOW, a stalled endpoint),
//   an unplug in the middle of a transfer, a chip that hangs, control calls
//   that are slow or run into their timeout;
// - ftdi_sio bound to the chip or not, as libftdi's open, its failures and
//   libusb's release leave it, mirrored in a sysfs tree when given one.
// Time advances lazily, in steps of one packet's time on the bus, whenever
// the bridge calls in, so a stalled reader is seen as it would be on the wire.
// The kit runs on a manual clock that the chip moves along with its own.
//
// The stalls it shows are the ones a test asks for (stallReader). A gap in
// which nobody called in for longer than kHostGap otherwise counts as the
// test machine not running us at all (a loaded CI box), and is cut to that:
// kit and wire wait too, as they could not on real hardware.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "link/usb_bridge/BulkReads.h"
#include "link/usb_bridge/FtdiApi.h"
#include "sim/SimKit.h"
#include "wire/UsbBridge.h"

namespace voltaris::test {

struct EmulatedFtdiOptions {
    std::size_t fifoBytes = 512;               // FT-X; 256 on FT232R
    std::size_t packetBytes = 64;              // 512 on a high-speed chip
    std::chrono::microseconds packetTime{50};  // one packet on the bus
    double uartBytesPerMs = 300;               // 3 Mbaud, 10 bits a byte
    std::chrono::microseconds controlLatency{0};
    // How long a cancelled request takes to come back, in real time.
    std::chrono::milliseconds cancelDelay{0};
    // Where to show the chip in sysfs (sys/bus/usb/devices/1-4); none when empty.
    std::filesystem::path sysfsRoot;
    // Besides the kit: a steady stream of counting bytes on the UART, at
    // this rate (207 is the kit's 12.5 ksps). For benchmarks.
    double streamBytesPerMs = 0;

    static EmulatedFtdiOptions ft232r() {
        EmulatedFtdiOptions o;
        o.fifoBytes = 256;
        return o;
    }
    static EmulatedFtdiOptions ftX() { return {}; }
    // An FT232H: 512-byte packets, each one taking a 512-byte request alone.
    static EmulatedFtdiOptions highSpeed() {
        EmulatedFtdiOptions o;
        o.fifoBytes = 1024;
        o.packetBytes = 512;  // on the wire in ~10 us; the 50 us steps only set the grain
        return o;
    }
};

class EmulatedFtdiChip final : public FtdiApi, private AsyncUsb {
public:
    using Clock = std::chrono::steady_clock;
    using Micros = std::chrono::microseconds;
    using Options = EmulatedFtdiOptions;

    static constexpr Micros kHostGap{2000};
    static constexpr std::uint8_t kBus = 1;
    static constexpr std::uint8_t kAddress = 7;
    static constexpr int kKitBaud = 3000000;

    // `kit` on a manual clock (sim::SimClock::manual()).
    explicit EmulatedFtdiChip(std::shared_ptr<sim::SimKit> kit, Options options = {})
        : kit_(std::move(kit)), options_(std::move(options)), start_(Clock::now()) {
        showInSysfs();
    }
    ~EmulatedFtdiChip() override { reads_.stop(0); }

    // --- what a test asks for ---

    // The reader's completion handling held up: every n-th time requests come
    // back, they are handed over only after `delay`, as if the reader's
    // thread had not run.
    void stallReader(int everyNth, std::chrono::milliseconds delay) {
        std::lock_guard lock(mutex_);
        stallEvery_ = everyNth;
        stallDelay_ = delay;
    }
    // The next `count` requests to end do so with libusb's `rc`, carrying
    // what they had: kIo (a bus error), kOverflow.
    void failTransfers(int rc, int count) {
        std::lock_guard lock(mutex_);
        failRc_ = rc;
        failCount_ = count;
    }
    // The bulk IN endpoint stalls: the request at its head ends with kPipe
    // and the rest wait until clearHalt(). For good: it stalls again after
    // every clear.
    void stallEndpoint(bool forGood) {
        std::lock_guard lock(mutex_);
        stallPending_ = true;
        stallForGood_ = forGood;
    }
    // Pulled out: the requests in flight end with kNoDevice, carrying what
    // they had, and every later call fails.
    void unplug() {
        std::lock_guard lock(mutex_);
        advance();
        unplugged_ = true;
        while (!queue_.empty()) finish(usb_error::kNoDevice);
        wake_.notify_all();
        if (!options_.sysfsRoot.empty()) std::filesystem::remove_all(sysfsDir());
    }
    // A hung chip: no packet leaves it and control calls run into their timeout.
    void hang(bool hung) {
        std::lock_guard lock(mutex_);
        advance();
        hung_ = hung;
        lastPacket_ = t_;
    }
    // The next open claims the interface (detaching ftdi_sio) and then fails
    // with libftdi's `rc`, as its reset or baud step does (-6, -7).
    void failOpenAfterClaim(int rc) {
        std::lock_guard lock(mutex_);
        openFailure_ = rc;
    }
    // As a program killed while it had the chip leaves it: nobody holds it,
    // and ftdi_sio is not bound.
    void leaveDetached() {
        std::lock_guard lock(mutex_);
        driverBound_ = false;
        showInSysfs();
    }

    bool kernelDriverBound() const {
        std::lock_guard lock(mutex_);
        return driverBound_;
    }
    bool isOpen() const {
        std::lock_guard lock(mutex_);
        return open_;
    }
    unsigned controlTimeoutMs() const {
        std::lock_guard lock(mutex_);
        return controlTimeoutMs_;
    }
    std::uint64_t overrunBytes() const {
        std::lock_guard lock(mutex_);
        return overrunBytes_;
    }
    int stalls() const {
        std::lock_guard lock(mutex_);
        return stalls_;
    }
    int clearedHalts() const {
        std::lock_guard lock(mutex_);
        return clearedHalts_;
    }
    // Requests submitted again while still in flight (libusb refuses them),
    // and ones freed while in flight (which libusb forbids).
    int busySubmits() const {
        std::lock_guard lock(mutex_);
        return busySubmits_;
    }
    int freedInFlight() const {
        std::lock_guard lock(mutex_);
        return freedInFlight_;
    }
    // Completions handed back by a control call's event handling.
    int completionsOnControlCalls() const {
        std::lock_guard lock(mutex_);
        return completionsOnControlCalls_;
    }
    // Bytes that arrived garbled at 9600 baud.
    std::uint64_t garbledBytes() const {
        std::lock_guard lock(mutex_);
        return garbled_;
    }
    // On the wire's clock: the longest time from a request frame written to
    // the bulk request that brought the end of its answer coming back.
    Micros longestAnswer() const {
        std::lock_guard lock(mutex_);
        return longestAnswer_;
    }

    // --- FtdiApi ---

    int openBusAddr(std::uint8_t bus, std::uint8_t address, bool detach) override {
        std::lock_guard lock(mutex_);
        advance();
        if (unplugged_ || bus != kBus || address != kAddress) return ftdi_open::kNotFound;
        if (driverBound_ && !detach) return ftdi_open::kCannotClaim;
        if (detach) driverBound_ = false;
        detached_ = detach;
        // libftdi resets the chip: back to 9600 baud, FIFO empty.
        fifo_.clear();
        baud_ = 9600;
        if (openFailure_ != 0) {
            // libftdi's cleanup is libusb_close alone: nothing gives ftdi_sio back.
            const int rc = openFailure_;
            openFailure_ = 0;
            showInSysfs();
            return rc;
        }
        open_ = true;
        showInSysfs();
        return 0;
    }
    std::vector<FtdiUsbDevice> findAll() override {
        std::lock_guard lock(mutex_);
        if (unplugged_) return {};
        return {{kBus, kAddress, 0, kDeviceDescription, "EMU00001"}};
    }
    void close() override {
        reads_.stop(1000);
        std::lock_guard lock(mutex_);
        // libusb_release_interface gives back what auto-detach took; not after an unplug.
        if (open_ && detached_ && !unplugged_) driverBound_ = true;
        open_ = false;
        showInSysfs();
    }
    std::string errorString() const override { return "emulated failure"; }
    int attachKernelDriver(std::uint8_t bus, std::uint8_t address) override {
        std::lock_guard lock(mutex_);
        if (unplugged_ || bus != kBus || address != kAddress) return usb_error::kNoDevice;
        if (open_ || driverBound_) return usb_error::kBusy;
        driverBound_ = true;
        showInSysfs();
        return 0;
    }
    void setControlTimeout(unsigned ms) override {
        std::lock_guard lock(mutex_);
        controlTimeoutMs_ = ms;
    }
    int clearHalt() override {
        std::lock_guard lock(mutex_);
        if (unplugged_) return usb_error::kNoDevice;
        ++clearedHalts_;
        halted_ = false;
        if (stallForGood_) stallPending_ = true;
        wake_.notify_all();
        return 0;
    }

    int setBaudRate(int baud) override {
        return control([&] {
            baud_ = baud;
            return 0;
        });
    }
    int setLineProperty(int, int, int) override {
        return control([] { return 0; });
    }
    int setFlowControl(FtdiFlow, std::uint8_t, std::uint8_t) override {
        return control([] { return 0; });
    }
    int setDtrRts(bool, bool) override {
        return control([] { return 0; });
    }
    int setLatencyTimer(std::uint8_t ms) override {
        return control([&] {
            latency_ = std::chrono::milliseconds(std::clamp<int>(ms, 1, 255));
            return 0;
        });
    }
    int getLatencyTimer(std::uint8_t& ms) override {
        return control([&] {
            ms = static_cast<std::uint8_t>(latency_.count());
            return 0;
        });
    }
    int purge(bool rx, bool) override {
        return control([&] {
            if (rx) {
                delivered_ += fifo_.size();
                fifo_.clear();
            }
            return 0;
        });
    }
    int pollModemStatus(std::uint16_t& status, unsigned timeoutMs) override {
        const int rc = control(
            [&] {
                status = 0x6001;
                return 0;
            },
            timeoutMs);
        if (rc == kControlTimedOut) return usb_error::kTimeout;
        return rc == kControlGone ? usb_error::kNoDevice : rc;
    }

    int startReads(int count, int length, unsigned timeoutMs) override {
        reads_.stop(1000);
        {
            std::lock_guard lock(mutex_);
            if (unplugged_) return usb_error::kNoDevice;
        }
        return reads_.start(count, length, timeoutMs);
    }
    int submitRead(int slot) override { return reads_.submit(slot); }
    int waitReads(unsigned timeoutMs, std::vector<FtdiReadDone>& done) override {
        {
            std::lock_guard lock(mutex_);
            readerThread_ = std::this_thread::get_id();
        }
        return reads_.wait(timeoutMs, done);
    }
    void stopReads(unsigned timeoutMs) override { reads_.stop(timeoutMs); }

    int bulkOut(const std::uint8_t* data, int length, int& transferred, unsigned) override {
        std::lock_guard lock(mutex_);
        advance();
        transferred = 0;
        if (unplugged_) return usb_error::kNoDevice;
        kit_->receive(data, static_cast<std::size_t>(length));
        // The kit answers at once, behind what it has sent so far: the
        // answer's end is the stream's end now.
        pullFromKit();
        if (pulled_ > 0) waiting_.push_back({pulled_, t_});
        transferred = length;
        return 0;
    }
    int maxPacketSize() const override { return static_cast<int>(options_.packetBytes); }

private:
    static constexpr int kControlTimedOut = -1;  // libftdi's "USB control message failed"
    static constexpr int kControlGone = -4;      // libftdi's "USB device unavailable"

    struct Transfer {
        std::uint8_t* buffer = nullptr;
        std::size_t length = 0;
        std::chrono::milliseconds timeout{0};
        Callback done = nullptr;
        void* user = nullptr;
        bool inFlight = false;  // submitted and its callback not yet run
        bool cancelling = false;
        Clock::time_point cancelAt{};
        std::size_t filled = 0;
        Micros submittedAt{0};
        int rc = 0;
    };

    // --- AsyncUsb ---

    void* allocTransfer(std::uint8_t* buffer, int length, unsigned timeoutMs, Callback done, void* user) override {
        std::lock_guard lock(mutex_);
        if (unplugged_) return nullptr;
        auto t = std::make_unique<Transfer>();
        t->buffer = buffer;
        t->length = static_cast<std::size_t>(length);
        t->timeout = std::chrono::milliseconds(timeoutMs);
        t->done = done;
        t->user = user;
        transfers_.push_back(std::move(t));
        return transfers_.back().get();
    }
    int submitTransfer(void* handle) override {
        std::lock_guard lock(mutex_);
        advance();
        auto* t = static_cast<Transfer*>(handle);
        if (t->inFlight) {
            ++busySubmits_;
            return usb_error::kBusy;
        }
        if (unplugged_) return usb_error::kNoDevice;
        t->inFlight = true;
        t->cancelling = false;
        t->filled = 0;
        t->submittedAt = t_;
        queue_.push_back(t);
        return 0;
    }
    int cancelTransfer(void* handle) override {
        std::lock_guard lock(mutex_);
        auto* t = static_cast<Transfer*>(handle);
        if (std::find(queue_.begin(), queue_.end(), t) == queue_.end()) return usb_error::kNotFound;
        if (!t->cancelling) {
            t->cancelling = true;
            t->cancelAt = Clock::now() + options_.cancelDelay;
        }
        return 0;
    }
    void freeTransfer(void* handle) override {
        std::lock_guard lock(mutex_);
        auto* t = static_cast<Transfer*>(handle);
        if (t->inFlight) {
            ++freedInFlight_;  // kept: libusb would crash here, the emulation counts it
            return;
        }
        std::erase_if(transfers_, [t](const auto& p) { return p.get() == t; });
    }
    int handleEvents(unsigned timeoutMs, int* completed) override {
        std::unique_lock lock(mutex_);
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            advance();
            if (!done_.empty()) break;
            if (completed != nullptr && std::atomic_ref<int>(*completed).load() != 0) return 0;
            if (Clock::now() >= end) return 0;
            wake_.wait_for(lock, options_.packetTime * 2);
        }
        if (stallEvery_ > 0 && std::this_thread::get_id() == readerThread_ && ++handovers_ % stallEvery_ == 0) {
            ++stalls_;
            const auto delay = stallDelay_;
            stalling_ = true;
            lock.unlock();
            std::this_thread::sleep_for(delay);
            lock.lock();
            advance();  // what happened on the wire meanwhile
            stalling_ = false;
        }
        deliver(lock);
        return 0;
    }

    // Runs the callbacks of the requests that ended, on this thread, as
    // libusb's event handling does. Called and returns with `lock` held.
    int deliver(std::unique_lock<std::mutex>& lock) {
        std::vector<Transfer*> ended;
        ended.swap(done_);
        for (Transfer* t : ended) t->inFlight = false;
        lock.unlock();
        for (Transfer* t : ended) t->done(t->user, t->rc, static_cast<int>(t->filled));
        lock.lock();
        wake_.notify_all();
        return static_cast<int>(ended.size());
    }

    // A control transfer: its latency, libusb's event handling inside it
    // (which may hand back bulk completions on this thread), its timeout on
    // a hung chip.
    template <typename Call>
    int control(Call&& call, unsigned timeoutMs = 0) {
        std::unique_lock lock(mutex_);
        advance();
        if (unplugged_) return kControlGone;
        const unsigned timeout = timeoutMs != 0 ? timeoutMs : controlTimeoutMs_;
        if (hung_) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
            return kControlTimedOut;
        }
        if (options_.controlLatency.count() > 0) {
            lock.unlock();
            std::this_thread::sleep_for(options_.controlLatency);
            lock.lock();
            advance();
        }
        if (std::this_thread::get_id() != readerThread_ && !done_.empty()) {
            completionsOnControlCalls_ += deliver(lock);
        }
        return call();
    }

    Micros elapsed() const { return std::chrono::duration_cast<Micros>(Clock::now() - start_); }

    std::filesystem::path sysfsDir() const { return options_.sysfsRoot / "sys/bus/usb/devices/1-4"; }

    // The device as KitDiscovery reads it: its strings, and the driver of
    // interface 0 (ftdi_sio, usbfs while a program has it, or none).
    void showInSysfs() {
        if (options_.sysfsRoot.empty() || unplugged_) return;
        namespace fs = std::filesystem;
        const fs::path dir = sysfsDir();
        fs::create_directories(dir / "1-4:1.0");
        std::ofstream(dir / "idVendor") << "0403\n";
        std::ofstream(dir / "product") << kDeviceDescription << "\n";
        std::ofstream(dir / "serial") << "EMU00001\n";
        std::ofstream(dir / "busnum") << int{kBus} << "\n";
        std::ofstream(dir / "devnum") << int{kAddress} << "\n";
        std::error_code ec;
        fs::remove(dir / "1-4:1.0/driver", ec);
        fs::remove_all(dir / "1-4:1.0/ttyUSB0", ec);
        if (driverBound_) {
            fs::create_symlink("../../../../bus/usb/drivers/ftdi_sio", dir / "1-4:1.0/driver", ec);
            fs::create_directories(dir / "1-4:1.0/ttyUSB0", ec);
        } else if (open_) {
            fs::create_symlink("../../../../bus/usb/drivers/usbfs", dir / "1-4:1.0/driver", ec);
        }
    }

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
        // Cancels come back from the host controller, hung chip or not.
        const auto wallNow = Clock::now();
        for (auto it = queue_.begin(); it != queue_.end();) {
            if ((*it)->cancelling && wallNow >= (*it)->cancelAt) {
                (*it)->rc = usb_error::kInterrupted;  // with what it had got
                done_.push_back(*it);
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
        if (!hadDone && !done_.empty()) wake_.notify_all();
    }

    void pullFromKit() {
        if (options_.streamBytesPerMs > 0) {
            streamCredit_ += options_.streamBytesPerMs * static_cast<double>(options_.packetTime.count()) / 1000.0;
            for (; streamCredit_ >= 1.0; streamCredit_ -= 1.0) line_.push_back(static_cast<std::uint8_t>(streamed_++));
        }
        fresh_.resize(kit_->available());
        fresh_.resize(kit_->take(fresh_.data(), fresh_.size()));
        line_.insert(line_.end(), fresh_.begin(), fresh_.end());
        pulled_ += fresh_.size();
    }

    void uart() {
        credit_ += options_.uartBytesPerMs * static_cast<double>(options_.packetTime.count()) / 1000.0;
        while (credit_ >= 1.0 && !line_.empty()) {
            credit_ -= 1.0;
            const std::uint8_t byte = line_.front();
            line_.pop_front();
            if (baud_ != kKitBaud) {
                // At 9600 baud, each byte the chip samples spans ~300 of the
                // kit's and reads as a break: a zero.
                ++delivered_;
                if (++slowBytes_ % (kKitBaud / 9600) == 0) {
                    ++garbled_;
                    toFifo(0x00);
                }
                continue;
            }
            toFifo(byte);
        }
        if (line_.empty()) credit_ = std::min(credit_, 1.0);
    }
    void toFifo(std::uint8_t byte) {
        if (fifo_.size() < options_.fifoBytes) {
            fifo_.push_back(byte);
        } else {
            ++overrunBytes_;
            ++delivered_;  // lost, but past: answers behind it still count
            overrunFlag_ = true;
        }
    }

    void usb() {
        if (queue_.empty() || hung_ || halted_) return;
        Transfer& s = *queue_.front();
        if (stallPending_) {
            stallPending_ = false;
            halted_ = true;
            finish(usb_error::kPipe);
            return;
        }
        const std::size_t data = options_.packetBytes - 2;
        const std::size_t room = s.length - s.filled;
        if (fifo_.size() >= data && room >= options_.packetBytes) {
            send(s, data);
            if (s.length - s.filled < options_.packetBytes) finish(0);
        } else if (t_ - lastPacket_ >= latency_) {
            send(s, std::min(fifo_.size(), data));  // short: ends the request
            finish(0);
        } else if (s.timeout.count() > 0 && t_ - s.submittedAt >= s.timeout) {
            finish(usb_error::kTimeout);
        }
    }

    void send(Transfer& s, std::size_t data) {
        s.buffer[s.filled] = 0x01;
        s.buffer[s.filled + 1] = static_cast<std::uint8_t>(0x60 | (overrunFlag_ ? 0x02 : 0x00));
        std::copy_n(fifo_.begin(), data, s.buffer + s.filled + 2);
        fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(data));
        s.filled += 2 + data;
        if (data > 0) overrunFlag_ = false;
        lastPacket_ = t_;
    }

    void finish(int rc) {
        Transfer& s = *queue_.front();
        if (rc == 0 && failCount_ > 0) {
            --failCount_;
            rc = failRc_;
        }
        const std::size_t packets = (s.filled + options_.packetBytes - 1) / options_.packetBytes;
        delivered_ += s.filled - packets * 2;  // without status bytes
        while (!waiting_.empty() && waiting_.front().end <= delivered_) {
            longestAnswer_ = std::max(longestAnswer_, t_ - waiting_.front().writtenAt);
            waiting_.pop_front();
        }
        s.rc = rc;
        done_.push_back(&s);
        queue_.pop_front();
    }

    const std::shared_ptr<sim::SimKit> kit_;
    const Options options_;
    const Clock::time_point start_;
    BulkReads reads_{*this};

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::thread::id readerThread_;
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
    std::uint64_t slowBytes_ = 0;
    double streamCredit_ = 0;
    std::uint64_t streamed_ = 0;
    std::uint64_t garbled_ = 0;
    int baud_ = kKitBaud;
    std::deque<std::uint8_t> fifo_;
    bool overrunFlag_ = false;
    std::uint64_t overrunBytes_ = 0;
    std::chrono::milliseconds latency_{16};
    Micros lastPacket_{0};

    std::vector<std::unique_ptr<Transfer>> transfers_;
    std::deque<Transfer*> queue_;  // submitted, served in order
    std::vector<Transfer*> done_;  // ended, callbacks not yet run
    int busySubmits_ = 0;
    int freedInFlight_ = 0;
    int completionsOnControlCalls_ = 0;

    bool open_ = false;
    bool detached_ = false;
    bool driverBound_ = true;
    int openFailure_ = 0;
    unsigned controlTimeoutMs_ = 5000;  // libftdi's default
    bool unplugged_ = false;
    bool hung_ = false;
    bool halted_ = false;
    bool stallPending_ = false;
    bool stallForGood_ = false;
    int clearedHalts_ = 0;
    int failRc_ = 0;
    int failCount_ = 0;

    int stallEvery_ = 0;
    std::chrono::milliseconds stallDelay_{0};
    int handovers_ = 0;
    int stalls_ = 0;
};

}  // namespace voltaris::test
