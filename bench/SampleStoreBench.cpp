// StoreMainDataFrame: ADC main-data frames into the sample store, reported as
// stored samples per second (items/s).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "link/DeviceState.h"
#include "measure/SampleStore.h"

using namespace voltaris;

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

}  // namespace
