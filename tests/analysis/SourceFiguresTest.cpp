// The window's figures: the measures of a span from a sample source (a
// recording read as `measures` reads it, samples in memory), settings.ini's
// capacitances, and the crossing marks of a view kept between refills.
#include <gtest/gtest.h>

#include <cmath>

#include "TempDir.h"
#include "analysis/Format.h"
#include "analysis/SourceFigures.h"
#include "base/Format.h"
#include "recording/Hdf5Writer.h"

using namespace voltaris;
using namespace voltaris::analysis;
using voltaris::recording::FileSource;
using voltaris::recording::Reader;
using voltaris::recording::SpanSource;
using voltaris::recording::TimeSpan;

namespace {

constexpr double kPeriodMs = 0.08;
constexpr std::size_t kRows = 10000;  // 0.8 s

// VSTS charges from 1.0 V to about 3.0 V in the first half and falls back
// in the second; BAT_LOW is set while it is under 1.5 V. Times from 0.
std::vector<Sample> chargingCurve() {
    std::vector<Sample> s(kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
        const std::size_t up = i < kRows / 2 ? i : kRows - 1 - i;
        s[i].timeMs = kPeriodMs * static_cast<double>(i);
        s[i].counts[VSTS] = 6554 + 13 * static_cast<std::uint32_t>(up) / 5;
        s[i].counts[VSUP] = 21627;  // 3.3 V
        s[i].counts[BAT_LOW] = s[i].counts[VSTS] * kCountsToVolts < 1.5 ? kFlagSetCounts : 0;
    }
    return s;
}

struct Fixture {
    test::TempDir dir;
    std::vector<Sample> samples = chargingCurve();
    std::unique_ptr<Reader> reader;
    Fixture() {
        recording::WriterOptions o;
        o.info.samplePeriodMs = kPeriodMs;
        recording::Hdf5Writer w;
        if (w.start(dir.path() / "c.h5", o)) return;
        for (std::size_t i = 0; i < kRows; i += 25)
            w.pushFrame(std::span<const Sample>(samples).subspan(i, 25), kPeriodMs);
        if (w.stop()) return;
        std::string error;
        reader = Reader::open(dir.path() / "c.h5", error);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Samples in memory that grow or shrink between calls, as the live store's do.
class GrowingSource final : public recording::SampleSource {
public:
    std::vector<Sample> samples;
    std::optional<TimeSpan> extent() const override { return SpanSource(samples).extent(); }
    std::optional<recording::ChannelVolts> valuesAt(double ms) const override {
        return SpanSource(samples).valuesAt(ms);
    }
    std::optional<recording::SpanStats> stats(TimeSpan span) const override { return SpanSource(samples).stats(span); }
    std::uint64_t count(std::optional<TimeSpan> span) const override { return SpanSource(samples).count(span); }
    std::optional<std::string> exportSpan(std::optional<TimeSpan>, const std::filesystem::path&, std::uint64_t*,
                                          const recording::ExportProgress&) const override {
        return "not here";
    }
    bool visitSamples(TimeSpan span, const recording::SampleVisitor& visit) const override {
        ++visited;
        return SpanSource(samples).visitSamples(span, [&](std::span<const Sample> s) {
            fed += s.size();
            visit(s);
        });
    }
    mutable std::uint64_t visited = 0, fed = 0;
};

std::vector<Crossing> marksOf(const ViewCrossings& v, std::size_t watch) {
    std::vector<Crossing> out;
    for (const auto& m : v.marks())
        if (m.watch == watch) out.push_back(m.crossing);
    return out;
}

// The same marks; times from ms / 1000 and from µs / 1e6 may differ in the last bit.
void expectSameMarks(const ViewCrossings& a, const ViewCrossings& b, double at) {
    ASSERT_EQ(a.marks().size(), b.marks().size()) << at;
    for (std::size_t i = 0; i < a.marks().size(); ++i) {
        EXPECT_EQ(a.marks()[i].watch, b.marks()[i].watch) << at;
        EXPECT_EQ(a.marks()[i].crossing.rising, b.marks()[i].crossing.rising) << at;
        EXPECT_NEAR(a.marks()[i].crossing.timeS, b.marks()[i].crossing.timeS, 1e-12) << at;
    }
}

}  // namespace

// The readout's lines are `measures`' lines: a recording's span read by the
// same pass, and the same samples in memory give the same digits.
TEST(SourceMeasures, RecordingAsTheCommandReadsItAndMemoryAlike) {
    const Fixture& f = fixture();
    ASSERT_TRUE(f.reader);
    const FileSource file(*f.reader);
    const SpanSource memory(f.samples);
    Capacitances farads{};
    farads[VSTS] = 0.0047;
    farads[VLTS] = 0.01;  // not shown: no energy line
    std::array<bool, kChannels> shown{};
    shown[VSTS] = shown[BAT_LOW] = true;
    const MeasureSetup setup = readoutSetup(shown, farads);
    ASSERT_EQ(setup.channels, (std::vector<Channel>{VSTS, BAT_LOW}));
    ASSERT_EQ(setup.capacitances.size(), 1u);

    for (const TimeSpan span : {TimeSpan{0, 799.96}, TimeSpan{100.04, 300.04}, TimeSpan{250.04, 650.04}}) {
        const auto fromFile = sourceMeasures(file, span, setup);
        ASSERT_TRUE(fromFile) << fromFile.error;
        const auto command = recordingMeasures(
            *f.reader, setup, OfflineSpan{recording::secondsOf(span.lo), recording::secondsOf(span.hi)});
        ASSERT_TRUE(command);
        const auto lines = measureLines(*fromFile);
        EXPECT_EQ(lines, measureLines(*command));
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_TRUE(lines[1].starts_with("VSTS energy: first ")) << lines[1];
        EXPECT_TRUE(lines[2].starts_with("BAT_LOW: set ")) << lines[2];

        const auto fromMemory = sourceMeasures(memory, span, setup);
        ASSERT_TRUE(fromMemory);
        EXPECT_EQ(measureLines(*fromMemory), lines) << span.lo << " to " << span.hi;
    }
    // The rising part alone: the slope the ramp was made with.
    const auto rising = sourceMeasures(file, {0, 300.04}, setup);
    ASSERT_TRUE(rising);
    EXPECT_NEAR(rising->voltages[0].slope, 13.0 / 5 * kCountsToVolts / (kPeriodMs / 1000), 0.01);
    EXPECT_FALSE(sourceMeasures(file, {900, 1000}, setup));
    EXPECT_FALSE(sourceMeasures(memory, {900, 1000}, setup));
}

TEST(StorageCapacitances, FromSettingsWithTheReasonsForWhatIsLeftOut) {
    const test::TempDir dir;
    struct Case {
        const char* text;
        double vsts, vlts;
        std::size_t problems;
    } cases[] = {
        {"[Storage]\nVSTS=0.0047\n", 0.0047, 0, 0},
        {"[storage]\nVSTS = 4.7e-3\nVLTS=1.5\n", 0.0047, 1.5, 0},
        {"[Storage]\nvsts=0.0047\nBAT_LOW=1\nVLTS=-1\nVSUP=lots\n", 0, 0, 4},
        {"[Paths]\nUserDataPath=.\n", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto got = storageCapacitances(Settings(dir.write("settings.ini", c.text)));
        EXPECT_DOUBLE_EQ(got.farads[VSTS], c.vsts) << c.text;
        EXPECT_DOUBLE_EQ(got.farads[VLTS], c.vlts) << c.text;
        EXPECT_EQ(got.problems.size(), c.problems) << c.text;
    }
    EXPECT_TRUE(storageCapacitances(Settings(dir.path() / "none.ini")).problems.empty());
    const auto bad = storageCapacitances(Settings(dir.write("settings.ini", "[Storage]\nBAT_LOW=1\n")));
    ASSERT_EQ(bad.problems.size(), 1u);
    EXPECT_NE(bad.problems[0].find("settings.ini [Storage] BAT_LOW=1: BAT_LOW is a flag"), std::string::npos)
        << bad.problems[0];
}

// The marks of a charging curve: each level crossed on the way up and down,
// the same from the recording as `crossings` gives, and from memory.
TEST(ViewCrossings, MarksOfAChargingCurveFromFileAndMemory) {
    const Fixture& f = fixture();
    ASSERT_TRUE(f.reader);
    const FileSource file(*f.reader);
    const SpanSource memory(f.samples);
    const std::vector<LevelWatch> watches{{VSTS, 1.3}, {VSTS, 2.4}, {VSTS, 3.5}, {VSUP, 1.3}};
    struct Case {
        TimeSpan view;
        std::size_t marks;
    } cases[] = {
        {{0, 799.96}, 4},       // 1.3 and 2.4, up and down; 3.5 never; VSUP above throughout
        {{0, 300.04}, 2},       // the way up
        {{150.04, 650.04}, 2},  // starts above 1.3: its first sample is no crossing
        {{900, 1000}, 0},       // no samples
    };
    for (const Case& c : cases) {
        ViewCrossings fromFile, fromMemory;
        fromFile.update(file, c.view, watches);
        fromMemory.update(memory, c.view, watches);
        EXPECT_EQ(fromFile.marks().size(), c.marks) << c.view.lo;
        expectSameMarks(fromMemory, fromFile, c.view.lo);
        const OfflineSpan span{recording::secondsOf(c.view.lo), recording::secondsOf(c.view.hi)};
        for (std::size_t k = 0; k < watches.size(); ++k) {
            const auto command = recordingCrossings(*f.reader, "VSTS", decimalText(watches[k].volts), 0, span);
            if (watches[k].channel == VSTS && command) {
                EXPECT_EQ(marksOf(fromFile, k), *command) << c.view.lo;
            }
        }
    }
    ViewCrossings all;
    all.update(file, {0, 799.96}, watches);
    ASSERT_EQ(all.marks().size(), 4u);
    EXPECT_TRUE(all.marks()[0].crossing.rising);
    EXPECT_EQ(all.marks()[0].watch, 0u);
    EXPECT_FALSE(all.marks()[1].crossing.rising);
    EXPECT_EQ(all.marks()[2].watch, 1u);
    // Unchanged view: nothing to redo.
    EXPECT_FALSE(all.update(file, {0, 799.96}, watches));
}

// Live samples: those appended are fed to the same detectors; a shrunk
// store (compaction, reset) is read afresh; a noisy level gives no marks.
TEST(ViewCrossings, LiveSamplesExtendTheMarksAndNoiseGivesNone) {
    const Fixture& f = fixture();
    GrowingSource live;
    const std::vector<LevelWatch> watches{{VSTS, 1.3}, {VSTS, 2.4}};
    ViewCrossings marks, whole;
    whole.update(SpanSource(f.samples), {0, 799.96}, watches);
    for (std::size_t n = 100; n <= kRows; n += 900) {
        live.samples.assign(f.samples.begin(), f.samples.begin() + static_cast<std::ptrdiff_t>(n));
        marks.update(live, {0, live.samples.back().timeMs}, watches);
    }
    live.samples = f.samples;
    marks.update(live, {0, live.samples.back().timeMs}, watches);
    EXPECT_EQ(marks.marks(), whole.marks());
    EXPECT_EQ(live.fed, kRows);  // each sample once

    // Every other sample gone, as a compaction leaves the store.
    std::vector<Sample> kept;
    for (std::size_t i = 0; i < kRows; i += 2) kept.push_back(f.samples[i]);
    live.samples = kept;
    marks.update(live, {0, live.samples.back().timeMs}, watches);
    ViewCrossings fresh;
    fresh.update(SpanSource(kept), {0, kept.back().timeMs}, watches);
    EXPECT_EQ(marks.marks(), fresh.marks());
    EXPECT_EQ(live.fed, kRows + kept.size());

    // VSUP toggling about 3.3 V at every sample: more crossings than a line shows.
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i].counts[VSUP] = i % 2 ? 21700 : 21600;
    const std::vector<LevelWatch> noisy{{VSUP, 3.3}, {VSTS, 1.3}};
    ViewCrossings n;
    n.update(SpanSource(kept), {0, kept.back().timeMs}, noisy);
    ASSERT_EQ(n.marks().size(), 2u);
    EXPECT_EQ(n.marks()[0].watch, 1u);
}
