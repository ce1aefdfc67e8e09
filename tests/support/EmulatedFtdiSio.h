#pragma once
// The kit's FTDI chip behind the kernel's ftdi_sio, as the serial backend
// sees it: a pseudo-terminal whose far end a thread feeds the way the driver
// does. What decides whether a reader keeps up is kept:
// - the UART brings a steady stream of counting bytes into the chip's FIFO
//   (256 or 512 bytes); what does not fit is lost;
// - ftdi_sio moves the FIFO into the tty while the tty holds less than its
//   line discipline's 4 KiB; once full it throttles, the chip is no longer
//   asked for data, and its FIFO fills.
// What the tty holds is what was written less what the reader took
// (`taken`, counted by the test from the bridge's queue). Time runs in steps
// of 50 us; a gap longer than 2 ms in this thread's own running is cut, as
// the emulated chip does, so a loaded machine is not taken for a slow reader.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace voltaris::test {

class EmulatedFtdiSio {
public:
    struct Options {
        std::size_t fifoBytes = 256;
        double bytesPerMs = 207;  // the kit at 12.5 ksps
        std::size_t ttyBytes = 4096;
    };

    EmulatedFtdiSio(Options options, std::function<std::uint64_t()> taken)
        : options_(options), taken_(std::move(taken)) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        termios tio{};
        ::tcgetattr(master_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(master_, TCSANOW, &tio);
        const char* name = ::ptsname(master_);
        if (name != nullptr) path_ = name;
    }
    ~EmulatedFtdiSio() {
        stop();
        if (master_ >= 0) ::close(master_);
    }
    EmulatedFtdiSio(const EmulatedFtdiSio&) = delete;
    EmulatedFtdiSio& operator=(const EmulatedFtdiSio&) = delete;

    const std::string& ttyPath() const { return path_; }
    void start() {
        running_ = true;
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    std::uint64_t lostBytes() const { return lost_.load(); }
    std::uint64_t writtenBytes() const { return written_.load(); }

private:
    void run() {
        using Clock = std::chrono::steady_clock;
        constexpr auto kStep = std::chrono::microseconds(50);
        constexpr auto kHostGap = std::chrono::microseconds(2000);
        std::deque<std::uint8_t> fifo;
        std::vector<std::uint8_t> out;
        double credit = 0;
        std::uint8_t next = 0;
        auto wire = Clock::now();
        auto last = wire;
        while (running_) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            const auto now = Clock::now();
            if (now - last > kHostGap) wire += (now - last) - kHostGap;
            last = now;
            for (; wire + kStep <= now; wire += kStep) {
                credit += options_.bytesPerMs * 0.05;
                for (; credit >= 1.0; credit -= 1.0) {
                    if (fifo.size() < options_.fifoBytes) {
                        fifo.push_back(next);
                    } else {
                        lost_.fetch_add(1);
                    }
                    ++next;
                }
                const std::uint64_t held = written_.load() - std::min(written_.load(), taken_());
                const std::size_t room = held < options_.ttyBytes ? options_.ttyBytes - held : 0;
                const std::size_t n = std::min(room, fifo.size());
                if (n == 0) continue;
                out.assign(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(n));
                const ssize_t w = ::write(master_, out.data(), out.size());
                if (w > 0) {
                    fifo.erase(fifo.begin(), fifo.begin() + w);
                    written_.fetch_add(static_cast<std::uint64_t>(w));
                }
            }
        }
    }

    const Options options_;
    const std::function<std::uint64_t()> taken_;
    int master_ = -1;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> lost_{0};
    std::atomic<std::uint64_t> written_{0};
};

}  // namespace voltaris::test
