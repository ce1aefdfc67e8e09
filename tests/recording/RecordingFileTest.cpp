// The HDF5 recording: what the writer puts in, the reader gives back, the
// summary levels agree with the samples, and a killed or starved writer
// leaves a file that reads and recovers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "TempDir.h"
#include "recording/CsvWriter.h"
#include "recording/CursorStats.h"
#include "recording/Export.h"
#include "recording/Hdf5Writer.h"
#include "recording/Reader.h"
#include "recording/Recover.h"
#include "recording/Summary.h"

using namespace voltaris;
using namespace voltaris::recording;
using voltaris::test::TempDir;

namespace {

// Smooth channels with a little noise; row `spikeRow` has VHRV at 60000.
Sample sampleAt(std::uint64_t row, double timeMs, std::uint64_t spikeRow = ~0ull) {
    Sample s;
    s.timeMs = timeMs;
    for (std::size_t c = 0; c < kMeasuredChannels; ++c)
        s.counts[c] = static_cast<std::uint32_t>(20000 + 3000 * std::sin(static_cast<double>(row) / 700.0 + c) +
                                                 ((row * 2654435761u) >> 13 & 15));
    s.counts[HRV_LOW] = row % 5000 < 100 ? kFlagSetCounts : 0;
    s.counts[BAT_LOW] = kFlagUndeterminedCounts;
    if (row == spikeRow) s.counts[VHRV] = 60000;
    return s;
}

WriterOptions info(double periodMs = 0.08) {
    WriterOptions o;
    RecordingInfo& i = o.info;
    i.kitType = "QVKIT6200";
    i.firmware = "1.05";
    i.programVersion = "test";
    i.samplePeriodMs = periodMs;
    i.registers = {{0x40, 0x12}, {0x41, 0x34}};
    i.ruleCheckLevel = 1;
    i.ruleCheckLines = {"WARNING : a line"};
    i.thresholdNames = {"v_bat_max_hi"};
    i.thresholdVolts = {4.2};
    return o;
}

// Frames of 25 samples at `periodMs` from `startMs`, rows counted on from `row`.
std::vector<Sample> frames(std::uint64_t& row, double startMs, double periodMs, std::size_t count,
                           std::uint64_t spikeRow = ~0ull) {
    std::vector<Sample> out;
    for (std::size_t i = 0; i < count * 25; ++i, ++row) out.push_back(sampleAt(row, startMs + periodMs * i, spikeRow));
    return out;
}

void push(Hdf5Writer& r, const std::vector<Sample>& samples, double periodMs) {
    for (std::size_t i = 0; i < samples.size(); i += 25)
        r.pushFrame(std::span<const Sample>(samples).subspan(i, 25), periodMs);
}

struct Brute {
    double min = 1e9, max = -1e9, sum = 0, sumSq = 0;
    std::uint64_t n = 0;
};

}  // namespace

TEST(Summary, BlocksOfEveryLevelMatchTheSamplesAndTheLastOneIsShorter) {
    SummaryBuilder b;
    std::vector<Counts> rows;
    constexpr std::uint64_t kRows = 4096 + 512 + 70;  // a whole block at level 2, a partial one after it
    for (std::uint64_t r = 0; r < kRows; ++r) {
        const Sample s = sampleAt(r, 0);
        Counts c;
        for (std::size_t ch = 0; ch < kChannels; ++ch) c[ch] = static_cast<std::uint16_t>(s.counts[ch]);
        rows.push_back(c);
        b.add(static_cast<std::int64_t>(r) * 80, c);
    }
    b.finishPartial();
    for (std::size_t level = 0; level < 3; ++level) {
        const std::uint64_t size = kBlockSizes[level];
        const auto& blocks = b.finished()[level];
        ASSERT_EQ(blocks.size(), (kRows + size - 1) / size) << "level " << level;
        for (std::size_t k : {std::size_t{0}, blocks.size() - 1}) {
            const std::uint64_t from = k * size, to = std::min(kRows, from + size);
            for (std::size_t ch : {std::size_t{VHRV}, std::size_t{HRV_LOW}}) {
                Brute e;
                for (std::uint64_t r = from; r < to; ++r) {
                    e.min = std::min<double>(e.min, rows[r][ch]);
                    e.max = std::max<double>(e.max, rows[r][ch]);
                    e.sum += rows[r][ch];
                    e.sumSq += double(rows[r][ch]) * rows[r][ch];
                }
                const double n = static_cast<double>(to - from), mean = e.sum / n;
                EXPECT_EQ(blocks[k].timeUs, static_cast<std::int64_t>(from) * 80);
                EXPECT_EQ(blocks[k].min[ch], e.min) << level << "/" << k;
                EXPECT_EQ(blocks[k].max[ch], e.max) << level << "/" << k;
                EXPECT_NEAR(blocks[k].mean[ch], mean, 1e-3);
                EXPECT_NEAR(blocks[k].std[ch], std::sqrt(e.sumSq / n - mean * mean), 1e-2);
            }
        }
    }
    EXPECT_EQ(b.finished()[5].size(), 1u);  // the one partial block of the top level
}

// Samples with a gap, a rate change, a restart of the board's time and a
// spike go in; every sample comes back, the marks say where the stream was
// not even, and statistics from the summaries equal those of the samples.
TEST(RecordingFile, EverySampleComesBackWithMarksEventsAndMetadata) {
    TempDir dir;
    const auto file = dir.path() / "r.h5";
    constexpr std::uint64_t kSpike = 123457;
    std::uint64_t row = 0;
    std::vector<Sample> all;
    auto a = frames(row, 1000, 0.08, 8000, kSpike);                 // 200000 rows, 16 s
    auto b = frames(row, 1000 + 16000 + 3 * 2, 0.08, 2000);         // three frames lost before it
    auto c = frames(row, 1000 + 16000 + 3 * 2 + 4000, 0.16, 2000);  // slower
    auto d = frames(row, 50, 0.16, 400);                            // a new measurement: time starts over
    Hdf5Writer r;
    ASSERT_FALSE(r.start(file, info()));
    push(r, a, 0.08);
    r.pushEvent("Measurement started");
    push(r, b, 0.08);
    push(r, c, 0.16);
    push(r, d, 0.16);
    ASSERT_FALSE(r.stop());
    for (auto* part : {&a, &b, &c, &d}) all.insert(all.end(), part->begin(), part->end());

    std::string error;
    const auto reader = Reader::open(file, error);
    ASSERT_TRUE(reader) << error;
    EXPECT_FALSE(reader->unfinished());
    ASSERT_EQ(reader->sampleCount(), all.size());
    const auto back = reader->readSamples(0, all.size());
    ASSERT_TRUE(back);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < all.size(); ++i) wrong += (*back)[i].counts != all[i].counts;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ((*back)[kSpike].timeMs, a[kSpike].timeMs);  // board time as the CSV would write it

    // Straight into arrays from a row inside a chunk, split over threads: the same samples.
    {
        const std::uint64_t from = 16384 + 77, n = all.size() - from - 5;
        std::vector<double> t(n), vhrv(n);
        std::vector<std::uint8_t> hrvLow(n), batLow(n);
        const ColumnOut columns[] = {{ColumnOut::As::Seconds, 0, t.data()},
                                     {ColumnOut::As::Volts, VHRV, vhrv.data()},
                                     {ColumnOut::As::FlagCode, HRV_LOW, hrvLow.data()},
                                     {ColumnOut::As::FlagCode, BAT_LOW, batLow.data()}};
        ASSERT_TRUE(reader->readInto(from, n, columns));
        std::size_t wrongInto = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const Sample& s = all[from + i];
            const double seconds = ((*back)[from + i].timeMs - (*back)[0].timeMs) * 1e-3;
            wrongInto += std::abs(t[i] - seconds) > 1e-9 || vhrv[i] != s.counts[VHRV] * kCountsToVolts ||
                         hrvLow[i] != (s.counts[HRV_LOW] == kFlagSetCounts ? 1 : 0) || batLow[i] != 2;
        }
        EXPECT_EQ(wrongInto, 0u);
        EXPECT_FALSE(reader->readInto(all.size() - 1, 2, columns));
    }

    std::vector<std::pair<MarkKind, std::uint64_t>> marks;
    for (const Mark& m : reader->marks()) marks.emplace_back(m.kind, m.row);
    const std::vector<std::pair<MarkKind, std::uint64_t>> expected = {
        {MarkKind::TimeGap, a.size()},
        {MarkKind::RateChange, a.size() + b.size()},
        {MarkKind::Restart, a.size() + b.size() + c.size()}};
    EXPECT_EQ(marks, expected);
    EXPECT_EQ(reader->marks()[0].value, 75);  // three frames of samples missing
    ASSERT_EQ(reader->events().size(), 1u);
    EXPECT_EQ(reader->events()[0].text, "Measurement started");

    std::map<std::string, std::string> meta(reader->metadata().begin(), reader->metadata().end());
    EXPECT_EQ(meta["kit_type"], "QVKIT6200");
    EXPECT_EQ(meta["sample_rate_hz"], "12500");
    EXPECT_EQ(meta["register_values"], "18, 52");
    EXPECT_EQ(meta["rule_check_lines"], "WARNING : a line");
    EXPECT_EQ(meta["format_version"], "1");
    EXPECT_EQ(reader->channelNames()[VSUP], "VSUP");

    // Times are seconds from the first sample and keep rising across the restart.
    struct Span {
        double from, to;
    };
    const std::vector<Span> spans = {{0, 1e9}, {0.5, 0.6}, {3.3, 17.2}, {9.87, 9.87}, {16, 30}};
    for (const Span& s : spans) {
        const auto [first, last] = reader->rowsBetween(s.from, s.to);
        const auto stats = reader->stats(s.from, s.to);
        ASSERT_TRUE(stats);
        ASSERT_EQ(stats->samples, last - first) << s.from;
        std::array<Brute, kChannels> e;
        for (std::uint64_t i = first; i < last; ++i)
            for (std::size_t ch = 0; ch < kChannels; ++ch) {
                const double v = all[i].counts[ch] * kCountsToVolts;
                e[ch].min = std::min(e[ch].min, v);
                e[ch].max = std::max(e[ch].max, v);
                e[ch].sum += v;
                e[ch].sumSq += v * v;
            }
        for (std::size_t ch = 0; ch < kChannels && last > first; ++ch) {
            const double n = static_cast<double>(last - first), mean = e[ch].sum / n;
            EXPECT_EQ(stats->channels[ch].min, e[ch].min) << s.from << " " << ch;
            EXPECT_EQ(stats->channels[ch].max, e[ch].max) << s.from << " " << ch;
            EXPECT_NEAR(stats->channels[ch].mean, mean, 1e-6) << s.from << " " << ch;
            EXPECT_NEAR(stats->channels[ch].std, std::sqrt(std::max(0.0, e[ch].sumSq / n - mean * mean)), 1e-5);
        }
    }
    EXPECT_EQ(reader->stats(0, 1e9)->channels[VHRV].max, 60000 * kCountsToVolts);

    // A whole view reads summary blocks, and the spike is in them.
    const int channels[] = {VHRV, VSUP};
    const auto whole = reader->view(0, 1e9, channels, 100);
    ASSERT_TRUE(whole);
    EXPECT_GT(whole->blockSamples, 1u);
    EXPECT_LE(whole->timeS.size(), 800u);
    EXPECT_EQ(*std::max_element(whole->max[0].begin(), whole->max[0].end()), 60000 * kCountsToVolts);
    // A short one gives the samples themselves.
    const double at = reader->read(0, 1e9, std::span<const int>())->timeS[kSpike];
    const auto close = reader->view(at - 0.001, at + 0.001, channels, 1000);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->blockSamples, 1u);
    EXPECT_EQ(close->timeS.size(), 25u);
}

// Exporting a span as CSV, a piece of rows at a time, writes what the CSV
// recording would have, and the CSV reads back as the same counts.
TEST(RecordingFile, CsvExportOfASpanReadsBackAsTheSameSamples) {
    TempDir dir;
    std::uint64_t row = 0;
    const auto samples = frames(row, 1000, 0.08, 400);
    Hdf5Writer r;
    ASSERT_FALSE(r.start(dir.path() / "r.h5", info()));
    push(r, samples, 0.08);
    ASSERT_FALSE(r.stop());
    std::string error;
    const auto h5 = Reader::open(dir.path() / "r.h5", error);
    ASSERT_TRUE(h5) << error;
    const auto [first, last] = h5->rowsBetween(0.1, 0.5);
    ASSERT_EQ(last - first, 5001u);
    std::uint64_t written = 0;
    ASSERT_FALSE(exportSpan(*h5, 0.1, 0.5, dir.path() / "part.csv", &written, 1000));  // the last piece of one row
    EXPECT_EQ(written, last - first);
    const auto csv = Reader::open(dir.path() / "part.csv", error);
    ASSERT_TRUE(csv) << error;
    ASSERT_EQ(csv->sampleCount(), last - first);
    const auto back = csv->readSamples(0, last - first);
    for (std::size_t i = 0; i < back->size(); ++i) {
        ASSERT_EQ((*back)[i].counts, samples[first + i].counts) << i;
        ASSERT_EQ(recordLine((*back)[i]), recordLine(samples[first + i]));
    }

    // Progress before each piece; cancelled after the first, the earlier export stays as it was.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> heard;
    const auto cancelAfterOne = [&heard](std::uint64_t done, std::uint64_t total) {
        heard.emplace_back(done, total);
        return heard.size() < 2;
    };
    const auto before = std::filesystem::file_size(dir.path() / "part.csv");
    const auto cancelled = exportSpan(*h5, 0, 1, dir.path() / "part.csv", nullptr, 1000, cancelAfterOne);
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(cancelled->ends_with(kExportCancelled)) << *cancelled;
    EXPECT_EQ(heard, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 10000}, {1000, 10000}}));
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "part.csv"), before);
}

// The cursor readout's figures from a recording equal those the store's
// readout computes from the same samples: the nearest sample at each line
// (none outside the recording), and min, mean and max between the lines,
// exactly over a short span and from the summaries over a long one.
TEST(RecordingFile, CursorStatsEqualTheStoreReadoutOfTheSameSamples) {
    TempDir dir;
    std::uint64_t row = 0;
    const std::uint64_t spike = 150'001;
    auto samples = frames(row, 500, 0.08, 8000, spike);  // 200 000 rows, 16 s
    Hdf5Writer r;
    ASSERT_FALSE(r.start(dir.path() / "r.h5", info()));
    push(r, samples, 0.08);
    ASSERT_FALSE(r.stop());
    std::string error;
    const auto h5 = Reader::open(dir.path() / "r.h5", error);
    ASSERT_TRUE(h5) << error;
    // The chart's x: ms from the first sample, whole microseconds as in the file.
    for (Sample& s : samples) s.timeMs = std::round((s.timeMs - 500) * 1000) / 1000;

    const struct {
        const char* what;
        CursorTimes at;
        bool summaries;  // the span is too long for exact figures
    } cases[] = {
        {"short span", {1000.05, 1200.03}, false},
        {"lines the other way round", {1200.03, 1000.05}, false},
        {"on samples, three of them", {1000.08, 1000.24}, false},
        {"long span over the spike", {100, 15000}, true},
        {"A alone", {7.5, std::nullopt}, false},
        {"B before the start, A past the end", {16001, -3}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CursorStats want = cursorStats(SpanSource(samples), c.at);
        const CursorStats got = cursorStats(FileSource(*h5), c.at);
        EXPECT_EQ(got.samples, want.samples);
        EXPECT_EQ(got.atA, want.atA);
        EXPECT_EQ(got.atB, want.atB);
        ASSERT_EQ(got.between.size(), want.between.size());
        for (std::size_t k = 0; k < got.between.size(); ++k) {
            const ChannelStats &g = got.between[k], &w = want.between[k];
            EXPECT_EQ(g.min, w.min) << k;
            EXPECT_EQ(g.max, w.max) << k;
            EXPECT_NEAR(g.mean, w.mean, c.summaries ? 1e-6 : 1e-12) << k;
            EXPECT_NEAR(g.std, w.std, c.summaries ? 1e-6 : 1e-9) << k;
        }
    }
    EXPECT_EQ(cursorStats(FileSource(*h5), {100, 15000}).between[VHRV].max, 60000 * kCountsToVolts);
}

TEST(RecordingFile, RefusedBeforeAnySampleWhereItCannotBeWritten) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "folder");
    struct Case {
        std::filesystem::path file;
        const char* says;
    };
    const std::vector<Case> cases = {
        {dir.path() / "missing" / "r.h5", "Cannot record to"},
        {dir.path() / "folder", "it is a folder"},
    };
    for (const Case& c : cases) {
        Hdf5Writer r;
        const auto error = r.start(c.file, info());
        ASSERT_TRUE(error) << c.file;
        EXPECT_NE(error->find(c.says), std::string::npos) << *error;
        EXPECT_FALSE(r.recording());
    }
    std::string error;
    EXPECT_FALSE(Reader::open(dir.path() / "missing.h5", error));
    const auto notOurs = dir.write("x.csv", "a,b\r\n1,2\r\n");
    EXPECT_FALSE(Reader::open(notOurs, error));
    EXPECT_NE(error.find("not a Voltaris recording"), std::string::npos) << error;
}

// A writer process killed with SIGKILL while samples stream in at 12.5 ksps:
// the file reads as it stood, a new recording will not overwrite it, and
// recover() makes it a plain file holding every sample pushed until at most
// one second before the kill.
TEST(RecordingFile, KilledWriterLosesAtMostTheLastSecondAndRecovers) {
    TempDir dir;
    const auto file = dir.path() / "killed.h5";
    int pipeFd[2];
    ASSERT_EQ(::pipe(pipeFd), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFd[0]);
        Hdf5Writer r;
        if (r.start(file, info())) ::_exit(2);
        // One frame every 2 ms, as the board sends them; each frame's samples counted to the parent.
        std::uint64_t row = 0;
        const auto begin = std::chrono::steady_clock::now();
        for (std::uint64_t f = 0;; ++f) {
            const auto frame = frames(row, 2.0 * static_cast<double>(f), 0.08, 1);
            r.pushFrame(frame, 0.08);
            if (::write(pipeFd[1], &row, sizeof row) != sizeof row) ::_exit(3);
            std::this_thread::sleep_until(begin + std::chrono::milliseconds(2 * (f + 1)));
        }
    }
    ::close(pipeFd[1]);
    // Let it run a few seconds, then kill it right after a frame was pushed.
    std::uint64_t pushed = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3300);
    while (std::chrono::steady_clock::now() < end) ASSERT_EQ(::read(pipeFd[0], &pushed, sizeof pushed), 8);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeFd[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    std::string error;
    auto reader = Reader::open(file, error);
    ASSERT_TRUE(reader) << error;
    EXPECT_TRUE(reader->unfinished());
    const std::uint64_t before = reader->sampleCount();
    // What was flushed reads into arrays too, straight from the chunks.
    const int vhrv[] = {VHRV};
    const auto early = reader->read(0, 1e9, vhrv);
    ASSERT_TRUE(early);
    ASSERT_EQ(early->volts[0].size(), before);
    std::size_t wrongEarly = 0;
    for (std::uint64_t i = 0; i < before; ++i)
        wrongEarly += early->volts[0][i] != sampleAt(i, 0).counts[VHRV] * kCountsToVolts;
    EXPECT_EQ(wrongEarly, 0u);
    reader.reset();
    Hdf5Writer again;
    EXPECT_TRUE(again.start(file, info()));

    RecoverResult result;
    ASSERT_FALSE(recover(file, result)) << "recover";
    EXPECT_FALSE(result.wasComplete);
    EXPECT_EQ(result.samples, before);
    constexpr std::uint64_t kOneSecond = 12500;
    EXPECT_GE(result.samples + kOneSecond, pushed) << "pushed " << pushed;
    EXPECT_LE(result.samples, pushed);

    reader = Reader::open(file, error);
    ASSERT_TRUE(reader) << error;
    EXPECT_FALSE(reader->unfinished());
    ASSERT_EQ(reader->sampleCount(), result.samples);
    const auto samples = reader->readSamples(0, result.samples);
    ASSERT_TRUE(samples);
    std::size_t wrong = 0;
    for (std::uint64_t i = 0; i < result.samples; ++i) wrong += (*samples)[i].counts != sampleAt(i, 0).counts;
    EXPECT_EQ(wrong, 0u);
    // The completed summaries agree with the samples over the whole file.
    const auto viaSummaries = reader->stats(0, 1e9);
    ASSERT_TRUE(viaSummaries);
    EXPECT_EQ(viaSummaries->samples, result.samples);
    RecoverResult twice;
    EXPECT_FALSE(recover(file, twice));
    EXPECT_TRUE(twice.wasComplete);
}

// A write the file system refuses (here a file-size limit, as a full disk
// would) ends the recording with a message; what was saved stays readable.
TEST(RecordingFile, RefusedWriteStopsWithAMessageAndKeepsWhatWasSaved) {
    TempDir dir;
    const auto file = dir.path() / "full.h5";
    int pipeFd[2];
    ASSERT_EQ(::pipe(pipeFd), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFd[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{Hdf5Writer::kReserveBytes + (4 << 20), Hdf5Writer::kReserveBytes + (4 << 20)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Hdf5Writer r;
        if (r.start(file, info())) ::_exit(2);
        std::uint64_t row = 0;
        std::optional<std::string> failure;
        for (int i = 0; i < 4000 && !failure; ++i) {
            const auto block = frames(row, 2.0 * static_cast<double>(row) / 25, 0.08, 100);
            push(r, block, 0.08);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            failure = r.pollFailure();
        }
        const std::string text = failure.value_or("no failure");
        (void)!::write(pipeFd[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipeFd[1]);
    std::string message;
    char buf[512];
    for (ssize_t n; (n = ::read(pipeFd[0], buf, sizeof buf)) > 0;) message.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFd[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(message.find("stopped: only"), std::string::npos) << message;
    EXPECT_NE(message.find("The file is complete"), std::string::npos) << message;

    std::string error;
    auto reader = Reader::open(file, error);
    ASSERT_TRUE(reader) << error;
    EXPECT_FALSE(reader->unfinished());
    ASSERT_GT(reader->sampleCount(), 0u);
    const auto samples = reader->readSamples(0, reader->sampleCount());
    ASSERT_TRUE(samples);
    for (std::uint64_t i = 0; i < samples->size(); i += 997) ASSERT_EQ((*samples)[i].counts, sampleAt(i, 0).counts);
}

// An event longer than the file's text field is cut on a character
// boundary, so it reads back as valid UTF-8 (a name of 100 "é" is 200 bytes).
TEST(RecordingFile, LongEventTextsAreCutBetweenCharacters) {
    const struct {
        std::string_view text;
        std::size_t max;
        std::string_view kept;
    } cases[] = {
        {"abc", 5, "abc"},
        {"ab\xC3\xA9", 3, "ab"},  // é cut in two: dropped whole
        {"a\xE2\x82\xAC"
         "b",
         3, "a"},  // € of three bytes
        {"\xF0\x9F\x94\x8B"
         "x",
         4, "\xF0\x9F\x94\x8B"},  // four bytes, just fits
        {"", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8Prefix(c.text, c.max), c.kept) << c.text;

    TempDir dir;
    const auto file = dir.path() / "e.h5";
    std::string name = "Saving measurement data to file ";
    for (int i = 0; i < 100; ++i) name += "\xC3\xA9";
    Hdf5Writer r;
    ASSERT_FALSE(r.start(file, info()));
    r.pushEvent(name);
    r.pushEvent("x" + name);  // the other parity of the cut
    ASSERT_FALSE(r.stop());
    std::string error;
    const auto reader = Reader::open(file, error);
    ASSERT_TRUE(reader) << error;
    ASSERT_EQ(reader->events().size(), 2u);
    const std::string originals[] = {name, "x" + name};
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string& text = reader->events()[i].text;
        EXPECT_LT(text.size(), kEventTextBytes);
        EXPECT_GE(text.size(), kEventTextBytes - 2);
        EXPECT_EQ(originals[i].substr(0, text.size()), text);
        EXPECT_NE(static_cast<unsigned char>(originals[i][text.size()]) & 0xC0, 0x80) << "a character cut in two";
    }
}
