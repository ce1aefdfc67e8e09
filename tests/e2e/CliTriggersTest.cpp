// `voltaris-cli measure --trigger` end to end on the simulated kit, whose
// supply ripples around 3.3 V by a few millivolts, about every 0.7 s: a
// falling crossing of 3.3 V with 4 mV of hysteresis is the trigger. The
// printed triggers are checked against the crossings computed here from the
// recorded samples.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>

#include "Process.h"
#include "TempDir.h"
#include "measure/SampleStore.h"
#include "recording/Reader.h"

using voltaris::test::Process;
using voltaris::test::TempDir;
namespace recording = voltaris::recording;

namespace {

const std::vector<std::string> kRipple = {"--trigger", "VSUP<3.3", "--hysteresis", "0.004"};

std::vector<std::string> measure(std::vector<std::string> extra) {
    std::vector<std::string> argv = {VOLTARIS_CLI_PATH, "--port", "sim", "measure"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

std::vector<std::string> args(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The times of the printed trigger lines; a failure for any other shape.
std::vector<double> printedTriggers(const std::string& out) {
    static const std::regex kLine(R"(^trigger (\d+\.\d{6}) s VSUP fell below 3\.3000 V$)");
    std::vector<double> times;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("trigger")) continue;
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, kLine)) << line;
        if (!m.empty()) times.push_back(std::stod(m[1]));
    }
    return times;
}

std::unique_ptr<recording::Reader> open(const std::filesystem::path& file) {
    std::string error;
    auto reader = recording::Reader::open(file, error);
    EXPECT_TRUE(reader) << error;
    return reader;
}

// Falling crossings of VSUP at 3.3 V with 4 mV of hysteresis, seconds from
// the file's first sample, starting afresh at each time gap.
std::vector<double> fallingCrossings(const recording::Reader& reader) {
    const auto samples = reader.readSamples(0, reader.sampleCount());
    EXPECT_TRUE(samples);
    std::vector<double> out;
    if (!samples || samples->empty()) return out;
    int state = 0;  // 0 unset, 1 above, -1 below
    double lastMs = samples->front().timeMs;
    for (const auto& s : *samples) {
        const double v = s.counts[voltaris::VSUP] * voltaris::kCountsToVolts;
        if (s.timeMs - lastMs > 1.5 * reader.samplePeriodMs()) state = 0;
        lastMs = s.timeMs;
        if (state == 0)
            state = v >= 3.3 ? 1 : -1;
        else if (state == 1 && v <= 3.298) {
            state = -1;
            out.push_back((s.timeMs - samples->front().timeMs) / 1000);
        } else if (state == -1 && v >= 3.302)
            state = 1;
    }
    return out;
}

}  // namespace

// Each trigger is printed as it comes, is the crossing the samples show, and
// is in the recording's events.
TEST(CliTriggers, PrintedLoggedAndStored) {
    TempDir dir;
    const auto file = dir.path() / "run.h5";
    Process cli(measure(args({{"--seconds", "3"}, kRipple, {"--record", file.string()}})));
    ASSERT_EQ(cli.wait(), 0) << cli.err();
    EXPECT_NE(cli.out().find("\nVHRV: min "), std::string::npos) << cli.out();  // the summary follows
    const auto printed = printedTriggers(cli.out());
    EXPECT_GE(printed.size(), 3u) << cli.out();
    const auto reader = open(file);
    ASSERT_TRUE(reader);
    const auto crossings = fallingCrossings(*reader);
    ASSERT_EQ(printed.size(), crossings.size()) << cli.out();
    for (std::size_t i = 0; i < printed.size(); ++i) EXPECT_NEAR(printed[i], crossings[i], 5e-7) << i;
    std::size_t stored = 0;
    for (const auto& e : reader->events()) stored += e.text.starts_with("trigger ") && e.text.ends_with(" 3.3000 V");
    EXPECT_EQ(stored, printed.size());
}

// --stop-after ends N triggers later, after --post seconds, exit 0; with
// --pre and --post the file holds only the windows, a time gap between them.
TEST(CliTriggers, StopAfterKeepsOnlyTheWindows) {
    TempDir dir;
    const auto file = dir.path() / "windows.h5";
    Process cli(measure(args({{"--rate", "12.5k", "--seconds", "30"},
                              kRipple,
                              {"--pre", "0.1", "--post", "0.2", "--stop-after", "2", "--record", file.string()}})));
    ASSERT_EQ(cli.wait(), 0) << cli.err();
    EXPECT_NE(cli.out().find("\nVSUP: min "), std::string::npos) << cli.out();
    const auto printed = printedTriggers(cli.out());
    ASSERT_EQ(printed.size(), 2u) << cli.out();

    const auto reader = open(file);
    ASSERT_TRUE(reader);
    // Two windows of 0.3 s at 12.5 ksps, the first from 0.1 s before the first trigger.
    EXPECT_NEAR(static_cast<double>(reader->sampleCount()), 2 * 0.3 * 12500, 2);
    ASSERT_EQ(reader->marks().size(), 1u);
    const recording::Mark& gap = reader->marks()[0];
    EXPECT_EQ(gap.kind, recording::MarkKind::TimeGap);
    const double originS = printed[0] - 0.1;  // the file's first sample, in the measurement's time
    EXPECT_NEAR(gap.timeS, printed[1] - 0.1 - originS, 0.0002);
    EXPECT_NEAR(reader->durationS(), printed[1] + 0.2 - originS, 0.0002);
    EXPECT_NEAR(static_cast<double>(gap.row), 0.3 * 12500, 1);
}

TEST(CliTriggers, UsageErrors) {
    TempDir dir;
    const std::string csv = (dir.path() / "run.csv").string();
    struct Case {
        std::vector<std::string> extra;
        const char* error;
    };
    const std::vector<Case> cases = {
        {{"--pre", "1"}, "voltaris-cli: --pre needs --trigger CONDITION\n"},
        {{"--stop-after", "2"}, "voltaris-cli: --stop-after needs --trigger CONDITION\n"},
        {{"--trigger", "VSUP2.0"},
         "voltaris-cli: --trigger 'VSUP2.0': expected CH>LEVEL or CH<LEVEL (VSUP<2.0, VSTS>v_cs_hi), got 'VSUP2.0'\n"},
        {{"--trigger", "VSUX<2"}, "voltaris-cli: --trigger 'VSUX<2': unknown channel 'VSUX': one of VHRV,"},
        {{"--trigger", "VSUP<v_x"}, "voltaris-cli: --trigger 'VSUP<v_x': unknown level 'v_x': give volts or one of"},
        {{"--trigger", "VSUP<2", "--pre", "0.1"},
         "voltaris-cli: --pre keeps the samples before each trigger in a recording; give --record FILE.h5\n"},
        {{"--trigger", "VSUP<2", "--post", "0.1", "--record", csv},
         "voltaris-cli: --pre/--post: a CSV recording cannot mark the gaps between trigger windows"},
        {{"--trigger", "VSUP<2", "--stop-after", "0"}, "--stop-after: '0' is not a number of triggers from 1 up"},
        {{"--trigger", "VSUP<2", "--hysteresis", "-1"}, "--hysteresis: '-1' is not a number of volts from 0 up"},
        {{"--trigger", "VSUP<2", "--post", "nan"}, "--post: 'nan' is not a number of seconds from 0 up"},
    };
    for (const auto& c : cases) {
        auto extra = c.extra;
        extra.insert(extra.begin(), {"--seconds", "1"});
        Process cli(measure(extra));
        EXPECT_EQ(cli.wait(), 64) << c.extra.back() << "\n" << cli.err();
        EXPECT_EQ(cli.err().rfind(c.error, 0), 0u) << cli.err();
        EXPECT_EQ(cli.out(), "");
    }
    EXPECT_FALSE(std::filesystem::exists(csv));
}
