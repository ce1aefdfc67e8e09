// The recording's CSV lines: formatting alone, and formatted and written to a
// file in the temporary folder by the writer thread (lines/s as items/s).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "recording/CsvWriter.h"

using namespace voltaris;
using voltaris::recording::CsvWriter;
using voltaris::recording::formatRecordLine;
using voltaris::recording::kMaxRecordLineBytes;

namespace {

// Samples as a 12.5 ksps measurement stores them: frame times plus 0.08 ms
// steps, counts that wander over the whole range.
std::vector<Sample> samples(std::size_t n) {
    std::vector<Sample> out(n);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        out[i].timeMs = static_cast<double>(i % 25) * 0.08 + static_cast<double>(10 * (i / 25) + 5000);
        for (std::size_t ch = 0; ch < kMeasuredChannels; ++ch) {
            x = x * 1103515245u + 12345u;
            out[i].counts[ch] = (x >> 8) & 0x7FFF;
        }
        out[i].counts[HRV_LOW] = (i & 64) ? kFlagSetCounts : 0;
        out[i].counts[BAT_LOW] = kFlagUndeterminedCounts;
    }
    return out;
}

void BM_FormatRecordLine(benchmark::State& state) {
    const auto in = samples(4096);
    std::vector<char> buf(in.size() * kMaxRecordLineBytes);
    for (auto _ : state) {
        char* p = buf.data();
        for (const Sample& s : in) p = formatRecordLine(s, p);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}
BENCHMARK(BM_FormatRecordLine);

// start, hand over, stop: includes the final fsync and rename.
void BM_RecordToFile(benchmark::State& state) {
    const auto in = samples(static_cast<std::size_t>(state.range(0)));
    const auto file =
        std::filesystem::temp_directory_path() / ("voltaris-bench-" + std::to_string(::getpid()) + ".csv");
    CsvWriter writer;
    for (auto _ : state) {
        if (auto error = writer.start(file, {})) {
            state.SkipWithError(error->c_str());
            break;
        }
        for (const Sample& s : in) writer.push(s);
        if (auto error = writer.stop()) {
            state.SkipWithError(error->c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(std::filesystem::file_size(file)) * state.iterations());
    std::filesystem::remove(file);
}
BENCHMARK(BM_RecordToFile)->Arg(500'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
