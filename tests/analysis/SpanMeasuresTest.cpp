/*
 * Tests SpanMeasures, which takes a span's time, volt and flag columns block by block through
 * feed, is told of breaks through gap, and gives Figures: first, last and least-squares slope per
 * voltage channel, ½CV² energies, flag shares and rising edges, and charge times between two
 * levels. measureVsts cuts its input into chunks, so the same figures must come out whatever the
 * block boundaries. referenceSlope computes the expected slope separately for noisy data. The
 * later tests check parseCapacitance and parseCharge texts and errors, and the printed lines of
 * Format, including their order in measureLines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "analysis/Format.h"
#include "analysis/SpanMeasures.h"

namespace voltaris::analysis {
namespace {

// Named levels that parseCharge resolves, so "v_cs_lo" stands for 1.0 V and "v_cs_hi" for 3.0 V.
const std::vector<std::string> kNames = {"v_cs_hi", "v_cs_lo"};
const std::vector<double> kVolts = {3.0, 1.0};
const Thresholds kKnown{kNames, kVolts};

// One voltage channel (VSTS) and the times, fed in chunks of `chunk`.
Figures measureVsts(const std::vector<double>& t, const std::vector<double>& v, MeasureSetup setup,
                    std::size_t chunk = 16384) {
    // Callers pass {} or a setup with only capacitances or charges, so every call here measures
    // VSTS unless it lists other channels.
    if (setup.channels.empty()) setup.channels = {VSTS};
    SpanMeasures m(setup);
    for (std::size_t at = 0; at < t.size(); at += chunk) {
        // The last block is the remainder: 100000 samples in chunks of 16384 give six full blocks
        // and one of 1696.
        const std::size_t n = std::min(chunk, t.size() - at);
        Columns c;
        c.timeS = std::span(t).subspan(at, n);
        // Only the VSTS column is filled; every other channel's span stays empty.
        c.volts[VSTS] = std::span(v).subspan(at, n);
        m.feed(c);
    }
    return m.figures();
}

// Two passes in long double: the textbook slope, written apart.
double referenceSlope(const std::vector<double>& t, const std::vector<double>& v) {
    // Means first, then sums of centred products: with times near 86400 s, one-pass sums of t²
    // would lose the slope to cancellation, and long double keeps more digits still.
    long double mt = 0, mv = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        mt += t[i];
        mv += v[i];
    }
    mt /= static_cast<long double>(t.size());
    mv /= static_cast<long double>(t.size());
    long double stt = 0, stv = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        stt += (t[i] - mt) * (t[i] - mt);
        stv += (t[i] - mt) * (v[i] - mv);
    }
    return static_cast<double>(stv / stt);
}

TEST(SpanMeasures, SlopeIsTheLeastSquaresLine) {
    struct SlopeCase {
        const char* what;
        double t0, period, offset, slope, noise;
        std::size_t n;
    };
    const std::vector<SlopeCase> cases = {
        {"an exact line", 0, 8e-5, 1.2, 0.1234, 0, 100000},
        {"a small slope a day into a recording", 86400, 8e-5, 3.3, 1e-6, 0, 200000},
        {"a noisy line", 100, 3.2e-4, 2.0, -0.05, 0.02, 150001},
        {"two samples", 5, 1, 1, 2, 0, 2},
    };
    // A fixed seed, so the noisy case and its reference slope are the same on each run.
    std::mt19937 gen(3);
    for (const auto& c : cases) {
        // normal_distribution needs a positive deviation; when noise is 0 the 1 is never drawn
        // from.
        std::normal_distribution<double> noise(0, c.noise > 0 ? c.noise : 1);
        std::vector<double> t(c.n), v(c.n);
        for (std::size_t i = 0; i < c.n; ++i) {
            t[i] = c.t0 + c.period * static_cast<double>(i);
            v[i] = c.offset + c.slope * (t[i] - c.t0) + (c.noise > 0 ? noise(gen) : 0);
        }
        const double expected = c.noise > 0 ? referenceSlope(t, v) : c.slope;
        // The whole length as one chunk, and two sizes that split it, must all give the same
        // figures.
        for (const std::size_t chunk : {std::size_t{1000}, std::size_t{16384}, c.n}) {
            const auto f = measureVsts(t, v, {}, chunk);
            ASSERT_EQ(f.voltages.size(), 1u);
            // An absolute term for slopes near zero plus a relative one: for the 1e-6 V/s case the
            // bound is about 1.1e-14.
            EXPECT_NEAR(f.voltages[0].slope, expected, 1e-14 + 1e-9 * std::fabs(expected)) << c.what << ", " << chunk;
            EXPECT_EQ(f.voltages[0].first, v.front()) << c.what;
            EXPECT_EQ(f.voltages[0].last, v.back()) << c.what;
            EXPECT_EQ(f.voltages[0].samples, c.n) << c.what;
        }
    }
    // One sample, or every sample at the same time, has no slope.
    EXPECT_TRUE(std::isnan(measureVsts({1}, {2}, {}).voltages[0].slope));
    // Equal times leave no spread in t, so the least-squares denominator is zero and the slope is
    // NaN.
    EXPECT_TRUE(std::isnan(measureVsts({1, 1, 1}, {2, 3, 4}, {}).voltages[0].slope));
}

TEST(SpanMeasures, EnergyIsHalfCVSquaredAtBothEnds) {
    const std::vector<double> t = {2, 3, 4, 12};
    const std::vector<double> v = {1.2345, 2.0, 3.0, 3.4567};
    MeasureSetup setup;
    setup.capacitances = {{VSTS, 0.001}};
    const auto f = measureVsts(t, v, setup);
    ASSERT_EQ(f.energies.size(), 1u);
    const auto& e = f.energies[0];
    // 0.5 × 0.001 F × 1.2345² V² = 0.762 mJ; the mean power divides the change by the 10 s from t
    // = 2 to t = 12.
    EXPECT_DOUBLE_EQ(e.firstJ, 0.5 * 0.001 * 1.2345 * 1.2345);
    EXPECT_DOUBLE_EQ(e.lastJ, 0.5 * 0.001 * 3.4567 * 3.4567);
    EXPECT_DOUBLE_EQ(e.changeJ, e.lastJ - e.firstJ);
    EXPECT_DOUBLE_EQ(e.meanPowerW, e.changeJ / 10);
    EXPECT_EQ(energyLine(e), "VSTS energy: first 0.7620 mJ, last 5.9744 mJ, change 5.2124 mJ, mean power 0.5212 mW");

    // A span of one instant has energies but no mean power.
    const auto instant = measureVsts({5}, {2}, setup);
    EXPECT_DOUBLE_EQ(instant.energies[0].firstJ, 0.002);
    // With first and last at the same instant the duration is zero, so the mean power is NaN and
    // prints as ---.
    EXPECT_TRUE(std::isnan(instant.energies[0].meanPowerW));
    EXPECT_EQ(energyLine(instant.energies[0]),
              "VSTS energy: first 2.0000 mJ, last 2.0000 mJ, change 0.0000 mJ, mean power --- mW");
}

// Flags: the shares are of all samples; a rising edge is a set sample after
// one that was not, so neither the span's first sample nor the first after a
// gap is one.
TEST(SpanMeasures, FlagSharesAndRisingEdges) {
    constexpr auto C = FlagCode::Clear, S = FlagCode::Set, U = FlagCode::Undetermined;
    struct FlagCase {
        const char* what;
        std::vector<std::vector<FlagCode>> blocks;  // a gap between blocks when `gaps`
        bool gaps;
        std::uint64_t set, undetermined, edges;
    };
    const std::vector<FlagCase> cases = {
        {"edges from clear and from undetermined", {{C, S, S, U, S, C, S}}, false, 4, 1, 3},
        {"a first sample set is no edge", {{S, S, C}}, false, 2, 0, 0},
        {"an edge across a block boundary", {{C, C}, {S, S}}, false, 2, 0, 1},
        {"no edge across a gap", {{C, C}, {S, S}}, true, 2, 0, 0},
        {"an edge after a gap", {{S}, {C, S}}, true, 2, 0, 1},
        {"all undetermined", {{U, U, U, U}}, false, 0, 4, 0},
    };
    for (const auto& c : cases) {
        // Setup fields in order: channels, capacitances, charges; here only the BAT_LOW flag is
        // measured.
        SpanMeasures m({{BAT_LOW}, {}, {}});
        double time = 0;
        for (const auto& codes : c.blocks) {
            std::vector<double> t(codes.size());
            // Times keep counting across blocks, so they rise throughout and the final value
            // equals the number of samples fed.
            for (double& x : t) x = time++;
            Columns col;
            col.timeS = t;
            col.flags[BAT_LOW] = codes;
            m.feed(col);
            // gap is called after every block, the last included, so the sample before each later
            // block is forgotten for edges.
            if (c.gaps) m.gap();
        }
        const auto f = m.figures();
        ASSERT_EQ(f.flags.size(), 1u) << c.what;
        EXPECT_EQ(f.flags[0].set, c.set) << c.what;
        EXPECT_EQ(f.flags[0].undetermined, c.undetermined) << c.what;
        EXPECT_EQ(f.flags[0].risingEdges, c.edges) << c.what;
        EXPECT_EQ(f.flags[0].samples, static_cast<std::uint64_t>(time)) << c.what;
    }
}

// The store's counts, the reader's volts and the codes all say the same.
TEST(SpanMeasures, SamplesVoltsAndCodesAgree) {
    std::vector<Sample> samples(3000);
    std::mt19937 gen(11);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i].timeMs = 1000 + 0.08 * static_cast<double>(i);
        for (std::size_t c = 0; c < kMeasuredChannels; ++c) samples[i].counts[c] = gen() % 32768;
        const std::uint32_t codes[] = {0, kFlagSetCounts, kFlagUndeterminedCounts};
        samples[i].counts[HRV_LOW] = codes[gen() % 3];
        // BAT_LOW alternates every 100 samples starting clear: 3000 samples make 30 runs, half of
        // them set, giving 50 % and 15 rising edges.
        samples[i].counts[BAT_LOW] = (i / 100) % 2 ? kFlagSetCounts : 0;
    }
    SpanMeasures fromSamples;
    // The split at 1234 puts a block boundary mid-run; the 1000 matches the 1000 ms taken off the
    // times at 413, and firstS is 0 at 428.
    fromSamples.feed(std::span<const Sample>(samples).first(1234), 1000);
    fromSamples.feed(std::span<const Sample>(samples).subspan(1234), 1000);

    std::vector<double> t(samples.size());
    std::array<std::vector<double>, kChannels> volts;
    for (auto& v : volts) v.resize(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        t[i] = (samples[i].timeMs - 1000) / 1000;
        // Flag channels are given as volts too; equal lines mean their volts read to the same
        // codes as the raw counts.
        for (std::size_t c = 0; c < kChannels; ++c) volts[c][i] = samples[i].counts[c] * kCountsToVolts;
    }
    Columns col;
    col.timeS = t;
    for (std::size_t c = 0; c < kChannels; ++c) col.volts[c] = volts[c];
    SpanMeasures fromVolts;
    fromVolts.feed(col);

    const auto a = measureLines(fromSamples.figures()), b = measureLines(fromVolts.figures());
    EXPECT_EQ(a, b);
    // A default-built SpanMeasures measures every channel with no capacitances or charges, so
    // there is one line per channel.
    ASSERT_EQ(a.size(), kChannels);
    EXPECT_EQ(a[0].rfind("VHRV: first ", 0), 0u) << a[0];
    EXPECT_EQ(a[9], "BAT_LOW: set 50.00 %, undetermined 0.00 %, 15 rising edges");
    // The first flag's codes were drawn evenly from three, so about a third are set; the bound
    // allows 3 percentage points.
    EXPECT_NEAR(fromSamples.figures().flags[0].setPercent(), 100.0 / 3, 3);
    EXPECT_EQ(fromSamples.figures().firstS, 0);
}

// A ramp from 0 V up to 4 V and back down, one sample a second.
struct Ramp {
    // Times start at 10 s, so index i is at 10 + i s in the expected times below.
    std::vector<double> t, v;
    explicit Ramp(std::vector<double> volts) : v(std::move(volts)) {
        for (std::size_t i = 0; i < v.size(); ++i) t.push_back(10 + static_cast<double>(i));
    }
};

TEST(SpanMeasures, ChargeAndDischargeTimes) {
    struct ChargeCase {
        const char* what;
        const char* spec;
        std::vector<double> volts;
        std::optional<double> startS, endS;
    };
    // From the first case: rising, 1 is reached at 12 s and 3 at 15 s, reaching a level counts;
    // falling, 3 at 11 s does not start it, 2.99 at 12 s does, and 0.99 ends it at 15 s.
    const std::vector<ChargeCase> cases = {
        {"charging from A to B", "VSTS=1:3", {0, 0.5, 1, 2, 2.9, 3, 4}, 12, 15},
        {"levels by name", "VSTS=v_cs_lo:v_cs_hi", {0, 0.5, 1, 2, 2.9, 3, 4}, 12, 15},
        {"discharging: below A, then below B", "VSTS=3:1", {4, 3, 2.99, 2, 1, 0.99, 0}, 12, 15},
        {"not reached: B never crossed", "VSTS=1:3", {0, 1, 2, 2.9, 2}, 11, std::nullopt},
        {"not reached: started between A and B", "VSTS=1:3", {2, 2.5, 3.5, 4}, std::nullopt, std::nullopt},
        {"started between: a dip below A starts it", "VSTS=1:3", {2, 0.5, 1.5, 3.2}, 12, 13},
        {"from the first crossing of A, not a later one", "VSTS=1:3", {0, 1.5, 0.5, 1.5, 3}, 11, 14},
        {"B at the very sample that crosses A", "VSTS=1:3", {0, 4}, 11, 11},
        {"a B crossing before A does not count", "VSTS=2:3", {2.5, 3.5, 1, 2.5, 3}, 13, 14},
    };
    for (const auto& c : cases) {
        const auto spec = parseCharge(c.spec, kKnown);
        ASSERT_TRUE(spec) << c.spec << ": " << spec.error;
        const Ramp r(c.volts);
        // Chunks of 1 put every sample in its own block, so each crossing must be found across a
        // block boundary.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{100}}) {
            const auto f = measureVsts(r.t, r.v, {{}, {}, {*spec}}, chunk);
            ASSERT_EQ(f.charges.size(), 1u);
            const auto& ch = f.charges[0];
            EXPECT_EQ(ch.endS, c.endS) << c.what << ", chunks of " << chunk;
            // The start is checked only where one is expected; a case where neither level is
            // crossed has none to compare.
            if (c.startS) {
                EXPECT_EQ(ch.startS, c.startS) << c.what;
            }
            EXPECT_EQ(ch.reached(), c.endS.has_value()) << c.what;
        }
    }
}

TEST(SpanMeasures, AGapHidesTheCrossingsInIt) {
    // Below A before the gap, above B after it: the charge happened in the
    // gap, at no known time. A later charge is measured.
    SpanMeasures m({{VSTS}, {}, {{VSTS, 1, 3}}});
    // Block one ends at 0.5 V, below A; block two starts at 3.5 V, above B, so that charge fell in
    // the gap. The dip to 0.5 at 6 s, 1.5 at 7 s and 3.5 at 9 s give the measured one.
    const std::vector<double> t1 = {0, 1}, v1 = {0, 0.5}, t2 = {5, 6, 7, 8, 9}, v2 = {3.5, 0.5, 1.5, 2.5, 3.5};
    Columns a, b;
    a.timeS = t1;
    a.volts[VSTS] = v1;
    b.timeS = t2;
    b.volts[VSTS] = v2;
    m.feed(a);
    m.gap();
    m.feed(b);
    const auto f = m.figures();
    EXPECT_EQ(f.charges[0].startS, 7);
    EXPECT_EQ(f.charges[0].endS, 9);
    // First, last and slope run across the gap: the times are real.
    EXPECT_EQ(f.voltages[0].first, 0);
    EXPECT_EQ(f.voltages[0].last, 3.5);
    EXPECT_EQ(f.voltages[0].samples, 7u);
    EXPECT_EQ(f.firstS, 0);
    EXPECT_EQ(f.lastS, 9);
}

TEST(SpanMeasures, AMissingColumnIsLeftOutOfItsBlock) {
    SpanMeasures m({{VSTS, VSUP, BAT_LOW}, {{VSUP, 1}}, {}});
    const std::vector<double> t1 = {0, 1}, t2 = {2, 3, 4}, v1 = {1, 2}, v2 = {3, 4, 5};
    const std::vector<FlagCode> f1 = {FlagCode::Clear, FlagCode::Set};
    Columns a, b;
    a.timeS = t1;
    a.volts[VSTS] = v1;
    a.volts[VSUP] = v1;
    a.flags[BAT_LOW] = f1;
    b.timeS = t2;
    b.volts[VSTS] = v2;
    // Two values against three times: VSUP's second block is dropped entirely, so VSUP keeps 2
    // samples ending at 1 s.
    b.volts[VSUP] = std::span(v2).first(2);  // short: left out
    m.feed(a);
    m.feed(b);
    const auto f = m.figures();
    EXPECT_EQ(f.samples, 5u);
    EXPECT_EQ(f.voltages[0].samples, 5u);
    EXPECT_EQ(f.voltages[0].last, 5);
    EXPECT_EQ(f.voltages[1].samples, 2u);
    EXPECT_EQ(f.voltages[1].last, 2);
    EXPECT_EQ(f.voltages[1].lastS, 1);
    // VSUP at 1 F: ½·1² = 0.5 J to ½·2² = 2 J over 1 s, so 1.5 W, from the first block only.
    EXPECT_DOUBLE_EQ(f.energies[0].meanPowerW, 0.5 * (4 - 1) / 1);
    // BAT_LOW has no column in the second block, so it counts only the first block's C then S: two
    // samples, one edge.
    EXPECT_EQ(f.flags[0].samples, 2u);
    EXPECT_EQ(f.flags[0].risingEdges, 1u);
}

TEST(SpanMeasures, OptionTextsAndTheirErrors) {
    struct OptionCase {
        const char* text;
        bool charge;
        const char* error;  // "" when it parses
        // In the cases below usage is set for badly formed text and for a flag given where volts
        // are needed, and not for an unknown channel or level name.
        bool usage;
    };
    const std::vector<OptionCase> cases = {
        {"VSTS=0.0047", false, "", false},
        {"VSTS", false, "expected CH=FARADS (VSTS=0.0047), got 'VSTS'", true},
        {"VSTS=abc", false, "expected CH=FARADS (VSTS=0.0047), got 'VSTS=abc'", true},
        {"VSTS=0", false, "a capacitance must be above 0 F, got 'VSTS=0'", true},
        {"VSTX=1", false, "unknown channel 'VSTX': one of VHRV, VSTS,", false},
        {"BAT_LOW=1", false, "BAT_LOW is a flag: a capacitance needs a voltage channel", true},
        {"VSTS=1:v_cs_hi", true, "", false},
        {"VSTS=1", true, "expected CH=A:B (VSTS=1.0:3.0), got 'VSTS=1'", true},
        {"VSTS=:3", true, "expected CH=A:B", true},
        {"VSTS=1:", true, "expected CH=A:B", true},
        {"VSTS=1:1.0", true, "a charge time needs two different levels, got 'VSTS=1:1.0'", true},
        {"VSTS=1:v_nope", true, "unknown level 'v_nope': give volts or one of v_cs_hi, v_cs_lo", false},
        {"HRV_LOW=1:2", true, "HRV_LOW is a flag: a charge time needs a voltage channel", true},
        {"VXX=1:2", true, "unknown channel 'VXX'", false},
    };
    for (const auto& c : cases) {
        std::string error;
        bool usage = false, ok = false;
        if (c.charge) {
            const auto p = parseCharge(c.text, kKnown);
            ok = bool(p);
            error = p.error;
            usage = p.usage;
        } else {
            const auto p = parseCapacitance(c.text);
            ok = bool(p);
            error = p.error;
            usage = p.usage;
        }
        // A case parses exactly when its expected error is empty.
        EXPECT_EQ(ok, *c.error == '\0') << c.text;
        // The expected text need only begin the error; an empty expectation matches any error, so
        // parsed cases check no text.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << ": " << error;
        if (!ok) {
            EXPECT_EQ(usage, c.usage) << c.text;
        }
    }
    EXPECT_EQ(parseCapacitance("VSTS=0.0047")->farads, 0.0047);
    EXPECT_EQ(parseCharge("VSTS=1:v_cs_hi", kKnown)->toV, 3.0);
}

TEST(Format, LinesAsPrinted) {
    // Crossing times print with six decimals and the direction in words.
    EXPECT_EQ(crossingLine({12.34568, true}), "rising 12.345680 s");
    EXPECT_EQ(crossingLine({13.00008, false}), "falling 13.000080 s");
    EXPECT_EQ(voltageLine({VSTS, 10, 1.2345, 3.4567, 0, 1, 0.1234}),
              "VSTS: first 1.2345 V, last 3.4567 V, slope 0.1234 V/s");
    // Halves round away from zero (1024 counts = 0.15625 V); a slope that
    // rounds to zero has no sign; a missing one shows as ---.
    EXPECT_EQ(voltageLine({VSUP, 10, 0.15625, -0.15625, 0, 1, -0.00001}),
              "VSUP: first 0.1563 V, last -0.1563 V, slope 0.0000 V/s");
    EXPECT_EQ(voltageLine({VSUP, 1, 1, 1, 0, 0, std::nan("")}), "VSUP: first 1.0000 V, last 1.0000 V, slope --- V/s");
    EXPECT_EQ(energyLine({VSTS, 0.001, 0.762e-3, 5.9743e-3, 5.2123e-3, 0.5212e-3}),
              "VSTS energy: first 0.7620 mJ, last 5.9743 mJ, change 5.2123 mJ, mean power 0.5212 mW");
    // 100 set of 800 samples is 12.50 %.
    EXPECT_EQ(flagLine({BAT_LOW, 800, 100, 0, 3}), "BAT_LOW: set 12.50 %, undetermined 0.00 %, 3 rising edges");
    // Charge duration is end minus start: 11.11104 − 1.23456 = 9.87648 s.
    EXPECT_EQ(chargeLine({{VSTS, 1, 3}, 1.23456, 11.11104}),
              "VSTS from 1.0000 V to 3.0000 V: 9.876480 s (1.234560 s to 11.111040 s)");
    EXPECT_EQ(chargeLine({{VSTS, 3, 1}, 2.0, std::nullopt}), "VSTS from 3.0000 V to 1.0000 V: not reached");
}

TEST(Format, MeasureLinesKeepEachEnergyWithItsChannel) {
    const std::vector<double> t = {0, 1, 2}, vsts = {1, 2, 3}, vsup = {2, 2, 2};
    const std::vector<FlagCode> bat = {FlagCode::Clear, FlagCode::Set, FlagCode::Set};
    // VLTS has a capacitance but is not among the channels; its energy line still appears, after
    // the voltage lines.
    SpanMeasures m({{VSUP, VSTS, BAT_LOW}, {{VSTS, 0.002}, {VLTS, 1}}, {{VSTS, 1.5, 2.5}}});
    Columns c;
    c.timeS = t;
    c.volts[VSTS] = vsts;
    c.volts[VSUP] = vsup;
    c.volts[VLTS] = vsup;
    c.flags[BAT_LOW] = bat;
    // Before any feed the figures hold no samples, so no line is printed at all.
    EXPECT_TRUE(measureLines(m.figures()).empty()) << "no samples, nothing to print";
    m.feed(c);
    // Voltage lines in channel order, each followed by its own energy, then other energies, flags
    // and charges. VSTS: ½·0.002·1² = 1 mJ to ½·0.002·3² = 9 mJ over 2 s gives 4 mW. VLTS: ½·1·2²
    // = 2 J. 1.5 V is passed at 1 s, 2.5 V at 2 s.
    const std::vector<std::string> expected = {
        "VSUP: first 2.0000 V, last 2.0000 V, slope 0.0000 V/s",
        "VSTS: first 1.0000 V, last 3.0000 V, slope 1.0000 V/s",
        "VSTS energy: first 1.0000 mJ, last 9.0000 mJ, change 8.0000 mJ, mean power 4.0000 mW",
        "VLTS energy: first 2000.0000 mJ, last 2000.0000 mJ, change 0.0000 mJ, mean power 0.0000 mW",
        "BAT_LOW: set 66.67 %, undetermined 0.00 %, 1 rising edges",
        "VSTS from 1.5000 V to 2.5000 V: 1.000000 s (1.000000 s to 2.000000 s)",
    };
    EXPECT_EQ(measureLines(m.figures()), expected);
}

}  // namespace
}  // namespace voltaris::analysis
