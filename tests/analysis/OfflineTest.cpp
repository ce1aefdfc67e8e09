// The crossings and measures of a recording file: the chunk loop, the marked
// gaps, the span and the names resolved against the file's thresholds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "TempDir.h"
#include "analysis/Format.h"
#include "analysis/Offline.h"
#include "recording/Hdf5Writer.h"
#include "recording/Layout.h"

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

// A recording of several of the file's chunks, measured a chunk at a time:
// what meets at a chunk's edge (a flag's rising edge, a charge time, a gap)
// comes out as from the whole span fed in one block.
TEST(OfflineMeasures, ChunkEdgesAsOneBlock) {
    constexpr std::uint64_t kChunk = recording::kSampleChunkRows;
    constexpr std::uint64_t kA = kChunk, kB = 2 * kChunk + 9000;  // A ends at a chunk's edge, with a time gap
    test::TempDir dir;
    const auto file = dir.path() / "chunks.h5";
    {
        recording::WriterOptions o;
        o.info.kitType = "QVKIT6200";
        o.info.samplePeriodMs = kPeriodMs;
        Hdf5Writer w;
        ASSERT_FALSE(w.start(file, o));
        std::vector<Sample> s(kA + kB);
        for (std::uint64_t row = 0; row < s.size(); ++row) {
            const bool inB = row >= kA;
            const std::uint64_t i = inB ? row - kA : row;  // both ramp up from 1 V, a count a row
            s[row].timeMs = (inB ? 5000.0 : 1000.0) + kPeriodMs * static_cast<double>(i);
            s[row].counts[VSTS] = static_cast<std::uint32_t>(6554 + i);
            s[row].counts[VSUP] = static_cast<std::uint32_t>(30000 - (row * 7 % 1000));
            // BAT_LOW: A's last row clear, B's first set (after the gap: no edge); set again from the
            // second chunk's edge on (an edge) and once more later. HRV_LOW: set across that edge.
            const bool bat = (row >= kA && row < kA + 16) || (row >= 2 * kChunk && row < 2 * kChunk + 100) ||
                             (row >= 3 * kChunk + 50 && row < 3 * kChunk + 60);
            s[row].counts[BAT_LOW] = bat ? kFlagSetCounts : 0;
            s[row].counts[HRV_LOW] = row >= 2 * kChunk - 68 && row < 2 * kChunk + 132 ? kFlagSetCounts : 0;
        }
        for (std::uint64_t at = 0; at < s.size();) {
            // Frames of 25, but A's last is cut to end at the chunk's edge.
            const std::uint64_t n = at < kA ? std::min<std::uint64_t>(25, kA - at) : 25;
            w.pushFrame(std::span<const Sample>(s).subspan(at, std::min<std::uint64_t>(n, s.size() - at)), kPeriodMs);
            at += n;
        }
        ASSERT_FALSE(w.stop());
    }
    std::string error;
    const auto reader = Reader::open(file, error);
    ASSERT_TRUE(reader) << error;
    ASSERT_EQ(reader->sampleCount(), kA + kB);
    ASSERT_EQ(reader->marks().size(), 1u);
    ASSERT_EQ(reader->marks()[0].row, kA);

    // The reference: every row of the span read at once and fed in one
    // block (two, either side of the gap).
    const std::uint64_t rows = reader->sampleCount();
    std::vector<double> t(rows);
    std::array<std::vector<double>, kChannels> volts;
    std::array<std::vector<FlagCode>, kChannels> codes;
    std::vector<ColumnOut> out{{ColumnOut::As::Seconds, 0, t.data()}};
    for (std::size_t c = 0; c < kChannels; ++c) {
        if (c >= kMeasuredChannels) {
            codes[c].resize(rows);
            out.push_back({ColumnOut::As::FlagCode, static_cast<int>(c), codes[c].data()});
        } else {
            volts[c].resize(rows);
            out.push_back({ColumnOut::As::Volts, static_cast<int>(c), volts[c].data()});
        }
    }
    ASSERT_TRUE(reader->readInto(0, rows, out));
    const auto reference = [&](const MeasureSetup& setup, std::uint64_t r0, std::uint64_t r1) {
        SpanMeasures m(setup);
        const auto feed = [&](std::uint64_t from, std::uint64_t to) {
            Columns c;
            c.timeS = std::span<const double>(t).subspan(from, to - from);
            for (std::size_t k = 0; k < kChannels; ++k) {
                if (!volts[k].empty()) c.volts[k] = std::span<const double>(volts[k]).subspan(from, to - from);
                if (!codes[k].empty()) c.flags[k] = std::span<const FlagCode>(codes[k]).subspan(from, to - from);
            }
            m.feed(c);
        };
        if (r0 < kA && r1 > kA) {
            feed(r0, kA);
            m.gap();
            feed(kA, r1);
        } else {
            feed(r0, r1);
        }
        return m.figures();
    };
    const auto vstsAt = [&](std::uint64_t row) {
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", volts[VSTS][row]);
        return std::string(text);
    };
    // Charging through the second chunk's edge (started in A, ended after the gap), through the
    // third's, and never.
    const std::string charges[] = {"VSTS=" + vstsAt(2 * kChunk - 1) + ":" + vstsAt(2 * kChunk),
                                   "VSTS=" + vstsAt(3 * kChunk - 1) + ":" + vstsAt(3 * kChunk), "VSTS=4.9:1"};
    const std::string caps[] = {"VSUP=0.1"};
    const auto setup = measureSetup(*reader, caps, charges);
    ASSERT_TRUE(setup) << setup.error;

    struct Case {
        const char* what;
        std::uint64_t r0, r1;  // rows [r0, r1)
    } cases[] = {
        {"every row", 0, rows},
        {"from inside a chunk to inside another", 20000, 45000},
        {"from the row after the gap", kA, rows},
        {"two rows across a chunk's edge", 2 * kChunk - 1, 2 * kChunk + 1},
    };
    for (const Case& c : cases) {
        const OfflineSpan span{t[c.r0], t[c.r1 - 1]};
        const auto got = recordingMeasures(*reader, *setup, span);
        ASSERT_TRUE(got) << c.what << ": " << got.error;
        const Figures want = reference(*setup, c.r0, c.r1);
        EXPECT_EQ(got->samples, c.r1 - c.r0) << c.what;
        EXPECT_EQ(measureLines(*got), measureLines(want)) << c.what;
        // Merged in another order: the same to the last digits the times themselves hold.
        for (std::size_t k = 0; k < want.voltages.size(); ++k)
            EXPECT_NEAR(got->voltages[k].slope, want.voltages[k].slope, 1e-9 * std::fabs(want.voltages[k].slope))
                << c.what;
        for (std::size_t k = 0; k < want.flags.size(); ++k)
            EXPECT_EQ(got->flags[k].risingEdges, want.flags[k].risingEdges) << c.what;
        for (std::size_t k = 0; k < want.charges.size(); ++k) {
            EXPECT_EQ(got->charges[k].startS, want.charges[k].startS) << c.what;
            EXPECT_EQ(got->charges[k].endS, want.charges[k].endS) << c.what;
        }
    }
    // The same counted by hand over every row.
    const auto all = recordingMeasures(*reader, *setup, {});
    ASSERT_TRUE(all);
    EXPECT_EQ(all->flags[0].risingEdges, 1u);  // HRV_LOW: once, not again at the chunk's edge
    EXPECT_EQ(all->flags[1].risingEdges, 2u);  // BAT_LOW: not after the gap
    EXPECT_EQ(all->charges[0].startS, t[kA - 1]);
    EXPECT_EQ(all->charges[0].endS, t[2 * kChunk]);
    EXPECT_EQ(all->charges[1].startS, t[3 * kChunk - 1]);
    EXPECT_EQ(all->charges[1].endS, t[3 * kChunk]);
    EXPECT_FALSE(all->charges[2].reached());

    // Stopped between chunks while the next are being read and measured.
    int calls = 0;
    const auto stopped = recordingMeasures(*reader, *setup, {}, [&calls] { return ++calls < 3; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error, "stopped");
}
