/*
 * Tests the CSV recording path. recordLine turns one Sample into a CRLF-terminated line: the time,
 * eight voltages at four decimals and two flags at one decimal. CsvWriter takes pushed samples and
 * writes them asynchronously into an in-progress file beside the chosen one, which is renamed over
 * the chosen file only at stop. The tests check the line against the shared number formatters and
 * under a decimal-comma global locale. They also cover start's refusals, the data on disk before a
 * stop, a file-size limit hit in a forked child, and a rename blocked by a folder.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <locale>
#include <sstream>
#include <thread>

#include "TempDir.h"
#include "base/Format.h"
#include "recording/CsvWriter.h"

using namespace voltaris;
using voltaris::recording::CsvWriter;
using voltaris::recording::inProgressPath;
using voltaris::recording::recordLine;
using voltaris::recording::WriterOptions;
using namespace std::chrono_literals;
using voltaris::test::TempDir;

namespace {

// The header each recording begins with, one name per column and a trailing comma before CRLF. A
// file equal to it alone holds no samples.
const std::string kHeader =
    "Timestamp [ms], VHRV [V], VLTS [V], VSTS [V], VAUX0 [V], VAUX1 [V], VAUX2 [V], VSUP [V], VAPP [V], HRV_LOW [V], "
    "BAT_LOW [V],\r\n";

// Sets only the listed channel counts. The zero-counts case shows that the other channels read as
// 0.
Sample sample(double timeMs, std::initializer_list<std::pair<Channel, std::uint32_t>> counts = {}) {
    Sample s;
    s.timeMs = timeMs;
    for (const auto& [ch, n] : counts) s.counts[ch] = n;
    return s;
}

// A trailing separator yields no empty field. In a record the last field keeps the CRLF, which is
// why the flag column is compared with flag + "\r\n".
std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, sep);) out.push_back(f);
    return out;
}

// Binary mode keeps CRLF as written. A file that cannot be opened reads as the empty string, so a
// missing file compares unequal to any header.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Sorted full paths of everything under dir. Comparing the listing before and after shows whether
// a failed start created or left any file.
std::vector<std::string> listing(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The n-th sample of a run whose lines all have the same length.
Sample numbered(int n) { return sample(1000 + n, {{VHRV, 10923}, {VSUP, 21627}, {HRV_LOW, 6553}}); }

}  // namespace

// The numbers follow from 1024 counts being 0.15625 V. For example, 65535 counts give 9.9998 V,
// and 6553 counts on a flag column give 1.0.
TEST(RecordLine, Format) {
    struct Case {
        const char* name;
        Sample sample;
        const char* line;
    };
    const Case cases[] = {
        {"the documented example",
         sample(1000.96, {{VHRV, 10923}, {VLTS, 19661}, {VSTS, 16384}, {VSUP, 21627}, {VAPP, 7864}, {HRV_LOW, 6553}}),
         "1000.96,1.6667,3.0000,2.5000,0.0000,0.0000,0.0000,3.3000,1.2000,1.0,0.0\r\n"},
        // Distinct counts show the column order; 1024 counts are exactly 0.15625 V.
        {"column order and a tie",
         sample(1024, {{VHRV, 1024},
                       {VLTS, 1},
                       {VSTS, 2},
                       {VAUX0, 3},
                       {VAUX1, 4},
                       {VAUX2, 5},
                       {VSUP, 6},
                       {VAPP, 32767},
                       {HRV_LOW, 3277},
                       {BAT_LOW, 6553}}),
         "1024,0.1563,0.0002,0.0003,0.0005,0.0006,0.0008,0.0009,4.9998,0.5,1.0\r\n"},
        {"zero counts", sample(0.32), "0.32,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0,0.0\r\n"},
        // Times as the store computes them carry binary noise the 15 digits hide.
        {"time at 12.5 ksps", sample(7 * 0.08 + 123456),
         "123456.56,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0,0.0\r\n"},
        {"negative board time", sample(-5, {{VSUP, 65535}}),
         "-5,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,9.9998,0.0000,0.0,0.0\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(recordLine(c.sample), c.line) << c.name;
}

// The integer arithmetic of the line against the general formatters, over
// every 16-bit count and the times of each sample rate.
TEST(RecordLine, AgreesWithTheNumberFormatters) {
    // Fills all ten channels with one count, so a single line checks the eight voltage columns and
    // both flag columns. Any rounding tie the integer arithmetic gets differently from fixedText
    // fails here, across all 65536 counts.
    for (std::uint32_t n = 0; n <= 0xFFFF; ++n) {
        Sample s;
        s.counts.fill(n);
        const auto fields = split(recordLine(s), ',');
        ASSERT_EQ(fields.size(), 11u);
        const std::string volts = fixedText(n * kCountsToVolts, 4);
        const std::string flag = fixedText(n * kCountsToVolts, 1);
        for (std::size_t i = 1; i <= 8; ++i) ASSERT_EQ(fields[i], volts) << n;
        ASSERT_EQ(fields[9], flag) << n;
        ASSERT_EQ(fields[10], flag + "\r\n") << n;
    }
    // Times are built as index times period plus a frame stamp, which is how stored sample times
    // pick up binary noise. The first field must match decimalText of the same double.
    for (double period : {0.08, 0.16, 0.32})
        for (std::int32_t frame : {0, 1, 999, 65535, 4'000'000, -40})
            for (int i = 0; i < 25; ++i) {
                const double t = i * period + frame;
                ASSERT_EQ(split(recordLine(sample(t)), ',')[0], decimalText(t)) << t;
            }
}

// A numpunct with ',' as the decimal point and '.' grouping in threes, installed globally. The
// probe proves it is in force while recordLine runs.
TEST(RecordLine, IgnoresADecimalCommaLocale) {
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
    std::ostringstream probe;
    probe << 1000.5;
    const std::string line = recordLine(sample(1000.96, {{VHRV, 10923}, {HRV_LOW, 3277}}));
    // Restored before any ASSERT, because a failing ASSERT returns early and would leave the comma
    // locale in force for later tests.
    std::locale::global(previous);
    ASSERT_EQ(probe.str(), "1.000,5");  // the locale is in force
    EXPECT_EQ(line, "1000.96,1.6667,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.5,0.0\r\n");
}

TEST(CsvWriter, WritesWhileRunningAndReplacesTheChosenFileAtStop) {
    TempDir dir;
    std::string old;
    for (int i = 0; i < 1000; ++i) old += "an older, longer file\r\n";
    // The old file is much longer than the recording, so any of its bytes left past the new end
    // would show in the comparisons below.
    const auto file = dir.write("run.csv", old);
    const auto temp = dir.path() / "run.csv.recording-in-progress";
    EXPECT_EQ(inProgressPath(file), temp);

    CsvWriter w;
    // Never replaced without being asked to.
    WriterOptions options;
    options.overwriteHint = "(use --overwrite)";
    // Without overwrite, start refuses. The message names the path and appends overwriteHint as
    // given, and no in-progress file is created.
    EXPECT_EQ(w.start(file, options), "Cannot record to '" + file.string() + "': it already exists (use --overwrite)");
    EXPECT_FALSE(std::filesystem::exists(temp));
    options.overwrite = true;
    ASSERT_EQ(w.start(file, options), std::nullopt);
    // The header is on disk as soon as start returns.
    EXPECT_EQ(readFile(temp), kHeader);
    std::string expected = kHeader;
    for (int i = 0; i < 3; ++i) {
        w.push(numbered(i));
        expected += recordLine(numbered(i));
    }
    // Written without a stop: what a killed program would leave.
    for (int i = 0; i < 300 && readFile(temp) != expected; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(readFile(temp), expected);
    EXPECT_EQ(readFile(file), old);

    for (int i = 3; i < 5; ++i) {
        w.push(numbered(i));
        expected += recordLine(numbered(i));
    }
    // Stop writes the two later samples too and then renames the in-progress file over the chosen
    // one.
    EXPECT_EQ(w.stop(), std::nullopt);
    EXPECT_FALSE(w.recording());
    EXPECT_EQ(readFile(file), expected);
    EXPECT_FALSE(std::filesystem::exists(temp));
    // A push after the stop adds nothing, and it raises no failure either.
    w.push(numbered(5));  // after the stop: ignored
    EXPECT_EQ(w.pollFailure(), std::nullopt);

    // A recording without samples is the header alone.
    ASSERT_EQ(w.start(file, options), std::nullopt);
    EXPECT_EQ(w.stop(), std::nullopt);
    EXPECT_EQ(readFile(file), kHeader);
}

TEST(CsvWriter, StartFailsAtOnceNamingTheFileAndTheReason) {
    struct Case {
        const char* name;
        std::function<std::filesystem::path(const TempDir&)> chosen;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"missing folder", [](const TempDir& d) { return d.path() / "gone" / "run.csv"; }, "No such file or directory"},
        {"a file where the folder should be", [](const TempDir& d) { return d.write("plain", "x") / "run.csv"; },
         "Not a directory"},
        {"a folder as the file",
         [](const TempDir& d) {
             std::filesystem::create_directory(d.path() / "run.csv");
             return d.path() / "run.csv";
         },
         "it is a folder"},
        {"a crashed recording's file",
         [](const TempDir& d) {
             d.write("run.csv.recording-in-progress", "earlier data\r\n");
             return d.path() / "run.csv";
         },
         "already exists"},
    };
    // Root ignores permission bits, so the read-only case would not fail there and is added only
    // for other users.
    if (::geteuid() != 0)  // root writes anywhere
        cases.push_back({"read-only folder",
                         [](const TempDir& d) {
                             // Owner read and execute without write: the folder can be listed, but
                             // no file can be created in it.
                             std::filesystem::permissions(
                                 d.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
                             return d.path() / "run.csv";
                         },
                         "Permission denied"});
    for (const auto& c : cases) {
        TempDir dir;
        const auto file = c.chosen(dir);
        const auto before = listing(dir.path());
        CsvWriter w;
        // Default options, so overwrite is off for every case.
        const auto error = w.start(file, {});
        ASSERT_TRUE(error.has_value()) << c.name;
        EXPECT_NE(error->find(file.string()), std::string::npos) << *error;
        EXPECT_NE(error->find(c.reason), std::string::npos) << *error;
        EXPECT_FALSE(w.recording()) << c.name;
        // A failed start must leave the folder exactly as it found it.
        EXPECT_EQ(listing(dir.path()), before) << c.name;
    }
    TempDir dir;
    dir.write("run.csv.recording-in-progress", "earlier data\r\n");
    CsvWriter w;
    // A leftover in-progress file blocks start, and its earlier data is kept unchanged.
    EXPECT_TRUE(w.start(dir.path() / "run.csv", {}));
    EXPECT_EQ(readFile(dir.path() / "run.csv.recording-in-progress"), "earlier data\r\n");
}

// A real EFBIG: a child process with a file-size limit that ends mid-line.
TEST(CsvWriter, AFullDiskEndsTheRecordingKeepingWholeLines) {
    TempDir dir;
    const auto file = dir.path() / "run.csv";
    const std::size_t lineBytes = recordLine(numbered(0)).size();
    // The limit ends halfway into the 101st line. All numbered lines have the same length, so the
    // test expects exactly 100 whole lines and the header.
    const std::size_t limit = kHeader.size() + 100 * lineBytes + lineBytes / 2;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The file-size limit is per process, so it is set in a forked child and the test process can
    // still write normally.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        std::string report;
        CsvWriter w;
        if (auto error = w.start(file, {})) {
            report = "start failed: " + *error;
        } else {
            for (int i = 0; i < 500; ++i) w.push(numbered(i));
            for (int i = 0; i < 500 && report.empty(); ++i) {
                // If the writer reported the failure but kept recording, the suffix makes the
                // exact comparison fail.
                if (auto failure = w.pollFailure()) report = *failure + (w.recording() ? " STILL RECORDING" : "");
                std::this_thread::sleep_for(10ms);
            }
        }
        (void)!::write(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buf[512];
    // Reads until EOF, which arrives once the child exits, since the parent closed its own write
    // end above.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);

    // The message names the file, the system reason and the count of samples kept.
    EXPECT_EQ(report, "Recording to '" + file.string() +
                          "' stopped: writing failed: File too large. The file keeps the 100 samples written before.");
    std::string expected = kHeader;
    for (int i = 0; i < 100; ++i) expected += recordLine(numbered(i));
    EXPECT_EQ(readFile(file), expected);
    // Even after the failure, the kept lines end up under the chosen name with no in-progress file
    // left.
    EXPECT_FALSE(std::filesystem::exists(inProgressPath(file)));
}

TEST(CsvWriter, AFailedRenameLeavesTheDataInTheInProgressFile) {
    TempDir dir;
    const auto file = dir.path() / "run.csv";
    CsvWriter w;
    ASSERT_EQ(w.start(file, {}), std::nullopt);
    w.push(numbered(0));
    // Turns the chosen path into a non-empty folder after start has checked it, so only the rename
    // at stop can fail.
    std::filesystem::create_directories(file / "in the way");
    const auto error = w.stop();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "Renaming '" + inProgressPath(file).string() + "' to '" + file.string() +
                          "' failed: it is a folder; the data stays in '" + inProgressPath(file).string() + "'.");
    // The data pushed before the stop stays readable where the message says.
    EXPECT_EQ(readFile(inProgressPath(file)), kHeader + recordLine(numbered(0)));
}
