/*
 * Accumulates a span's figures block by block. For each voltage channel it keeps the first and
 * last sample and a least-squares line; for each flag, counts of set, undetermined and rising-edge
 * codes; for each charge spec, the times two level detectors first fire. feed(samples) converts
 * store samples into Columns pieces and hands them to feed(Columns), which updates each part.
 * gap() and absorb() join blocks read apart, absorb() merging a later SpanMeasures's sums as if
 * its samples had followed. LineFit keeps a count, means and centred sums, merged so the slope
 * keeps its digits far from t = 0. figures() reads the state out in setup order.
 */
#include "analysis/SpanMeasures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/Format.h"
#include "recording/Channels.h"

namespace voltaris::analysis {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Four partial sums: independent additions keep the pipeline full.
using D2 = double __attribute__((vector_size(16)));
// memcpy reads two doubles without needing the 16-byte alignment the vector type asks for.
D2 load2(const double* p) {
    D2 x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

struct Sum4 {
    double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    double total() const { return (a0 + a1) + (a2 + a3); }
};

}  // namespace

// The times of a block centred on their mean, into `ct`: shared by every
// channel, which then needs only Σv and Σct·v.
LineFit::BlockTimes LineFit::centre(std::span<const double> t, double* ct) {
    BlockTimes b;
    b.m = t.size();
    // The mean is taken over differences from t[0], so large absolute times add no rounding; t
    // must not be empty.
    const double t0 = t[0];
    Sum4 s;
    std::size_t i = 0;
    for (; i + 4 <= b.m; i += 4) {
        s.a0 += t[i] - t0;
        s.a1 += t[i + 1] - t0;
        s.a2 += t[i + 2] - t0;
        s.a3 += t[i + 3] - t0;
    }
    // The remaining up to three times go into a0.
    for (; i < b.m; ++i) s.a0 += t[i] - t0;
    const double meanDt = s.total() / static_cast<double>(b.m);
    b.meanT = t0 + meanDt;
    Sum4 sc, scc;
    for (i = 0; i < b.m; ++i) {
        // Example: t = {1000.0, 1000.1, 1000.2} gives meanDt 0.1, meanT 1000.1, ct = {-0.1, 0,
        // 0.1}, sct about 0 and ctt 0.02.
        ct[i] = (t[i] - t0) - meanDt;
        sc.a0 += ct[i];
        scc.a0 += ct[i] * ct[i];
    }
    // sct keeps the rounding residue of Σct, which addCentred subtracts from the cross term.
    b.sct = sc.total();
    b.ctt = scc.total();
    return b;
}

void LineFit::addCentred(const BlockTimes& b, const double* ct, std::span<const double> v) {
    // Pairs of doubles (GCC's and clang's vector types, SSE2 on x86-64) with
    // four of each sum: independent additions keep the pipeline full. The
    // compiler may not reorder a floating-point sum by itself.
    D2 sv0{}, sv1{}, sv2{}, sv3{}, stv0{}, stv1{}, stv2{}, stv3{};
    std::size_t i = 0;
    // Eight values per step go into four pair-accumulators; e.g. m = 4100 takes 512 steps for 4096
    // values and leaves 4 to the scalar loop.
    for (; i + 8 <= b.m; i += 8) {
        const D2 x0 = load2(&v[i]), x1 = load2(&v[i + 2]), x2 = load2(&v[i + 4]), x3 = load2(&v[i + 6]);
        sv0 += x0;
        sv1 += x1;
        sv2 += x2;
        sv3 += x3;
        stv0 += load2(ct + i) * x0;
        stv1 += load2(ct + i + 2) * x1;
        stv2 += load2(ct + i + 4) * x2;
        stv3 += load2(ct + i + 6) * x3;
    }
    double sumV = 0, sumTV = 0;
    for (; i < b.m; ++i) {
        sumV += v[i];
        sumTV += ct[i] * v[i];
    }
    const D2 a = (sv0 + sv1) + (sv2 + sv3), c = (stv0 + stv1) + (stv2 + stv3);
    sumV += a[0] + a[1];
    sumTV += c[0] + c[1];
    const double meanV = sumV / static_cast<double>(b.m);
    // Σct is zero but for rounding; taking it out keeps a large mean out of
    // the cross term.
    merge(b.m, b.meanT, meanV, b.ctt, sumTV - meanV * b.sct);
}

// Chan's pairwise combination: each mean moves toward the block's by its share nb/n, and ctt_ and
// ctv_ gain the spread between the two means weighted by na·nb/n. Example: t {-1, 1} then {1, 3},
// each ctt 2, dt 2, f 1, gives 2 + 2 + 4 = 8, the squared deviations of all four about their mean
// 1.
void LineFit::merge(std::uint64_t m, double meanT, double meanV, double ctt, double ctv) {
    if (m == 0) return;
    // The first block is copied as it is.
    if (n_ == 0) {
        n_ = m;
        meanT_ = meanT;
        meanV_ = meanV;
        ctt_ = ctt;
        ctv_ = ctv;
        return;
    }
    const double na = static_cast<double>(n_), nb = static_cast<double>(m), n = na + nb;
    const double dt = meanT - meanT_, dv = meanV - meanV_;
    const double f = na * nb / n;
    meanT_ += dt * nb / n;
    meanV_ += dv * nb / n;
    ctt_ += ctt + dt * dt * f;
    ctv_ += ctv + dt * dv * f;
    n_ += m;
}

void LineFit::add(std::span<const double> timeS, std::span<const double> values) {
    const std::size_t n = std::min(timeS.size(), values.size());
    // One scratch buffer of at most kBlock centred times serves every block; values past the
    // shorter span are ignored.
    std::vector<double> ct(std::min(n, kBlock));
    for (std::size_t at = 0; at < n; at += kBlock) {
        const std::size_t m = std::min(kBlock, n - at);
        const BlockTimes b = centre(timeS.subspan(at, m), ct.data());
        addCentred(b, ct.data(), values.subspan(at, m));
    }
}

double LineFit::slope() const {
    // Fewer than two samples or all times equal (ctt_ 0) give NaN, and the negated test also turns
    // a NaN sum into NaN.
    if (n_ < 2 || !(ctt_ > 0)) return kNaN;
    return ctv_ / ctt_;
}

// ---- parsing

Parsed<CapacitanceSpec> parseCapacitance(std::string_view text) {
    // The channel is the text before the first '=', the farads the text after it.
    const auto eq = text.find('=');
    const auto bad = [&] {
        return Parsed<CapacitanceSpec>::fail("expected CH=FARADS (VSTS=0.0047), got " + quotedText(text), true);
    };
    if (eq == std::string_view::npos) return bad();
    const auto farads = parseNumber(text.substr(eq + 1));
    if (!farads) return bad();
    // The negated test turns away zero, negative and NaN values alike.
    if (!(*farads > 0))
        return Parsed<CapacitanceSpec>::fail("a capacitance must be above 0 F, got " + quotedText(text), true);
    const auto ch = resolveChannel(text.substr(0, eq));
    if (!ch) return Parsed<CapacitanceSpec>::fail(ch.error, ch.usage);
    if (recording::channelInfo(*ch).flag)
        return Parsed<CapacitanceSpec>::fail(
            std::string(recording::channelInfo(*ch).name) + " is a flag: a capacitance needs a voltage channel", true);
    return Parsed<CapacitanceSpec>::ok({*ch, *farads});
}

Parsed<ChargeSpec> parseCharge(std::string_view text, const Thresholds& known) {
    const auto eq = text.find('=');
    // The colon is searched only after the '='; e.g. "VSTS=1.0:3.0" gives eq 4 and colon 8, so A
    // is "1.0" and B is "3.0".
    const auto colon = eq == std::string_view::npos ? eq : text.find(':', eq + 1);
    // An empty A (colon right after '=') or an empty B (colon last) is a format error.
    if (colon == std::string_view::npos || colon == eq + 1 || colon + 1 == text.size())
        return Parsed<ChargeSpec>::fail("expected CH=A:B (VSTS=1.0:3.0), got " + quotedText(text), true);
    const auto ch = resolveChannel(text.substr(0, eq));
    if (!ch) return Parsed<ChargeSpec>::fail(ch.error, ch.usage);
    if (recording::channelInfo(*ch).flag)
        return Parsed<ChargeSpec>::fail(
            std::string(recording::channelInfo(*ch).name) + " is a flag: a charge time needs a voltage channel", true);
    const auto from = resolveLevel(text.substr(eq + 1, colon - eq - 1), known);
    if (!from) return Parsed<ChargeSpec>::fail(from.error, from.usage);
    const auto to = resolveLevel(text.substr(colon + 1), known);
    if (!to) return Parsed<ChargeSpec>::fail(to.error, to.usage);
    // The direction comes from comparing the two levels, so equal levels are refused.
    if (*from == *to)
        return Parsed<ChargeSpec>::fail("a charge time needs two different levels, got " + quotedText(text), true);
    return Parsed<ChargeSpec>::ok({*ch, *from, *to});
}

// ---- SpanMeasures

SpanMeasures::SpanMeasures(MeasureSetup setup) : setup_(std::move(setup)) {
    if (setup_.channels.empty())
        for (const auto& info : recording::kChannelTable) setup_.channels.push_back(info.channel);
    // Flags and voltages keep setup order, which absorb() relies on when it pairs two SpanMeasures
    // of the same setup by index.
    for (Channel c : setup_.channels) {
        if (recording::channelInfo(c).flag)
            flags_.emplace_back(c);
        else
            voltages_.emplace_back(c);
    }
    // A channel with a capacitance needs its first and last even when not
    // listed; it is then measured but not reported.
    for (const auto& cap : setup_.capacitances)
        if (std::none_of(voltages_.begin(), voltages_.end(),
                         [&](const Voltage& v) { return v.channel == cap.channel; }))
            voltages_.emplace_back(cap.channel);
    // Each charge gets a detector at A and one at B, both following its channel from the span's
    // first sample.
    for (const auto& spec : setup_.charges)
        charges_.push_back(Charge{spec, LevelCrossing(spec.fromV), LevelCrossing(spec.toV), {}, {}});
}

void SpanMeasures::feedFlag(Flag& f, std::span<const FlagCode> codes) {
    if (codes.empty()) return;
    // The codes are read as bytes, FlagCode being one byte wide, so the counting loops compare
    // plain bytes.
    const auto* c = reinterpret_cast<const std::uint8_t*>(codes.data());
    constexpr auto kSet = static_cast<std::uint8_t>(FlagCode::Set);
    constexpr auto kUndetermined = static_cast<std::uint8_t>(FlagCode::Undetermined);
    // The span's first sample (or the first after a gap) has no previous
    // sample, so it is no edge.
    if (f.hasPrevious) f.edges += c[0] == kSet && f.previous != FlagCode::Set;
    // Plain counts over the bytes, which the compiler vectorizes; 32-bit
    // counts over pieces of at most 2^20 samples keep the lanes wide.
    std::uint64_t set = 0, undetermined = 0, edges = 0;
    for (std::size_t at = 0; at < codes.size(); at += std::size_t{1} << 20) {
        const std::size_t end = std::min(codes.size(), at + (std::size_t{1} << 20));
        std::uint32_t s = 0, u = 0, e = 0;
        for (std::size_t i = at; i < end; ++i) {
            s += c[i] == kSet;
            u += c[i] == kUndetermined;
        }
        // Within the whole block i starts at 1 so each neighbouring pair is counted once; at a
        // piece's start c[i - 1] reaches back into the previous piece. E.g. Clear, Set, Set,
        // Clear, Set gives 2 edges.
        for (std::size_t i = std::max<std::size_t>(at, 1); i < end; ++i) e += (c[i] == kSet) & (c[i - 1] != kSet);
        set += s;
        undetermined += u;
        edges += e;
    }
    f.set += set;
    f.undetermined += undetermined;
    f.edges += edges;
    // The last code lets the next block's first sample count as an edge.
    f.previous = codes.back();
    f.hasPrevious = true;
}

namespace {

// The first crossing the given way (1 rising, -1 falling) in `volts`, the
// detector following every sample up to it; volts.size() when none.
std::size_t firstCrossing(LevelCrossing& d, std::span<const double> volts, int toward) {
    // d.next gives the offset of the detector's next change in the rest of the span, or the rest's
    // length when none; a change the wrong way is passed over and the search goes on after it.
    for (std::size_t at = 0; at < volts.size();) {
        const std::size_t k = at + d.next(volts.subspan(at));
        if (k == volts.size()) return k;
        if ((d.state() == LevelCrossing::State::Above ? 1 : -1) == toward) return k;
        at = k + 1;
    }
    return volts.size();
}

}  // namespace

void SpanMeasures::feedCharge(Charge& c, std::span<const double> timeS, std::span<const double> volts) {
    // Once the end is found the charge is done and later samples are ignored.
    if (c.endS) return;
    // 1.0:3.0 waits for rising crossings, 3.0:1.0 for falling ones.
    const int toward = c.spec.fromV < c.spec.toV ? 1 : -1;
    const std::size_t n = std::min(timeS.size(), volts.size());
    std::size_t i = 0;
    if (!c.startS) {
        // Both detectors follow the samples until the start, so that the
        // second knows its state there; the start's own sample may also end it.
        const std::size_t start = firstCrossing(c.from, volts.first(n), toward);
        // The B detector is fed only through the start's own sample, so its state matches the
        // samples seen.
        const std::size_t upTo = std::min(start + 1, n);
        for (std::size_t at = 0; at < upTo;) {
            const std::size_t k = at + c.to.next(volts.subspan(at, upTo - at));
            if (k == upTo) break;
            // B crossed the same way on the start's sample itself: start and end coincide and the
            // charge time is 0.
            if (k == start && (c.to.state() == LevelCrossing::State::Above ? 1 : -1) == toward) {
                c.startS = c.endS = timeS[k];
                return;
            }
            // A crossing of B before the start counts for nothing; the detector just keeps
            // following.
            at = k + 1;
        }
        // No start in this block: both detectors carry their state into the next one.
        if (start == n) return;
        c.startS = timeS[start];
        i = start + 1;
    }
    // When the start came in an earlier block, i is 0 and the whole block is searched for B.
    const std::size_t end = i + firstCrossing(c.to, volts.subspan(i, n - i), toward);
    // Without an end here only startS is set, the case where only A was crossed.
    if (end < n) c.endS = timeS[end];
}

void SpanMeasures::feed(const Columns& block) {
    const auto t = block.timeS;
    if (t.empty()) return;
    // The span's first time comes from the first non-empty block.
    if (samples_ == 0) firstS_ = t.front();
    lastS_ = t.back();
    samples_ += t.size();

    const auto given = [&](std::span<const double> column) { return column.size() >= t.size(); };
    for (Voltage& v : voltages_) {
        const auto values = block.volts[v.channel];
        if (!given(values)) continue;
        // A channel's first value comes from the first block that gives its column, which may be
        // later than the span's first sample.
        if (!v.seen) {
            v.first = values.front();
            v.firstS = t.front();
            v.seen = true;
        }
        v.last = values[t.size() - 1];
        v.lastS = t.back();
    }
    // The centred times of each sub-block serve every channel.
    centred_.resize(std::min(t.size(), LineFit::kBlock));
    for (std::size_t at = 0; at < t.size(); at += LineFit::kBlock) {
        const std::size_t m = std::min(LineFit::kBlock, t.size() - at);
        const auto b = LineFit::centre(t.subspan(at, m), centred_.data());
        for (Voltage& v : voltages_)
            if (given(block.volts[v.channel]))
                v.fit.addCentred(b, centred_.data(), block.volts[v.channel].subspan(at, m));
    }
    for (Flag& f : flags_) {
        auto codes = block.flags[f.channel];
        // Without codes of full length the flag is coded from its volts; with neither, it is
        // skipped and its next sample starts a new run.
        if (codes.size() < t.size()) {
            const auto volts = block.volts[f.channel];
            if (!given(volts)) {
                f.hasPrevious = false;
                // A flag missing before its first sample is marked unlinked, which absorb() reads.
                if (f.samples == 0) f.linked = false;
                continue;
            }
            codes_.resize(t.size());
            std::transform(volts.begin(), volts.begin() + static_cast<std::ptrdiff_t>(t.size()), codes_.begin(),
                           flagCodeOfVolts);
            codes = codes_;
        }
        if (f.samples == 0) f.head = codes[0];
        f.samples += t.size();
        feedFlag(f, codes.first(t.size()));
    }
    feedCharges(block);
}

void SpanMeasures::feedCharges(const Columns& block) {
    const auto t = block.timeS;
    if (t.empty()) return;
    for (Charge& c : charges_) {
        const auto volts = block.volts[c.spec.channel];
        // A missing or short column restarts both detectors, as a gap does.
        if (volts.size() >= t.size()) {
            feedCharge(c, t, volts.first(t.size()));
        } else {
            c.from.restart();
            c.to.restart();
        }
    }
}

void SpanMeasures::restartCharges() {
    for (Charge& c : charges_) {
        c.from.restart();
        c.to.restart();
    }
}

void SpanMeasures::absorb(const SpanMeasures& later) {
    // later's samples follow this one's, so its first time is used only when this one has none,
    // while its last time always replaces this one's.
    if (later.samples_ > 0) {
        if (samples_ == 0) firstS_ = later.firstS_;
        lastS_ = later.lastS_;
        samples_ += later.samples_;
    }
    for (std::size_t i = 0; i < voltages_.size() && i < later.voltages_.size(); ++i) {
        Voltage& v = voltages_[i];
        const Voltage& w = later.voltages_[i];
        if (!w.seen) continue;
        if (!v.seen) {
            v.first = w.first;
            v.firstS = w.firstS;
            v.seen = true;
        }
        v.last = w.last;
        v.lastS = w.lastS;
        const LineFit& g = w.fit;
        // The later channel's centred sums merge as one more block of the fit.
        v.fit.merge(g.n_, g.meanT_, g.meanV_, g.ctt_, g.ctv_);
    }
    for (std::size_t i = 0; i < flags_.size() && i < later.flags_.size(); ++i) {
        Flag& f = flags_[i];
        const Flag& g = later.flags_[i];
        // A gap before later's first sample breaks the run, so no edge is counted where the two
        // meet.
        if (!g.linked) f.hasPrevious = false;
        if (g.samples == 0) continue;
        // The rising edge where the two meet.
        if (f.hasPrevious && g.head == FlagCode::Set && f.previous != FlagCode::Set) ++f.edges;
        if (f.samples == 0) f.head = g.head;
        f.samples += g.samples;
        f.set += g.set;
        f.undetermined += g.undetermined;
        f.edges += g.edges;
        f.previous = g.previous;
        f.hasPrevious = g.hasPrevious;
    }
}

void SpanMeasures::feed(std::span<const Sample> samples, double originMs) {
    // Pieces of 4096 samples, LineFit::kBlock, keep the converted columns small and reused.
    constexpr std::size_t kPiece = 4096;
    for (std::size_t at = 0; at < samples.size(); at += kPiece) {
        const auto piece = samples.subspan(at, std::min(kPiece, samples.size() - at));
        Columns block;
        times_.resize(piece.size());
        // Times are seconds from originMs; e.g. 1500 ms with origin 500 gives 1.0 s.
        for (std::size_t i = 0; i < piece.size(); ++i) times_[i] = (piece[i].timeMs - originMs) / 1000.0;
        block.timeS = times_;
        for (std::size_t c = 0; c < kChannels; ++c) {
            if (recording::kChannelTable[c].flag) {
                // Flags go by their counts, not by volts.
                auto& codes = sampleCodes_[c];
                codes.resize(piece.size());
                for (std::size_t i = 0; i < piece.size(); ++i) codes[i] = flagCodeOfCounts(piece[i].counts[c]);
                block.flags[c] = codes;
            } else {
                auto& v = volts_[c];
                v.resize(piece.size());
                for (std::size_t i = 0; i < piece.size(); ++i)
                    v[i] = static_cast<double>(piece[i].counts[c]) * kCountsToVolts;
                block.volts[c] = v;
            }
        }
        feed(block);
    }
}

void SpanMeasures::gap() {
    for (Flag& f : flags_) {
        f.hasPrevious = false;
        // A flag not yet fed becomes unlinked, so absorb() counts no edge across this gap.
        if (f.samples == 0) f.linked = false;
    }
    restartCharges();
}

Figures SpanMeasures::figures() const {
    Figures out;
    out.samples = samples_;
    out.firstS = firstS_;
    out.lastS = lastS_;
    // With no samples the per-channel lists stay empty.
    if (samples_ == 0) return out;
    const auto voltage = [&](Channel c) -> const Voltage* {
        for (const Voltage& v : voltages_)
            if (v.channel == c) return &v;
        return nullptr;
    };
    for (Channel c : setup_.channels) {
        if (recording::channelInfo(c).flag) continue;
        // The constructor gave each voltage channel of the setup a Voltage, so the lookup finds
        // one.
        const Voltage& v = *voltage(c);
        out.voltages.push_back({c, v.fit.count(), v.first, v.last, v.firstS, v.lastS, v.fit.slope()});
    }
    for (const auto& cap : setup_.capacitances) {
        // A capacitance channel has a Voltage even when not listed, also from the constructor.
        const Voltage& v = *voltage(cap.channel);
        const double length = v.lastS - v.firstS;
        EnergyFigures e{
            cap.channel, cap.farads, 0.5 * cap.farads * v.first * v.first, 0.5 * cap.farads * v.last * v.last, 0, kNaN};
        e.changeJ = e.lastJ - e.firstJ;
        // The mean power stays NaN when the channel's first and last times coincide.
        if (length > 0) e.meanPowerW = e.changeJ / length;
        out.energies.push_back(e);
    }
    for (const Flag& f : flags_) out.flags.push_back({f.channel, f.samples, f.set, f.undetermined, f.edges});
    for (const Charge& c : charges_) out.charges.push_back({c.spec, c.startS, c.endS});
    return out;
}

}  // namespace voltaris::analysis
