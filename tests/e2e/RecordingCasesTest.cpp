// A recording in either format, through the real threads against the
// simulated kit, in each way a run can end: complete, killed, out of disk
// space, onto a file that exists, onto a file another recording holds. Each
// case gives every sample the kit sent (or a clean prefix of them, which the
// file says it keeps), or a clear refusal, and leaves no file behind that
// nobody asked for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Process.h"
#include "RecordingHost.h"
#include "Sanitizers.h"
#include "SmallDisk.h"
#include "TempDir.h"
#include "base/FileSafety.h"
#include "recording/CsvWriter.h"
#include "recording/Export.h"
#include "recording/Reader.h"
#include "recording/Recover.h"
#include "sim/SimBridge.h"

using namespace voltaris;
using namespace voltaris::sim;
using namespace std::chrono_literals;
using voltaris::recording::kRecordHeader;
using voltaris::recording::recordLine;
using voltaris::test::Process;
using voltaris::test::RecordingHost;
using voltaris::test::SmallDisk;
using voltaris::test::TempDir;

namespace {

// The kit on a manual clock: seconds of measurement as fast as the host takes them.
struct Bench {
    std::shared_ptr<SimKit> kit = std::make_shared<SimKit>(KitType::Qvkit6200, SimClock::manual());
    RecordingHost host;
    std::unique_ptr<AppCore> core;

    Bench() {
        CoreOptions o;
        o.settingsPath = "/nonexistent/settings.ini";
        o.timings.settleAfterOpen = 20ms;
        core = std::make_unique<AppCore>(host, std::make_unique<SimBridge>(kit), o);
        core->start();
        EXPECT_TRUE(host.pumpUntil(*core, [&] { return core->state().usbConnected; }));
        core->state().sampleRateIndex = 0;  // 12.5 ksps
    }
    ~Bench() { core->shutdown(); }

    void startMeasuring() {
        core->measurement().measureStartClick(true);
        ASSERT_TRUE(core->state().measuring);
    }
    // Everything the kit sent in `d` taken in; false when the recording failed meanwhile.
    bool run(std::chrono::microseconds d, std::optional<std::string>* failure = nullptr) {
        for (auto left = d; left > 0us; left -= 100ms) {
            kit->advance(std::min<std::chrono::microseconds>(left, 100ms));
            EXPECT_TRUE(host.pumpUntil(*core, [&] { return kit->available() == 0; }));
            if (auto f = core->recordingFailure()) {
                if (failure) *failure = std::move(f);
                return false;
            }
        }
        return true;
    }
    // The board stopped and everything it had on its way taken in.
    void stopMeasuring() {
        core->measurement().measureStartClick(false);
        ASSERT_TRUE(host.pumpUntil(*core, [&] { return kit->idle() && kit->available() == 0; }));
    }
    std::uint64_t sent() const { return kit->tally().samplesSent; }
};

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> listing(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A CSV recording's data lines (with their CR LF); fails the test unless it
// starts with the header and ends with a whole line.
std::vector<std::string> csvLines(const std::string& text) {
    std::vector<std::string> lines;
    EXPECT_EQ(text.substr(0, kRecordHeader.size()), kRecordHeader);
    EXPECT_TRUE(text.size() >= 2 && text.ends_with("\r\n"));
    for (std::size_t at = kRecordHeader.size(); at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(at, end + 1 - at));
        at = end + 1;
    }
    return lines;
}

// The samples of an HDF5 recording; nothing when it cannot be read.
std::optional<std::vector<Sample>> h5Samples(const std::filesystem::path& file) {
    std::string error;
    const auto reader = recording::Reader::open(file, error);
    EXPECT_TRUE(reader) << error;
    if (!reader) return std::nullopt;
    return reader->readSamples(0, reader->sampleCount());
}

// The kit's stream has no gaps: each sample 0.08 ms after the one before,
// so a count that matches is every sample, none twice.
::testing::AssertionResult evenlySpaced(const std::vector<double>& timesMs) {
    for (std::size_t i = 1; i < timesMs.size(); ++i)
        if (std::abs(timesMs[i] - timesMs[i - 1] - 0.08) > 1e-6)
            return ::testing::AssertionFailure()
                   << "sample " << i << " at " << timesMs[i] << " ms after " << timesMs[i - 1] << " ms";
    return ::testing::AssertionSuccess();
}
std::vector<double> timesOf(const std::vector<Sample>& samples) {
    std::vector<double> t;
    for (const Sample& s : samples) t.push_back(s.timeMs);
    return t;
}
std::vector<double> timesOf(const std::vector<std::string>& lines) {
    std::vector<double> t;
    for (const auto& l : lines) t.push_back(std::stod(l.substr(0, l.find(','))));
    return t;
}

// The times of either format's file, as far as it can be read.
std::vector<double> recordedTimes(const std::filesystem::path& file) {
    if (file.extension() == ".csv") return timesOf(csvLines(readFile(file)));
    const auto samples = h5Samples(file);
    return samples ? timesOf(*samples) : std::vector<double>{};
}

}  // namespace

// Under the sanitizers the same paths over a run that ends before the store
// compacts; the default and Release builds run past it.
constexpr bool kPastCompaction = !voltaris::test::kSanitized;
constexpr auto kCompleteRun = kPastCompaction ? 105s : 20s;

// Both formats of one run past the store's first compaction (1.25 M samples,
// after which the store keeps every tenth): each holds every sample the kit
// sent, and the HDF5 file exported as CSV is the CSV file byte for byte.
TEST(RecordingCases, CompleteRunsGiveEverySampleInBothFormats) {
    TempDir dir;
    const auto csv = dir.path() / "a.csv", h5 = dir.path() / "a.h5";
    Bench b;
    const std::vector<std::filesystem::path> files{csv, h5};
    ASSERT_EQ(b.core->startRecording(files), std::nullopt);
    b.startMeasuring();
    ASSERT_TRUE(b.run(kCompleteRun));
    if (kPastCompaction) {
        EXPECT_GT(b.core->sampleStore().keepEvery(), 1u);
    }
    b.stopMeasuring();
    ASSERT_EQ(b.core->stopRecording(), std::nullopt);
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"a.csv", "a.h5"}));

    const std::string text = readFile(csv);
    const auto lines = csvLines(text);
    EXPECT_EQ(lines.size(), b.sent());
    EXPECT_TRUE(evenlySpaced(timesOf(lines)));
    std::string error;
    const auto reader = recording::Reader::open(h5, error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->sampleCount(), b.sent());
    EXPECT_FALSE(reader->unfinished());

    TempDir out;
    ASSERT_EQ(recording::exportSpan(*reader, 0, reader->durationS(), out.path() / "b.csv"), std::nullopt);
    const std::string exported = readFile(out.path() / "b.csv");
    EXPECT_EQ(exported.size(), text.size());
    EXPECT_TRUE(exported == text);  // not EXPECT_EQ: a hundred MB in the message
}

// A file that exists is never replaced without being asked to, whatever
// its format; asked to, it gets the new run and nothing else.
TEST(RecordingCases, AnExistingFileIsReplacedOnlyWhenAsked) {
    TempDir dir;
    Bench b;
    for (const char* name : {"old.csv", "old.h5"}) {
        SCOPED_TRACE(name);
        const std::string old = "an earlier recording, not ours to replace\n";
        const auto file = dir.write(name, old);
        const auto before = listing(dir.path());
        const auto refused = b.core->startRecording(file, {false, "(use --overwrite to replace it)"});
        EXPECT_EQ(refused,
                  "Cannot record to '" + file.string() + "': it already exists (use --overwrite to replace it)");
        EXPECT_FALSE(b.core->recording());
        EXPECT_EQ(readFile(file), old);
        EXPECT_EQ(listing(dir.path()), before);

        const std::uint64_t sentBefore = b.sent();
        ASSERT_EQ(b.core->startRecording(file, {true, ""}), std::nullopt);
        b.startMeasuring();
        ASSERT_TRUE(b.run(2s));
        b.stopMeasuring();
        ASSERT_EQ(b.core->stopRecording(), std::nullopt);
        const auto times = recordedTimes(file);
        EXPECT_EQ(times.size(), b.sent() - sentBefore);
        EXPECT_TRUE(evenlySpaced(times));
        EXPECT_EQ(listing(dir.path()), before);
    }
    // A name of no known format is refused before anything is created.
    const auto before = listing(dir.path());
    const auto refused = b.core->startRecording(dir.path() / "p.txt");
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("give a .csv (CSV) or .h5 / .hdf5 (HDF5) name"), std::string::npos) << *refused;
    EXPECT_EQ(listing(dir.path()), before);
}

// While one program records, another `measure --record` onto the same file
// is refused, even with --overwrite, and the first goes on untouched.
TEST(RecordingCases, ARecordingHeldByAWriterIsRefusedAndGoesOn) {
    TempDir dir;
    const auto csv = dir.path() / "held.csv", h5 = dir.path() / "held.h5";
    Bench b;
    const std::vector<std::filesystem::path> files{csv, h5};
    ASSERT_EQ(b.core->startRecording(files), std::nullopt);
    b.startMeasuring();
    ASSERT_TRUE(b.run(1s));
    for (const auto& file : files) {
        for (const bool overwrite : {false, true}) {
            std::vector<std::string> argv{VOLTARIS_CLI_PATH, "--port", "sim",      "measure",
                                          "--seconds",       "1",      "--record", file.string()};
            if (overwrite) argv.emplace_back("--overwrite");
            Process other(argv);
            ASSERT_EQ(other.wait(), 1) << other.err();
            EXPECT_NE(other.err().find(kLockedText), std::string::npos) << other.err();
            EXPECT_EQ(other.out(), "");
        }
    }
    ASSERT_TRUE(b.run(1s));
    b.stopMeasuring();
    ASSERT_EQ(b.core->stopRecording(), std::nullopt);
    for (const auto& file : files) {
        const auto times = recordedTimes(file);
        EXPECT_EQ(times.size(), b.sent()) << file;
        EXPECT_TRUE(evenlySpaced(times)) << file;
    }
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"held.csv", "held.h5"}));
}

// A program killed while recording both formats: the CSV's lines up to its
// last write are in its in-progress file, the HDF5 file holds what was
// flushed, and both are the start of the same stream.
TEST(RecordingCases, AKilledRecordingKeepsTheSamplesWrittenSoFar) {
    TempDir dir;
    const auto csv = dir.path() / "k.csv", h5 = dir.path() / "k.h5";
    const auto temp = recording::inProgressPath(csv);
    Process cli({VOLTARIS_CLI_PATH, "--port", "sim", "measure", "--seconds", "30", "--rate", "12.5k", "--record",
                 csv.string(), "--record", h5.string()});
    for (int i = 0; i < 1000 && readFile(temp).size() < 100'000; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(readFile(temp).size(), 100'000u) << "nothing recorded";
    std::this_thread::sleep_for(1200ms);  // past an HDF5 flush
    cli.signal(SIGKILL);
    ASSERT_EQ(cli.wait(), 128 + SIGKILL);
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"k.csv.recording-in-progress", "k.h5"}));

    const auto lines = csvLines(readFile(temp));
    EXPECT_TRUE(evenlySpaced(timesOf(lines)));
    recording::RecoverResult result;
    ASSERT_EQ(recording::recover(h5, result), std::nullopt);
    EXPECT_FALSE(result.wasComplete);
    const auto samples = h5Samples(h5);
    ASSERT_TRUE(samples);
    ASSERT_GT(samples->size(), 0u);
    EXPECT_TRUE(evenlySpaced(timesOf(*samples)));
    const std::size_t common = std::min(lines.size(), samples->size());
    for (std::size_t i = 0; i < common; ++i) ASSERT_EQ(recordLine((*samples)[i]), lines[i]) << "sample " << i;
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"k.csv.recording-in-progress", "k.h5"}));
}

// Out of disk space: the recording ends by itself, says how many samples
// the file keeps, and the file holds exactly those, from the first sample on,
// with nothing after them (no rows of zeros). The HDF5 writer stops while it
// has room; the disk here fills up under it, so its writes really fail.
TEST(RecordingCases, AFullDiskLeavesExactlyTheSamplesSaved) {
    TempDir dir;
    struct Case {
        const char* name;
        std::size_t diskBytes;
        bool fillAfterAFlush;  // another program takes the rest of the disk
    };
    const Case cases[] = {
        {"full.csv", 4u << 20, false},
        {"full.h5", 48u << 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmallDisk disk(dir.path() / (std::string(c.name) + "-disk"), c.diskBytes);
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
        const auto file = disk.path() / c.name;
        Bench b;
        ASSERT_EQ(b.core->startRecording(file), std::nullopt);
        b.startMeasuring();
        std::optional<std::string> failure;
        if (c.fillAfterAFlush) {
            ASSERT_TRUE(b.run(2s, &failure)) << failure.value_or("");
            std::this_thread::sleep_for(1200ms);  // the writer's flush of what came
            // At once, so that the writer meets a full disk rather than one filling up.
            const int fd = ::open((disk.path() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            struct statvfs fs {};
            ASSERT_EQ(::statvfs(disk.path().c_str(), &fs), 0);
            // ENOSPC when the writer took some of that room meanwhile: the writes below take the rest.
            const int taken = ::posix_fallocate(fd, 0, static_cast<off_t>(fs.f_bavail * fs.f_frsize));
            ASSERT_TRUE(taken == 0 || taken == ENOSPC) << taken;
            const std::string block(4096, 'x');
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            ::close(fd);
        }
        for (int s = 0; s < 120 && b.run(1s, &failure); ++s) {
        }
        ASSERT_TRUE(failure) << "the disk never filled up";
        b.stopMeasuring();
        EXPECT_FALSE(b.core->recording());
        std::filesystem::remove(disk.path() / "filler");
        const std::size_t at = failure->find(" samples");
        ASSERT_NE(at, std::string::npos) << *failure;
        const std::size_t from = failure->rfind(' ', at - 1) + 1;
        const std::uint64_t kept = std::stoull(failure->substr(from, at - from));
        EXPECT_GT(kept, 0u) << *failure;

        if (file.extension() == ".h5") {
            bool unfinished = false;
            {
                std::string error;
                const auto reader = recording::Reader::open(file, error);
                ASSERT_TRUE(reader) << error;
                unfinished = reader->unfinished();
            }
            if (unfinished) {  // its close failed too: recover is the way back
                recording::RecoverResult result;
                ASSERT_EQ(recording::recover(file, result), std::nullopt);
            }
        }
        const auto times = recordedTimes(file);
        EXPECT_EQ(times.size(), kept) << *failure;
        EXPECT_TRUE(evenlySpaced(times));
        EXPECT_EQ(listing(disk.path()), (std::vector<std::string>{c.name}));
    }
}
