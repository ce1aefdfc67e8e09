// The analysis over an hour at 12.5 ksps (45 M samples) fed in chunks of
// 16384, as `crossings` and `measures` read a recording: the detector alone
// on one channel, and every span measure of every channel with a
// capacitance and a charge time. Items/s are samples per second; the aim is
// the hour in under a second (45 M/s). Then the live cost: four triggers
// armed, frames of 25 samples at 12.5 ksps (500 frames a second), reported
// as the share of one core they take (core_share).
//
// With --recording=FILE (an hour written by bench_make_recording) the same
// over the file itself, read with Reader::readInto chunk by chunk, against
// Reader::stats of the whole file as `stats` computes it. The argument is
// the rows read at a time. BM_Offline* run the commands' own pass
// (analysis/Offline.h: chunks read, and measured, on several threads),
// levels and charges as the command line gives them. The file's figures are
// timed by the clock, not by the calling thread's CPU: items/s are samples
// per second of waiting.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analysis/Gaps.h"
#include "analysis/LevelCrossing.h"
#include "analysis/Offline.h"
#include "analysis/SpanMeasures.h"
#include "analysis/Trigger.h"
#include "recording/Reader.h"

using namespace voltaris;
using namespace voltaris::analysis;

namespace {

constexpr std::size_t kChunk = 16384;
constexpr std::uint64_t kHourSamples = 45'000'000;
constexpr double kPeriodS = 8e-5;
constexpr std::size_t kPoolChunks = 4;  // distinct chunks, cycled: in cache, as a chunk just read is

// Volts of one channel: a charge/discharge cycle of a few seconds with ADC
// noise, so the levels are crossed again and again.
double voltsAt(std::uint64_t row, std::size_t channel) {
    const double t = static_cast<double>(row) * kPeriodS;
    const double noise = static_cast<double>((row * 2654435761u + channel * 40503u) >> 13 & 15) * kCountsToVolts;
    return 2.0 + 1.2 * std::sin(t * (0.9 + 0.1 * static_cast<double>(channel))) + noise;
}

struct Pool {
    std::array<std::vector<double>, kChannels> volts;
    std::array<std::vector<FlagCode>, kChannels> flags;
    Pool() {
        const std::size_t n = kPoolChunks * kChunk;
        for (std::size_t c = 0; c < kChannels; ++c) {
            volts[c].resize(n);
            flags[c].resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                volts[c][i] = voltsAt(i, c);
                flags[c][i] = (i / 5000) % 7 == 0 ? FlagCode::Set : FlagCode::Clear;
            }
        }
    }
};

// Calls f(times, offset into the pool, n) for each chunk of the hour; the
// times are written afresh per chunk, as a reader converts them.
template <class F>
void forEachChunk(std::vector<double>& times, F&& f) {
    times.resize(kChunk);
    for (std::uint64_t row = 0; row < kHourSamples; row += kChunk) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, kHourSamples - row));
        for (std::size_t i = 0; i < n; ++i) times[i] = static_cast<double>(row + i) * kPeriodS;
        f(std::span<const double>(times.data(), n), ((row / kChunk) % kPoolChunks) * kChunk, n);
    }
}

void BM_CrossingsHour(benchmark::State& state) {
    const Pool p;
    std::vector<double> times;
    std::size_t found = 0;
    for (auto _ : state) {
        LevelCrossing d(2.5, state.range(0) * 0.01);
        found = 0;
        forEachChunk(times, [&](std::span<const double> t, std::size_t at, std::size_t n) {
            d.feed(t, std::span(p.volts[VSTS]).subspan(at, n), [&](const Crossing&) { ++found; });
        });
        benchmark::DoNotOptimize(found);
    }
    state.counters["crossings"] = static_cast<double>(found);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kHourSamples));
}
BENCHMARK(BM_CrossingsHour)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_MeasuresHour(benchmark::State& state) {
    const Pool p;
    std::vector<double> times;
    MeasureSetup setup;  // every channel
    setup.capacitances = {{VSTS, 0.0047}};
    setup.charges = {{VSTS, 1.0, 3.0}, {VSTS, 3.0, 1.0}};
    for (auto _ : state) {
        SpanMeasures m(setup);
        forEachChunk(times, [&](std::span<const double> t, std::size_t at, std::size_t n) {
            Columns c;
            c.timeS = t;
            for (std::size_t k = 0; k < kChannels; ++k) {
                c.volts[k] = std::span(p.volts[k]).subspan(at, n);
                c.flags[k] = std::span(p.flags[k]).subspan(at, n);
            }
            m.feed(c);
        });
        benchmark::DoNotOptimize(m.figures());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kHourSamples));
}
BENCHMARK(BM_MeasuresHour)->Unit(benchmark::kMillisecond);

// The chunk's times alone, to subtract from the figures above.
void BM_TimesOnlyHour(benchmark::State& state) {
    std::vector<double> times;
    for (auto _ : state) {
        forEachChunk(times,
                     [&](std::span<const double> t, std::size_t, std::size_t) { benchmark::DoNotOptimize(t[0]); });
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kHourSamples));
}
BENCHMARK(BM_TimesOnlyHour)->Unit(benchmark::kMillisecond);

// Four triggers armed on 25-sample frames; with arg 1 the window gate of a
// recording that keeps 1 s before and after each trigger runs too.
void BM_LiveFourTriggers(benchmark::State& state) {
    const bool gated = state.range(0) != 0;
    constexpr std::size_t kFrames = 5000;  // 10 s of frames, cycled
    std::vector<Sample> samples(kFrames * 25);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i].timeMs = static_cast<double>(i) * 0.08;
        for (std::size_t c = 0; c < kMeasuredChannels; ++c)
            samples[i].counts[c] = static_cast<std::uint32_t>(std::lround(voltsAt(i * 400, c) / kCountsToVolts));
    }
    TriggerSet set({{VSUP, false, 1.8}, {VSUP, true, 3.0}, {VSTS, true, 3.1}, {VHRV, false, 1.0}}, {0.05, 1.0, 1.0, 0});
    WindowGate gate(1.0, 1.0);
    std::vector<Trigger> hits;
    std::size_t frame = 0, kept = 0;
    for (auto _ : state) {
        std::span<Sample> f(samples.data() + frame * 25, 25);
        hits.clear();
        set.feed(f, [&](const Trigger& t) { hits.push_back(t); });
        if (gated) {
            gate.feed(
                f, set.frameTimes(), hits, [&](std::span<const Sample> run) { kept += run.size(); }, [] {});
        }
        if (++frame == kFrames) {
            // Times go on over the next round of the same frames.
            state.PauseTiming();
            frame = 0;
            for (Sample& s : samples) s.timeMs += kFrames * 25 * 0.08;
            state.ResumeTiming();
        }
    }
    benchmark::DoNotOptimize(kept);
    state.counters["triggers"] = static_cast<double>(set.count());
    // Seconds of CPU per second of measurement: 500 frames a second.
    state.counters["core_share"] = benchmark::Counter(static_cast<double>(state.iterations()) / 500.0,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LiveFourTriggers)->Arg(0)->Arg(1);

// A recording read chunk by chunk: the loop a command runs. Marks of
// missing samples split the chunks; the detectors start afresh after them.
struct FileChunks {
    const recording::Reader& reader;
    std::size_t rows;  // read at a time
    std::vector<double> times;
    std::array<std::vector<double>, kChannels> volts;
    std::array<std::vector<FlagCode>, kChannels> flags;

    // f(const Columns&) per piece, gap() before a piece that follows missing samples.
    template <class F, class G>
    bool forEach(bool allChannels, F&& f, G&& gap) {
        std::vector<std::uint64_t> gapRows;
        for (const auto& m : reader.marks())
            if (m.kind != recording::MarkKind::RateChange) gapRows.push_back(m.row);
        times.resize(rows);
        std::vector<recording::ColumnOut> out = {{recording::ColumnOut::As::Seconds, 0, times.data()}};
        for (std::size_t c = 0; c < kChannels; ++c) {
            if (!allChannels && c != VSTS) continue;
            const bool flag = c >= kMeasuredChannels;
            volts[c].resize(flag ? 0 : rows);
            flags[c].resize(flag ? rows : 0);
            out.push_back({flag ? recording::ColumnOut::As::FlagCode : recording::ColumnOut::As::Volts,
                           static_cast<int>(c), flag ? static_cast<void*>(flags[c].data()) : volts[c].data()});
        }
        analysis::GapSplitter split(gapRows);
        for (std::uint64_t row = 0; row < reader.sampleCount(); row += rows) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(rows, reader.sampleCount() - row));
            if (!reader.readInto(row, n, out)) return false;
            split.split(row, n, [&](std::size_t from, std::size_t count, bool afterGap) {
                if (afterGap) gap();
                Columns c;
                c.timeS = std::span<const double>(times).subspan(from, count);
                for (std::size_t k = 0; k < kChannels; ++k) {
                    if (!volts[k].empty()) c.volts[k] = std::span<const double>(volts[k]).subspan(from, count);
                    if (!flags[k].empty()) c.flags[k] = std::span<const FlagCode>(flags[k]).subspan(from, count);
                }
                f(c);
            });
        }
        return true;
    }
};

void BM_FileCrossings(benchmark::State& state, const recording::Reader* reader) {
    std::size_t found = 0;
    for (auto _ : state) {
        LevelCrossing d(3.05);
        found = 0;
        FileChunks chunks{*reader, static_cast<std::size_t>(state.range(0)), {}, {}, {}};
        const bool ok = chunks.forEach(
            false, [&](const Columns& c) { d.feed(c.timeS, c.volts[VSTS], [&](const Crossing&) { ++found; }); },
            [&] { d.restart(); });
        if (!ok) state.SkipWithError("reading failed");
    }
    state.counters["crossings"] = static_cast<double>(found);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * reader->sampleCount()));
}

void BM_FileMeasures(benchmark::State& state, const recording::Reader* reader) {
    MeasureSetup setup;
    setup.capacitances = {{VSTS, 0.0047}};
    setup.charges = {{VSTS, 1.0, 3.0}, {VSTS, 3.0, 1.0}};
    for (auto _ : state) {
        SpanMeasures m(setup);
        FileChunks chunks{*reader, static_cast<std::size_t>(state.range(0)), {}, {}, {}};
        if (!chunks.forEach(
                true, [&](const Columns& c) { m.feed(c); }, [&] { m.gap(); }))
            state.SkipWithError("reading failed");
        benchmark::DoNotOptimize(m.figures());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * reader->sampleCount()));
}

void BM_FileStats(benchmark::State& state, const recording::Reader* reader) {
    for (auto _ : state) benchmark::DoNotOptimize(reader->stats(0, reader->durationS()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * reader->sampleCount()));
}

void BM_OfflineCrossings(benchmark::State& state, const recording::Reader* reader) {
    std::size_t found = 0;
    for (auto _ : state) {
        const auto got = recordingCrossings(*reader, "VSTS", "3.05", 0, {});
        if (!got) state.SkipWithError(got.error.c_str());
        found = got ? got->size() : 0;
    }
    state.counters["crossings"] = static_cast<double>(found);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * reader->sampleCount()));
}

void BM_OfflineMeasures(benchmark::State& state, const recording::Reader* reader) {
    const std::string caps[] = {"VSTS=0.0047"}, charges[] = {"VSTS=1:3", "VSTS=3:1"};
    const auto setup = measureSetup(*reader, caps, charges);
    for (auto _ : state) {
        const auto got = recordingMeasures(*reader, *setup, {});
        if (!got) state.SkipWithError(got.error.c_str());
        benchmark::DoNotOptimize(got);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * reader->sampleCount()));
}

}  // namespace

int main(int argc, char** argv) {
    std::string file;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--recording=", 12) == 0)
            file = argv[i] + 12;
        else
            args.push_back(argv[i]);
    }
    std::unique_ptr<recording::Reader> reader;
    if (!file.empty()) {
        std::string error;
        reader = recording::Reader::open(file, error);
        if (!reader) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        benchmark::RegisterBenchmark("BM_FileCrossings", BM_FileCrossings, reader.get())
            ->Arg(16384)
            ->Arg(262144)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_FileMeasures", BM_FileMeasures, reader.get())
            ->Arg(16384)
            ->Arg(262144)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_FileStats", BM_FileStats, reader.get())
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_OfflineCrossings", BM_OfflineCrossings, reader.get())
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_OfflineMeasures", BM_OfflineMeasures, reader.get())
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
