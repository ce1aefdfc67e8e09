// The crossings and measures of a recording file: the chunk loop, the marked
// gaps, the span and the names resolved against the file's thresholds.
#include <gtest/gtest.h>

#include <cmath>

#include "TempDir.h"
#include "analysis/Format.h"
#include "analysis/Offline.h"
#include "recording/Hdf5Writer.h"

using namespace voltaris;
using namespace voltaris::analysis;
using voltaris::recording::ColumnOut;
using voltaris::recording::Hdf5Writer;
using voltaris::recording::Reader;

namespace {

constexpr std::size_t kRows = 1000;  // per piece, 40 frames of 25
constexpr double kPeriodMs = 0.08;

// VSTS counts: a ramp from 1.0 V up to about 3 V, or back down.
std::uint32_t ramp(std::size_t i, bool up) {
    const std::uint32_t c = 6554 + 13 * static_cast<std::uint32_t>(i);
    return up ? c : 6554 + 13 * 999 - 13 * static_cast<std::uint32_t>(i);
}

// Three pieces: A rises; after a time gap B rises again from 1 V; after a
// restart (board time back) C falls. BAT_LOW is set for rows 100..199 of A
// and 0..49 of B, so B's first row follows a gap, not a clear sample.
struct Fixture {
    test::TempDir dir;
    std::filesystem::path file = dir.path() / "r.h5";
    std::vector<std::uint32_t> vsts;  // counts by row
    std::unique_ptr<Reader> reader;
    std::vector<double> timeS;  // by row, as the reader gives them

    Fixture() {
        recording::WriterOptions o;
        o.info.kitType = "QVKIT6200";
        o.info.samplePeriodMs = kPeriodMs;
        o.info.thresholdNames = {"v_cs_hi", "v_cs_lo"};
        o.info.thresholdVolts = {2.5, 1.5};
        Hdf5Writer w;
        if (w.start(file, o)) return;
        const double starts[] = {1000, 1000 + kRows * kPeriodMs + 10 * 25 * kPeriodMs, 50};
        for (int piece = 0; piece < 3; ++piece) {
            std::vector<Sample> s(kRows);
            for (std::size_t i = 0; i < kRows; ++i) {
                s[i].timeMs = starts[piece] + kPeriodMs * static_cast<double>(i);
                s[i].counts[VSTS] = ramp(i, piece < 2);
                s[i].counts[VHRV] = 20000;
                const bool set = (piece == 0 && i >= 100 && i < 200) || (piece == 1 && i < 50);
                s[i].counts[BAT_LOW] = set ? kFlagSetCounts : 0;
                vsts.push_back(s[i].counts[VSTS]);
            }
            for (std::size_t i = 0; i < kRows; i += 25)
                w.pushFrame(std::span<const Sample>(s).subspan(i, 25), kPeriodMs);
        }
        if (w.stop()) return;
        std::string error;
        reader = Reader::open(file, error);
        if (!reader) return;
        timeS.resize(reader->sampleCount());
        const ColumnOut t[] = {{ColumnOut::As::Seconds, 0, timeS.data()}};
        if (!reader->readInto(0, timeS.size(), t)) reader.reset();
    }
    double volts(std::size_t row) const { return vsts[row] * kCountsToVolts; }
    // The first row from `from` on whose VSTS passes `level` the given way.
    std::size_t firstPast(std::size_t from, double level, bool rising) const {
        while (from < vsts.size() && (rising ? volts(from) < level : volts(from) >= level)) ++from;
        return from;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

}  // namespace

TEST(OfflineCrossings, GapsFirstSampleNamesAndSpans) {
    const Fixture& f = fixture();
    ASSERT_TRUE(f.reader);
    ASSERT_EQ(f.reader->sampleCount(), 3 * kRows);
    ASSERT_EQ(f.reader->marks().size(), 2u);  // the time gap and the restart
    const std::size_t upA = f.firstPast(0, 2.0, true), upB = f.firstPast(kRows, 2.0, true),
                      downC = f.firstPast(2 * kRows, 2.0, false);
    const std::size_t upAHi = f.firstPast(0, 2.5, true);
    const auto at = [&f](std::size_t row, bool rising) { return Crossing{f.timeS[row], rising}; };
    struct Case {
        const char* what;
        const char* level;
        double hysteresis;
        OfflineSpan span;
        std::vector<Crossing> expected;
    } cases[] = {
        // B's first sample, below after A ended above, is no crossing: the gap restarts the state;
        // so does C's first, above after B ended above.
        {"whole file", "2.0", 0, {}, {at(upA, true), at(upB, true), at(downC, false)}},
        {"a level by name",
         "v_cs_hi",
         0,
         {},
         {at(upAHi, true), at(f.firstPast(kRows, 2.5, true), true), at(f.firstPast(2 * kRows, 2.5, false), false)}},
        // The span's first sample sets the state: starting above, A's rise is not a crossing.
        {"from above the level", "2.0", 0, {f.timeS[upA + 1], std::nullopt}, {at(upB, true), at(downC, false)}},
        {"to an included end", "2.0", 0, {0, f.timeS[upA]}, {at(upA, true)}},
        {"hysteresis",
         "2.0",
         0.2,
         {},
         {at(f.firstPast(0, 2.1, true), true), at(f.firstPast(kRows, 2.1, true), true),
          at(f.firstPast(2 * kRows, 1.9 + 1e-12, false), false)}},
        {"never reached", "4.5", 0, {}, {}},
    };
    for (const Case& c : cases) {
        const auto got = recordingCrossings(*f.reader, "VSTS", c.level, c.hysteresis, c.span);
        ASSERT_TRUE(got) << c.what << ": " << got.error;
        EXPECT_EQ(*got, c.expected) << c.what;
    }
}

TEST(OfflineCrossings, ErrorsSayWhyAndWhichAreUsage) {
    const Fixture& f = fixture();
    ASSERT_TRUE(f.reader);
    struct Case {
        const char* channel;
        const char* level;
        double hysteresis;
        OfflineSpan span;
        const char* says;
        bool usage;
    } cases[] = {
        {"VSTS", "2", 0, {5, 9}, "no samples between 5 s and 9 s (the recording spans 0 s to ", false},
        {"VSTS", "2", 0, {5, std::nullopt}, "no samples between 5 s and the end", false},
        {"VSTS", "2", 0, {0.05, 0.01}, "after its end", true},
        {"VSTS", "2", 0, {std::nan(""), std::nullopt}, "numbers of seconds", true},
        {"VSTS", "2", -1, {}, "hysteresis", true},
        {"VSTS", "v_bat_min_lo", 0, {}, "v_cs_hi", false},  // lists the recording's names
        {"VNOPE", "2", 0, {}, "VSTS", false},
    };
    for (const Case& c : cases) {
        const auto got = recordingCrossings(*f.reader, c.channel, c.level, c.hysteresis, c.span);
        ASSERT_FALSE(got) << c.says;
        EXPECT_NE(got.error.find(c.says), std::string::npos) << got.error;
        EXPECT_EQ(got.usage, c.usage) << got.error;
    }
    EXPECT_FALSE(recordingCrossings(*f.reader, "VSTS", "2", 0, {}, [] { return false; }));
}

TEST(OfflineMeasures, FiguresChargeTimesAndFlagEdgesOverGaps) {
    const Fixture& f = fixture();
    ASSERT_TRUE(f.reader);
    const std::string caps[] = {"VSTS=0.01"};
    const std::string charges[] = {"VSTS=v_cs_lo:v_cs_hi", "VSTS=2.5:1.5", "VSTS=1.5:4.5"};
    const auto setup = measureSetup(*f.reader, caps, charges);
    ASSERT_TRUE(setup) << setup.error;
    const auto got = recordingMeasures(*f.reader, *setup, {});
    ASSERT_TRUE(got) << got.error;
    const std::size_t last = 3 * kRows - 1;
    EXPECT_EQ(got->samples, 3 * kRows);
    const auto& vsts = got->voltages.at(VSTS);
    EXPECT_EQ(vsts.first, f.volts(0));
    EXPECT_EQ(vsts.last, f.volts(last));
    ASSERT_EQ(got->energies.size(), 1u);
    EXPECT_DOUBLE_EQ(got->energies[0].changeJ, 0.005 * (f.volts(last) * f.volts(last) - f.volts(0) * f.volts(0)));
    EXPECT_DOUBLE_EQ(got->energies[0].meanPowerW, got->energies[0].changeJ / (f.timeS[last] - f.timeS[0]));
    // Charging in A; discharging only in C, after the restart; 4.5 V never.
    ASSERT_EQ(got->charges.size(), 3u);
    EXPECT_EQ(got->charges[0].startS, f.timeS[f.firstPast(0, 1.5, true)]);
    EXPECT_EQ(got->charges[0].endS, f.timeS[f.firstPast(0, 2.5, true)]);
    EXPECT_EQ(got->charges[1].startS, f.timeS[f.firstPast(2 * kRows, 2.5, false)]);
    EXPECT_EQ(got->charges[1].endS, f.timeS[f.firstPast(2 * kRows, 1.5, false)]);
    EXPECT_FALSE(got->charges[2].reached());
    EXPECT_EQ(chargeLine(got->charges[2]), "VSTS from 1.5000 V to 4.5000 V: not reached");
    // B's set first row follows the gap, not A's clear last row: one edge.
    const FlagFigures& bat = got->flags.back();
    ASSERT_EQ(bat.channel, BAT_LOW);
    EXPECT_EQ(bat.set, 150u);
    EXPECT_EQ(bat.risingEdges, 1u);

    // A span inside B alone: its own first and last samples.
    const auto inB = recordingMeasures(*f.reader, *setup, {f.timeS[kRows + 10], f.timeS[kRows + 20]});
    ASSERT_TRUE(inB);
    EXPECT_EQ(inB->samples, 11u);
    EXPECT_EQ(inB->voltages.at(VSTS).first, f.volts(kRows + 10));
    EXPECT_NEAR(inB->voltages.at(VSTS).slope, 13 * kCountsToVolts / (kPeriodMs / 1000), 1e-6);

    const std::string badCharge[] = {"VSTS=1.5:v_nope"};
    const auto bad = measureSetup(*f.reader, {}, badCharge);
    EXPECT_FALSE(bad);
    EXPECT_FALSE(bad.usage);
    const std::string badCap[] = {"VSTS"};
    EXPECT_TRUE(measureSetup(*f.reader, badCap, {}).usage);
}
