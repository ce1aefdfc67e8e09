#include "analysis/SpanMeasures.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/Format.h"
#include "recording/Channels.h"

namespace voltaris::analysis {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sums of a block's times around its first time, shared by every channel.
struct TimeSums {
    std::size_t m = 0;
    double t0 = 0, st = 0, stt = 0;
};

TimeSums timeSums(std::span<const double> t) {
    TimeSums s;
    s.m = t.size();
    if (t.empty()) return s;
    s.t0 = t[0];
    // Four partial sums each: independent additions keep the pipeline full.
    double a[4] = {}, b[4] = {};
    std::size_t i = 0;
    for (; i + 4 <= t.size(); i += 4)
        for (int k = 0; k < 4; ++k) {
            const double d = t[i + k] - s.t0;
            a[k] += d;
            b[k] += d * d;
        }
    for (; i < t.size(); ++i) {
        const double d = t[i] - s.t0;
        a[0] += d;
        b[0] += d * d;
    }
    s.st = (a[0] + a[1]) + (a[2] + a[3]);
    s.stt = (b[0] + b[1]) + (b[2] + b[3]);
    return s;
}

// Σ(v - v0) and Σ(t - t0)(v - v0) of one channel over the block of `ts`.
void valueSums(const TimeSums& ts, std::span<const double> t, std::span<const double> v, double& sv, double& stv) {
    const double v0 = v[0];
    double a[4] = {}, b[4] = {};
    std::size_t i = 0;
    for (; i + 4 <= ts.m; i += 4)
        for (int k = 0; k < 4; ++k) {
            const double dv = v[i + k] - v0;
            a[k] += dv;
            b[k] += (t[i + k] - ts.t0) * dv;
        }
    for (; i < ts.m; ++i) {
        const double dv = v[i] - v0;
        a[0] += dv;
        b[0] += (t[i] - ts.t0) * dv;
    }
    sv = (a[0] + a[1]) + (a[2] + a[3]);
    stv = (b[0] + b[1]) + (b[2] + b[3]);
}

}  // namespace

// ---- LineFit

void LineFit::merge(std::uint64_t m, double meanT, double meanV, double ctt, double ctv) {
    if (m == 0) return;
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
    for (std::size_t at = 0; at < n; at += kBlock) {
        const std::size_t m = std::min(kBlock, n - at);
        const auto t = timeS.subspan(at, m);
        const auto v = values.subspan(at, m);
        const TimeSums ts = timeSums(t);
        double sv = 0, stv = 0;
        valueSums(ts, t, v, sv, stv);
        const double dm = static_cast<double>(m);
        merge(m, ts.t0 + ts.st / dm, v[0] + sv / dm, ts.stt - ts.st * ts.st / dm, stv - ts.st * sv / dm);
    }
}

double LineFit::slope() const {
    if (n_ < 2 || !(ctt_ > 0)) return kNaN;
    return ctv_ / ctt_;
}

// ---- parsing

Parsed<CapacitanceSpec> parseCapacitance(std::string_view text) {
    const auto eq = text.find('=');
    const auto bad = [&] {
        return Parsed<CapacitanceSpec>::fail("expected CH=FARADS (VSTS=0.0047), got " + quotedText(text), true);
    };
    if (eq == std::string_view::npos) return bad();
    const auto farads = parseNumber(text.substr(eq + 1));
    if (!farads) return bad();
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
    const auto colon = eq == std::string_view::npos ? eq : text.find(':', eq + 1);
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
    if (*from == *to)
        return Parsed<ChargeSpec>::fail("a charge time needs two different levels, got " + quotedText(text), true);
    return Parsed<ChargeSpec>::ok({*ch, *from, *to});
}

// ---- SpanMeasures

SpanMeasures::SpanMeasures(MeasureSetup setup) : setup_(std::move(setup)) {
    if (setup_.channels.empty())
        for (const auto& info : recording::kChannelTable) setup_.channels.push_back(info.channel);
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
    for (const auto& spec : setup_.charges)
        charges_.push_back(Charge{spec, LevelCrossing(spec.fromV), LevelCrossing(spec.toV), {}, {}});
}

void SpanMeasures::feedFlag(Flag& f, std::span<const FlagCode> codes) {
    if (codes.empty()) return;
    std::uint64_t set = 0, undetermined = 0, edges = 0;
    std::size_t i = 0;
    FlagCode previous = f.previous;
    if (!f.hasPrevious) {
        // The span's first sample (or the first after a gap) has no previous
        // sample, so it is no edge.
        previous = codes[0];
        set += codes[0] == FlagCode::Set;
        undetermined += codes[0] == FlagCode::Undetermined;
        i = 1;
    }
    for (; i < codes.size(); ++i) {
        const FlagCode c = codes[i];
        set += c == FlagCode::Set;
        undetermined += c == FlagCode::Undetermined;
        edges += c == FlagCode::Set && previous != FlagCode::Set;
        previous = c;
    }
    f.set += set;
    f.undetermined += undetermined;
    f.edges += edges;
    f.previous = previous;
    f.hasPrevious = true;
}

void SpanMeasures::feedCharge(Charge& c, std::span<const double> timeS, std::span<const double> volts) {
    if (c.endS) return;
    const int toward = c.spec.fromV < c.spec.toV ? 1 : -1;
    const std::size_t n = std::min(timeS.size(), volts.size());
    std::size_t i = 0;
    // Both detectors follow the samples until the start, so that the second
    // knows its state there; the start's own sample may also end it.
    for (; i < n && !c.startS; ++i) {
        const int a = c.from.step(volts[i]);
        const int b = c.to.step(volts[i]);
        if (a == toward) {
            c.startS = timeS[i];
            if (b == toward) {
                c.endS = timeS[i];
                return;
            }
        }
    }
    for (; i < n; ++i)
        if (c.to.step(volts[i]) == toward) {
            c.endS = timeS[i];
            return;
        }
}

void SpanMeasures::feed(const Columns& block) {
    const auto t = block.timeS;
    if (t.empty()) return;
    if (samples_ == 0) firstS_ = t.front();
    lastS_ = t.back();
    samples_ += t.size();

    for (Voltage& v : voltages_) {
        const auto values = block.volts[v.channel].first(t.size());
        if (!v.seen) {
            v.first = values.front();
            v.seen = true;
        }
        v.last = values.back();
    }
    // The time sums of each sub-block serve every channel.
    for (std::size_t at = 0; at < t.size(); at += LineFit::kBlock) {
        const std::size_t m = std::min(LineFit::kBlock, t.size() - at);
        const auto tb = t.subspan(at, m);
        const TimeSums ts = timeSums(tb);
        const double dm = static_cast<double>(m);
        const double meanT = ts.t0 + ts.st / dm, ctt = ts.stt - ts.st * ts.st / dm;
        for (Voltage& v : voltages_) {
            const auto vb = block.volts[v.channel].subspan(at, m);
            double sv = 0, stv = 0;
            valueSums(ts, tb, vb, sv, stv);
            v.fit.merge(m, meanT, vb[0] + sv / dm, ctt, stv - ts.st * sv / dm);
        }
    }
    for (Flag& f : flags_) {
        auto codes = block.flags[f.channel];
        if (codes.empty()) {
            const auto volts = block.volts[f.channel].first(t.size());
            codes_.resize(volts.size());
            std::transform(volts.begin(), volts.end(), codes_.begin(), flagCodeOfVolts);
            codes = codes_;
        }
        feedFlag(f, codes.first(t.size()));
    }
    for (Charge& c : charges_) feedCharge(c, t, block.volts[c.spec.channel].first(t.size()));
}

void SpanMeasures::feed(std::span<const Sample> samples, double originMs) {
    constexpr std::size_t kPiece = 4096;
    for (std::size_t at = 0; at < samples.size(); at += kPiece) {
        const auto piece = samples.subspan(at, std::min(kPiece, samples.size() - at));
        Columns block;
        times_.resize(piece.size());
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
    for (Flag& f : flags_) f.hasPrevious = false;
    for (Charge& c : charges_) {
        c.from.restart();
        c.to.restart();
    }
}

Figures SpanMeasures::figures() const {
    Figures out;
    out.samples = samples_;
    out.firstS = firstS_;
    out.lastS = lastS_;
    if (samples_ == 0) return out;
    const auto voltage = [&](Channel c) -> const Voltage* {
        for (const Voltage& v : voltages_)
            if (v.channel == c) return &v;
        return nullptr;
    };
    for (Channel c : setup_.channels) {
        if (recording::channelInfo(c).flag) continue;
        const Voltage& v = *voltage(c);
        out.voltages.push_back({c, v.fit.count(), v.first, v.last, firstS_, lastS_, v.fit.slope()});
    }
    const double length = lastS_ - firstS_;
    for (const auto& cap : setup_.capacitances) {
        const Voltage& v = *voltage(cap.channel);
        EnergyFigures e{
            cap.channel, cap.farads, 0.5 * cap.farads * v.first * v.first, 0.5 * cap.farads * v.last * v.last, 0, kNaN};
        e.changeJ = e.lastJ - e.firstJ;
        if (length > 0) e.meanPowerW = e.changeJ / length;
        out.energies.push_back(e);
    }
    for (const Flag& f : flags_) out.flags.push_back({f.channel, samples_, f.set, f.undetermined, f.edges});
    for (const Charge& c : charges_) out.charges.push_back({c.spec, c.startS, c.endS});
    return out;
}

}  // namespace voltaris::analysis
