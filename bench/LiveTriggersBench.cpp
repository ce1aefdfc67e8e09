// What live triggers add to the receive path at 12.5 ksps: main-data frames
// (25 samples, 500 a second) stored into the SampleStore, whose frame hook
// is the LiveTriggers fan-out with a recording sink behind it, as AppCore
// wires them. Arg 0: nothing armed; 1: four triggers armed; 2: the same with
// the recording's window gate (0.1 s before, 0.2 s after). Each trigger is
// delivered at once (logged, handed to a callback) so its cost counts too.
// core_share is the CPU seconds per second of measurement; the triggers'
// share of a core is its difference to arg 0.
//
// The supply browns out for 40 ms every second (two VSUP triggers a
// second); the other channels carry ADC noise around a level.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "app/HeadlessHost.h"
#include "app/LiveTriggers.h"
#include "base/ActivityLog.h"
#include "link/DeviceState.h"
#include "measure/SampleStore.h"

using namespace voltaris;

namespace {

class QuietHost final : public HeadlessHost {
public:
    void appendLogLine(const std::string&, const std::string&, LogColour) override {}
    void showMessage(const std::string&, const std::string&, MessageIcon) override {}
    bool ask(const std::string&, const std::string&, QuestionButtons) override { return true; }
    void connectionChanged(bool) override {}
};

constexpr std::size_t kFramesPerSecond = 500;

// One second of frames; word order VHRV, VLTS, VSTS, VAUX0, VAUX1, VAUX2, VSUP, VAPP.
std::vector<std::vector<std::uint8_t>> secondOfFrames() {
    std::vector<std::vector<std::uint8_t>> frames(kFramesPerSecond);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        auto& p = frames[f];
        p.resize(SampleStore::kMainFrameBytes);
        for (std::size_t i = 0; i < 25; ++i) {
            const std::size_t n = f * 25 + i;
            const double noise = static_cast<double>((n * 2654435761u) >> 13 & 15) * kCountsToVolts;
            const bool brownOut = n % 12500 >= 6000 && n % 12500 < 6500;
            const std::array<double, 8> volts = {1.9 + noise,
                                                 3.7 + noise,
                                                 3.5 + noise,
                                                 0.36 + noise,
                                                 0.35 + noise,
                                                 0.5 + noise,
                                                 (brownOut ? 1.5 : 3.3) + noise,
                                                 1.8 + noise};
            for (std::size_t w = 0; w < 8; ++w) {
                const auto counts = static_cast<std::uint16_t>(std::lround(volts[w] / kCountsToVolts));
                p[4 + 16 * i + 2 * w] = static_cast<std::uint8_t>(counts & 0xFF);
                p[4 + 16 * i + 2 * w + 1] = static_cast<std::uint8_t>(counts >> 8);
            }
        }
    }
    return frames;
}

void BM_LiveTriggersOnTheReceivePath(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    QuietHost host;
    ActivityLog log(host, false);
    DeviceStateStore device;
    SampleStore store(device);
    store.setSamplePeriodMs(0.08);
    LiveTriggers triggers(store, log, [](const std::function<void()>& fn) { fn(); });
    std::uint64_t recorded = 0, told = 0;
    triggers.setRecording([&recorded](std::span<const Sample> s, double) { recorded += s.size(); });
    if (mode > 0) {
        const auto error = triggers.arm({{VSUP, false, 2.0}, {VSUP, true, 3.0}, {VSTS, true, 3.6}, {VHRV, false, 1.0}},
                                        {0.05, 0.1, 0.2, 0}, [&told](const TriggerEvent&) { ++told; }, {mode == 2, {}});
        if (error) state.SkipWithError(error->c_str());
    }
    auto frames = secondOfFrames();
    std::int32_t stamp = 1000;
    std::size_t next = 0;
    for (auto _ : state) {
        auto& payload = frames[next];
        std::memcpy(payload.data(), &stamp, 4);
        store.storeMainDataFrame(payload);
        stamp += 2;  // 25 samples of 0.08 ms
        if (++next == frames.size()) next = 0;
        if (store.count() > SampleStore::kCompactAt - 100) {
            state.PauseTiming();
            store.reset();
            state.ResumeTiming();
        }
    }
    state.counters["triggers"] = static_cast<double>(told);
    state.counters["recorded"] = static_cast<double>(recorded) / static_cast<double>(state.iterations() * 25);
    // CPU seconds per second of measurement.
    state.counters["core_share"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / static_cast<double>(kFramesPerSecond),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LiveTriggersOnTheReceivePath)->Arg(0)->Arg(1)->Arg(2)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
