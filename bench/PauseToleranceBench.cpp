// How long the backends' reader thread may be held up (a loaded desktop: a
// build, swapping, a slow disk) with nothing lost, at the kit's fastest
// stream (207 kB/s, 12.5 ksps). The libftdi backend runs over the emulated
// chip, the serial one over a pseudo-terminal fed as ftdi_sio feeds its tty;
// the reader is paused at every 5th handover, five times per try. Reported
// per backend and chip FIFO size (256 B: FT232R, 512 B: FT-X) as
// longest_pause_ms, the longest of the tried pauses that lost no byte, and
// lost_at_100ms, the bytes five 100 ms pauses lose; beside them the libftdi
// backend with the eight requests it used to keep queued.
// VOLTARIS_BENCH_TRACE=1 prints each libftdi try to standard error.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "EmulatedFtdiChip.h"
#include "EmulatedFtdiSio.h"
#include "TempDir.h"
#include "link/usb_bridge/FtdiBridge.h"
#include "link/usb_bridge/SerialBridge.h"

using namespace voltaris;
using namespace std::chrono_literals;

namespace {

constexpr double kStreamBytesPerMs = 207;  // 414-byte frames every 2 ms
constexpr int kPausesPerTry = 5;
constexpr int kEveryNth = 5;

// kFtdiEight: the libftdi backend with the eight requests it used to keep.
enum Backend : int { kFtdi = 0, kSerial = 1, kFtdiEight = 2 };

// Drains `bridge` as the receive thread would, counting what it took.
class Consumer {
public:
    explicit Consumer(UsbBridge& bridge) : bridge_(bridge) {
        thread_ = std::jthread([this](std::stop_token stop) {
            std::vector<std::uint8_t> buffer(1 << 16);
            while (!stop.stop_requested()) {
                std::uint32_t got = 0;
                bridge_.read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), got);
                taken_ += got;
                if (got == 0) std::this_thread::sleep_for(1ms);
            }
        });
    }
    // What the bridge's reader has taken from the device so far (never more).
    std::uint64_t takenByReader() {
        const std::uint64_t consumed = taken_.load();
        std::uint32_t queued = 0;
        bridge_.getQueueStatus(queued);
        return consumed + queued;
    }

private:
    UsbBridge& bridge_;
    std::atomic<std::uint64_t> taken_{0};
    std::jthread thread_;
};

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Bytes lost over kPausesPerTry pauses of `pause`; the bridge's own queue
// overflowing counts as well.
std::uint64_t lostFtdi(std::size_t fifo, std::chrono::milliseconds pause, FtdiRequests requests) {
    test::TempDir root;
    test::EmulatedFtdiOptions options;
    options.fifoBytes = fifo;
    options.streamBytesPerMs = kStreamBytesPerMs;
    auto kit = std::make_shared<sim::SimKit>(sim::KitType::Qvkit6200, sim::SimClock::manual());
    auto api = std::make_unique<test::EmulatedFtdiChip>(kit, options);
    test::EmulatedFtdiChip& chip = *api;
    FtdiHost host;
    host.root = root.path();
    FtdiBridge bridge(std::move(api), FtdiBridge::KernelDriver::Detach, host, requests);
    if (bridge.openEx(kDeviceDescription) != FT_OK) return ~0ull;
    bridge.setBaudRate(3000000);  // the chip starts at 9600 after the open
    bridge.setLatencyTimer(2);
    Consumer consumer(bridge);
    // The stream runs from the start; what the FIFO lost before the
    // requests were first queued is not the reader's doing.
    std::this_thread::sleep_for(50ms);
    const std::uint64_t before = chip.overrunBytes();
    chip.stallReader(kEveryNth, pause);
    const bool done = waitFor([&] { return chip.stalls() >= kPausesPerTry; }, 30s);
    chip.stallReader(0, 0ms);
    std::this_thread::sleep_for(20ms);
    const std::uint64_t lost = chip.overrunBytes() - before + bridge.counters().queueOverflowBytes;
    if (std::getenv("VOLTARIS_BENCH_TRACE") != nullptr)
        std::fprintf(stderr, "ftdi fifo %zu pause %lld: stalls %d%s, lost %llu, read %llu\n", fifo,
                     static_cast<long long>(pause.count()), chip.stalls(), done ? "" : " (timed out)",
                     static_cast<unsigned long long>(lost), static_cast<unsigned long long>(consumer.takenByReader()));
    bridge.close();
    return lost;
}

std::uint64_t lostSerial(std::size_t fifo, std::chrono::milliseconds pause) {
    std::unique_ptr<SerialBridge> bridge;
    std::unique_ptr<Consumer> consumer;
    std::atomic<bool> ready{false};
    test::EmulatedFtdiSio sio({fifo, kStreamBytesPerMs, 4096},
                              [&]() -> std::uint64_t { return ready ? consumer->takenByReader() : 0; });
    bridge = std::make_unique<SerialBridge>(sio.ttyPath());
    if (bridge->openEx(kDeviceDescription) != FT_OK) return ~0ull;
    std::atomic<int> handovers{0};
    std::atomic<int> paused{0};
    // The notifier runs on the reader thread after each read it queued.
    bridge->setDataNotifier([&] {
        if (++handovers % kEveryNth == 0 && paused < kPausesPerTry) {
            std::this_thread::sleep_for(pause);
            ++paused;
        }
    });
    consumer = std::make_unique<Consumer>(*bridge);
    ready = true;
    sio.start();
    waitFor([&] { return paused >= kPausesPerTry; }, 30s);
    std::this_thread::sleep_for(20ms);  // what the last pause left behind, drained
    sio.stop();
    const std::uint64_t lost = sio.lostBytes() + bridge->counters().queueOverflowBytes;
    bridge->setDataNotifier({});
    ready = false;
    consumer.reset();
    bridge->close();
    return lost;
}

void BM_PauseTolerance(benchmark::State& state) {
    const auto backend = static_cast<Backend>(state.range(0));
    const auto fifo = static_cast<std::size_t>(state.range(1));
    auto lost = [&](std::chrono::milliseconds pause) {
        if (backend == kSerial) return lostSerial(fifo, pause);
        return lostFtdi(fifo, pause, backend == kFtdi ? FtdiRequests{} : FtdiRequests{8, 512, 0});
    };
    const int pauses[] = {5, 10, 15, 20, 25, 30, 40, 50, 60, 80, 100, 120, 140, 150, 160, 200, 250};
    int longest = 0;
    std::uint64_t at100 = 0;
    for (auto _ : state) {
        longest = 0;
        for (const int ms : pauses) {
            if (lost(std::chrono::milliseconds(ms)) != 0) break;
            longest = ms;
        }
        at100 = lost(100ms);
    }
    const char* name = backend == kFtdi ? "ftdi" : backend == kSerial ? "serial" : "ftdi, 8 requests";
    state.SetLabel(std::string(name) + ", FIFO " + std::to_string(fifo) + " B");
    state.counters["longest_pause_ms"] = longest;
    state.counters["lost_at_100ms"] = static_cast<double>(at100);
}
BENCHMARK(BM_PauseTolerance)
    ->ArgNames({"backend", "fifo"})
    ->ArgsProduct({{kFtdi, kSerial, kFtdiEight}, {256, 512}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
