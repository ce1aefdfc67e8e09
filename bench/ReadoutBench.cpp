// What the window's cursor readout and crossing marks cost, on recordings
// written for the run into a folder of its own at 12.5 ksps:
// - BM_ReadoutFigures: the readout's pass (sourceMeasures, VSTS and BAT_LOW
//   shown, VSTS with a capacitance) over VisualizePage::kFiguresAtOnce
//   samples, the longest span computed at each step of a drag;
// - BM_ViewMarksFile: the marks of a view of ViewCrossings::kMaxSamples
//   (2 M samples), two threshold lines on VSTS, read afresh as after a zoom;
// - BM_ViewMarksLive: a refill during a measurement, 300 ms of new samples
//   (3750) appended to a store of 1 M, fed to the kept detectors.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/SourceFigures.h"
#include "recording/Hdf5Writer.h"

using namespace voltaris;
using namespace voltaris::analysis;

namespace {

constexpr double kPeriodMs = 0.08;

Sample sampleAt(std::uint64_t row) {
    Sample s;
    s.timeMs = kPeriodMs * static_cast<double>(row);
    const double v = 2.0 + 1.2 * std::sin(s.timeMs / 3000.0);  // a slow charge and discharge
    s.counts[VSTS] = static_cast<std::uint32_t>(v / kCountsToVolts);
    s.counts[VSUP] = 21627;
    s.counts[BAT_LOW] = v < 1.5 ? kFlagSetCounts : 0;
    return s;
}

// A recording of `rows` samples in a fresh temporary folder, removed at exit.
struct Recording {
    std::filesystem::path dir, file;
    std::unique_ptr<recording::Reader> reader;
    explicit Recording(std::uint64_t rows) {
        std::string pattern = (std::filesystem::temp_directory_path() / "voltaris-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        dir = pattern;
        file = dir / "r.h5";
        recording::Hdf5Writer w;
        recording::WriterOptions o;
        o.info.samplePeriodMs = kPeriodMs;
        if (w.start(file, o)) return;
        std::array<Sample, 25> frame;
        for (std::uint64_t row = 0; row < rows; row += 25) {
            for (std::size_t i = 0; i < 25; ++i) frame[i] = sampleAt(row + i);
            w.pushFrame(frame, kPeriodMs);
        }
        if (w.stop()) return;
        std::string error;
        reader = recording::Reader::open(file, error);
    }
    ~Recording() {
        reader.reset();
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

// Samples in memory that grow between refills, as the live store's do.
class GrowingSource final : public recording::SampleSource {
public:
    explicit GrowingSource(const std::vector<Sample>& s) : s_(s) {}
    std::optional<recording::TimeSpan> extent() const override { return recording::SpanSource(s_).extent(); }
    std::optional<recording::ChannelVolts> valuesAt(double ms) const override {
        return recording::SpanSource(s_).valuesAt(ms);
    }
    std::optional<recording::SpanStats> stats(recording::TimeSpan span) const override {
        return recording::SpanSource(s_).stats(span);
    }
    std::uint64_t count(std::optional<recording::TimeSpan> span) const override {
        return recording::SpanSource(s_).count(span);
    }
    std::optional<std::string> exportSpan(std::optional<recording::TimeSpan>, const std::filesystem::path&,
                                          std::uint64_t*, const recording::ExportProgress&) const override {
        return "no export here";
    }
    bool visitSamples(recording::TimeSpan span, const recording::SampleVisitor& visit) const override {
        return recording::SpanSource(s_).visitSamples(span, visit);
    }

private:
    const std::vector<Sample>& s_;
};

void BM_ReadoutFigures(benchmark::State& state) {
    const std::uint64_t rows = std::uint64_t{1} << 18;  // VisualizePage::kFiguresAtOnce
    const Recording r(rows);
    if (!r.reader) return state.SkipWithError("no recording");
    const recording::FileSource source(*r.reader);
    std::array<bool, kChannels> shown{};
    shown[VSTS] = shown[BAT_LOW] = true;
    Capacitances farads{};
    farads[VSTS] = 0.0047;
    const MeasureSetup setup = readoutSetup(shown, farads);
    for (auto _ : state) benchmark::DoNotOptimize(sourceMeasures(source, {0, kPeriodMs * rows}, setup));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}
BENCHMARK(BM_ReadoutFigures)->Unit(benchmark::kMillisecond);

void BM_ViewMarksFile(benchmark::State& state) {
    const std::uint64_t rows = ViewCrossings::kMaxSamples - 100;  // whole frames, within the bound
    const Recording r(rows);
    if (!r.reader) return state.SkipWithError("no recording");
    const recording::FileSource source(*r.reader);
    const std::vector<LevelWatch> watches{{VSTS, 1.3}, {VSTS, 2.409}};
    std::size_t marks = 0;
    for (auto _ : state) {
        ViewCrossings v;
        v.update(source, {0, kPeriodMs * static_cast<double>(rows)}, watches);
        marks = v.marks().size();
    }
    state.counters["marks"] = static_cast<double>(marks);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}
BENCHMARK(BM_ViewMarksFile)->Unit(benchmark::kMillisecond);

void BM_ViewMarksLive(benchmark::State& state) {
    constexpr std::uint64_t kStore = 1'000'000, kRefill = 3750;
    std::vector<Sample> samples;
    samples.reserve(kStore + kRefill * 1000);
    for (std::uint64_t row = 0; row < kStore; ++row) samples.push_back(sampleAt(row));
    const std::vector<LevelWatch> watches{{VSTS, 1.3}, {VSTS, 2.409}};
    ViewCrossings v;
    const GrowingSource source(samples);
    v.update(source, {0, samples.back().timeMs}, watches);
    std::uint64_t row = kStore;
    for (auto _ : state) {
        state.PauseTiming();
        if (samples.size() + kRefill > samples.capacity()) {
            samples.resize(kStore);
            row = kStore;
            v.clear();
        }
        for (std::uint64_t i = 0; i < kRefill; ++i) samples.push_back(sampleAt(row++));
        state.ResumeTiming();
        v.update(source, {0, samples.back().timeMs}, watches);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRefill));
}
BENCHMARK(BM_ViewMarksLive)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
