// StoreMainDataFrame: ADC main-data frames into the sample store, reported as
// stored samples per second (items/s); and the chart cursors' statistics over
// a store as full as it gets, which a refill computes every 300 ms.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "link/DeviceState.h"
#include "measure/SampleStore.h"
#include "recording/CursorStats.h"

using namespace voltaris;
using namespace voltaris::recording;

namespace {

std::vector<std::uint8_t> frame(std::int32_t stamp) {
    std::vector<std::uint8_t> p(SampleStore::kMainFrameBytes);
    std::memcpy(p.data(), &stamp, 4);
    for (std::size_t i = 4; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 13);
    return p;
}

void BM_StoreMainDataFrame(benchmark::State& state) {
    DeviceStateStore device;
    SampleStore store(device);
    const auto payload = frame(1234);
    std::int64_t stored = 0;
    for (auto _ : state) {
        store.storeMainDataFrame(payload);
        stored += 25;
        // Stay below the compaction threshold so every sample is stored.
        if (store.count() > SampleStore::kCompactAt - 100) store.reset();
    }
    state.SetItemsProcessed(stored);
}
BENCHMARK(BM_StoreMainDataFrame);

// Cursors at the first and the last of 1.5 million samples: one pass over all.
void BM_CursorStatsFullRange(benchmark::State& state) {
    std::vector<Sample> samples(SampleStore::kCapacity);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i].timeMs = static_cast<double>(i) * 0.08;
        for (std::size_t k = 0; k < kChannels; ++k)
            samples[i].counts[k] = static_cast<std::uint32_t>((i * 7 + k) % 32768);
    }
    const CursorTimes cursors{samples.front().timeMs, samples.back().timeMs};
    for (auto _ : state) {
        const CursorStats stats = cursorStats(SpanSource(samples), cursors);
        benchmark::DoNotOptimize(stats);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(samples.size()));
}
BENCHMARK(BM_CursorStatsFullRange)->Unit(benchmark::kMillisecond);

}  // namespace
