// HDF5 recordings: rows per second through the writer (compression
// included), file size per hour for the simulated kit's smooth signals and
// for noisy ones, opening and a 6-channel x 1000-pixel view of 1-minute,
// 1-hour (and, with VOLTARIS_BENCH_24H=1, 24-hour) recordings, and the
// statistics of a whole hour. Files go to a folder made in the temporary one.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "recording/CursorStats.h"
#include "recording/Hdf5Writer.h"
#include "recording/Reader.h"
#include "sim/BoardModel.h"

using namespace voltaris;
using namespace voltaris::recording;

namespace {

void check(const std::optional<std::string>& error) {
    if (!error) return;
    std::fprintf(stderr, "%s\n", error->c_str());
    std::abort();
}

constexpr double kPeriodMs = 0.08;  // 12.5 ksps
constexpr std::uint64_t kRate = 12'500;

struct Folder {
    std::filesystem::path path;
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "voltaris-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::temp_directory_path();
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};
Folder gFolder;

enum class Signal { Smooth, Noisy, Synthetic };

// Frames of the simulated kit's board (smooth), the same with random low
// bits (noisy), or a cheap wave for the long files.
class Source {
public:
    explicit Source(Signal s) : signal_(s) {}
    void frame(std::uint64_t f, std::array<Sample, 25>& out) {
        for (std::size_t i = 0; i < 25; ++i) {
            const std::uint64_t row = f * 25 + i;
            Sample& s = out[i];
            s.timeMs = static_cast<double>(f) * 2 + static_cast<double>(i) * kPeriodMs;
            if (signal_ == Signal::Synthetic) {
                for (std::size_t c = 0; c < kMeasuredChannels; ++c)
                    s.counts[c] =
                        static_cast<std::uint32_t>(20000 + 3000 * std::sin(static_cast<double>(row) * 1e-5 + c)) +
                        (row * 2654435761u >> 20 & 3);
            } else {
                const auto words = board_.sample(std::chrono::microseconds(static_cast<std::int64_t>(row) * 80));
                // Frame word order to store order, as the store does.
                static constexpr std::array<std::size_t, 8> kWordToChannel = {0, 2, 1, 4, 5, 6, 3, 7};
                for (std::size_t w = 0; w < kMeasuredChannels; ++w) {
                    std::uint32_t v = words[w];
                    if (signal_ == Signal::Noisy) v = (v & ~0x3Fu) | (rng_() & 0x3F);
                    s.counts[kWordToChannel[w]] = v;
                }
            }
            s.counts[HRV_LOW] = 0;
            s.counts[BAT_LOW] = 0;
        }
    }

private:
    Signal signal_;
    sim::BoardModel board_;
    std::minstd_rand rng_{7};
};

// Writes `rows` rows through a Hdf5Writer, keeping the hand-off at most a few
// million rows ahead of the writer, as a live measurement is.
void writeFile(const std::filesystem::path& file, std::uint64_t rows, Signal signal) {
    Source source(signal);
    Hdf5Writer r;
    WriterOptions options;
    RecordingInfo& info = options.info;
    info.samplePeriodMs = kPeriodMs;
    check(r.start(file, options));
    std::array<Sample, 25> frame;
    for (std::uint64_t f = 0; f < rows / 25; ++f) {
        source.frame(f, frame);
        r.pushFrame(frame, kPeriodMs);
        if (f % 40000 == 0)
            while (r.samplesWritten() + 4'000'000 < f * 25) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    check(r.stop());
}

double processCpuS() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double threadCpuS() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// rows_per_writer_cpu_s: rows over the CPU time of every thread but the
// pushing one, i.e. what the writer manages on a core of its own (the
// wall-clock rate depends on how busy the machine is).
void BM_WriteRows(benchmark::State& state) {
    const auto signal = static_cast<Signal>(state.range(0));
    const std::uint64_t rows = 5'000'000;
    // The samples are made beforehand, so only the writer is timed.
    Source source(signal);
    std::vector<std::array<Sample, 25>> frames(rows / 25);
    for (std::uint64_t f = 0; f < frames.size(); ++f) source.frame(f, frames[f]);
    const auto file = gFolder.path / "write.h5";
    std::uint64_t bytes = 0;
    const double process0 = processCpuS(), thread0 = threadCpuS();
    for (auto _ : state) {
        Hdf5Writer r;
        WriterOptions options;
        RecordingInfo& info = options.info;
        info.samplePeriodMs = kPeriodMs;
        check(r.start(file, options));
        for (std::uint64_t f = 0; f < frames.size(); ++f) {
            r.pushFrame(frames[f], kPeriodMs);
            if (f % 4000 == 0)
                while (r.samplesWritten() + 300'000 < f * 25)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        check(r.stop());
        bytes = std::filesystem::file_size(file);
    }
    const double writerCpu = (processCpuS() - process0) - (threadCpuS() - thread0);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
    state.counters["rows_per_writer_cpu_s"] = static_cast<double>(state.iterations() * rows) / writerCpu;
    state.counters["MB_per_hour"] = static_cast<double>(bytes) / 1e6 * (3600.0 * kRate / static_cast<double>(rows));
    state.counters["bytes_per_row"] = static_cast<double>(bytes) / static_cast<double>(rows);
    std::filesystem::remove(file);
}
BENCHMARK(BM_WriteRows)
    ->Arg(static_cast<int>(Signal::Smooth))
    ->Arg(static_cast<int>(Signal::Noisy))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// Synthetic recordings by length in seconds, made once on first use.
std::map<std::int64_t, std::filesystem::path> gFiles;
const std::filesystem::path& recordingOf(std::int64_t seconds) {
    auto it = gFiles.find(seconds);
    if (it == gFiles.end()) {
        // Appended: GCC 12 at -O3 misreads "r" + to_string(...) (-Wrestrict).
        std::string name = std::to_string(seconds);
        name.insert(0, 1, 'r');
        name += ".h5";
        const auto file = gFolder.path / name;
        writeFile(file, static_cast<std::uint64_t>(seconds) * kRate, Signal::Synthetic);
        it = gFiles.emplace(seconds, file).first;
    }
    return it->second;
}

bool lengthWanted(benchmark::State& state) {
    if (state.range(0) <= 3600 || getenv("VOLTARIS_BENCH_24H")) return true;
    state.SkipWithError("24 h only with VOLTARIS_BENCH_24H=1");
    return false;
}

void BM_Open(benchmark::State& state) {
    if (!lengthWanted(state)) return;
    const auto& file = recordingOf(state.range(0));
    for (auto _ : state) {
        std::string error;
        auto r = Reader::open(file, error);
        benchmark::DoNotOptimize(r);
    }
}

// Six channels, 1000 pixels: the whole recording, a hundredth of it, 50 ms.
// Warm: one reader, views repeated. Cold: a fresh reader for each view.
void BM_View(benchmark::State& state) {
    if (!lengthWanted(state)) return;
    const auto& file = recordingOf(state.range(0));
    const bool cold = state.range(2) != 0;
    std::string error;
    auto reader = Reader::open(file, error);
    const double length = reader->durationS();
    const double span = state.range(1) == 0 ? length : state.range(1) == 1 ? length / 100 : 0.05;
    const double from = (length - span) / 2;
    const int channels[] = {0, 1, 2, 3, 4, 5};
    std::size_t entries = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            reader.reset();
            state.ResumeTiming();
            reader = Reader::open(file, error);
        }
        const auto v = reader->view(from, from + span, channels, 1000);
        entries = v->timeS.size();
        benchmark::DoNotOptimize(v);
    }
    state.counters["entries"] = static_cast<double>(entries);
}

void BM_StatsWhole(benchmark::State& state) {
    if (!lengthWanted(state)) return;
    const auto& file = recordingOf(state.range(0));
    std::string error;
    auto reader = Reader::open(file, error);
    for (auto _ : state) benchmark::DoNotOptimize(reader->stats(0, 1e12));
}

void BM_StatsExact10s(benchmark::State& state) {
    const auto& file = recordingOf(state.range(0));
    std::string error;
    auto reader = Reader::open(file, error);
    for (auto _ : state) benchmark::DoNotOptimize(reader->stats(100, 110));
}

// The cursor readout of an opened hour, worked out again on each step of a
// drag: the sample nearest each line and the statistics between them, over
// 10 s (just below the exact limit: every sample read) and over 50 minutes.
void BM_CursorReadout(benchmark::State& state) {
    const auto& file = recordingOf(3600);
    std::string error;
    auto reader = Reader::open(file, error);
    const double fromMs = 123'456.7;
    const CursorTimes cursors{fromMs, fromMs + static_cast<double>(state.range(0)) * 1000};
    for (auto _ : state) benchmark::DoNotOptimize(cursorStats(FileSource(*reader), cursors));
}

void lengths(benchmark::internal::Benchmark* b) {
    for (std::int64_t s : {60, 3600, 86400}) b->Arg(s);
}
void views(benchmark::internal::Benchmark* b) {
    for (std::int64_t s : {60, 3600, 86400})
        for (std::int64_t zoom : {0, 1, 2})
            for (std::int64_t cold : {0, 1}) b->Args({s, zoom, cold});
}

BENCHMARK(BM_Open)->Apply(lengths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_View)->Apply(views)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatsWhole)->Apply(lengths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatsExact10s)->Arg(3600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorReadout)->Arg(10)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
