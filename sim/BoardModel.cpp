/*
 * Simulates an evaluation board on a 1 ms grid: light, a solar cell, the chip's comparators and
 * converter, two storage capacitors, two LDOs and a load that draws current in bursts. The
 * constructor decodes the register settings into a Config and seeds the first state. advanceTo
 * steps next() forward until the grid covers a requested time, keeping recent states in a ring
 * buffer that is read through at(). sample interpolates between grid states and adds repeatable
 * noise to give ADC counts per channel; status builds status registers and pins from the newest
 * state. setInputs advances under the old inputs first, so a change applies only from that time
 * on.
 */
#include "sim/BoardModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace voltaris::sim {

namespace {

using namespace switch_bits;

// next() treats each grid index as one millisecond; e.g. light for step ms is evaluated at (ms +
// 1) × kDt seconds.
constexpr double kDt = 1e-3;  // seconds per grid step

// Light: one "day" every five minutes, never fully dark, with three cloud passes.
constexpr double kDaySeconds = 300.0;
constexpr double kLuxAtFullLight = 1000.0;  // an office window
struct Cloud {
    double at, depth, width;  // seconds into the day, fraction of light lost, seconds
};
// Each cloud dims the light with a Gaussian dip: at its centre the light falls by depth, e.g. by
// 0.5 at 80 s, fading out over about width seconds on either side.
constexpr std::array<Cloud, 3> kClouds{{{80.0, 0.5, 6.0}, {170.0, 0.35, 10.0}, {235.0, 0.6, 4.0}}};

// Solar cell: open-circuit voltage grows with the log of the light.
constexpr double kVocFullLight = 3.0;
constexpr double kVocKnee = 40.0;
constexpr double kPanelWatts = 0.012;  // at the operating point, full light
constexpr double kConverterEfficiency = 0.8;
// Both tables are indexed by the same register field. The ratio sets the cell's operating voltage
// as a fraction of Voc, and the yield scales the harvested power, best (1.0) at a ratio of 0.8.
constexpr std::array<double, 4> kMpptRatio{0.6, 0.7, 0.8, 0.9};
constexpr std::array<double, 4> kMpptYield{0.80, 0.93, 1.0, 0.85};

// Board parts.
constexpr double kStsFarads = 0.1;
constexpr double kLtsFarads = 10.0;
constexpr double kStsDischargeOhms = 2.0;   // 0.2 s
constexpr double kLtsDischargeOhms = 1.0;   // 10 s
constexpr double kBackupSwitchOhms = 2.0;   // LTS onto STS inside the chip
constexpr double kHoldOhms = 2.0;           // kit supply onto STS in configure mode
constexpr double kHrvDischargeTau = 0.015;  // input capacitor through the discharge resistor
constexpr double kHrvSourceTau = 0.030;     // input capacitor from the cell
constexpr double kHrvFloatTau = 1.0;        // nothing connected: the input divider drains it
constexpr double kLdoOnTau = 0.002;
constexpr double kLdoOffTau = 0.030;
constexpr double kLdoDropout = 0.15;
constexpr std::array<double, 4> kHpLdoVolts{1.2, 1.8, 2.5, 3.3};
constexpr double kQuiescentAmps = 3e-6;
constexpr double kMinChargeVolts = 0.5;  // the converter's output current stays finite into an empty store

// The application: a sensor idling at 0.5 mA that transmits for 50 ms every 8 s.
constexpr double kLoadAmps = 0.5e-3;
constexpr double kBurstAmps = 25e-3;
constexpr std::int64_t kBurstEveryMs = 8000;
constexpr std::int64_t kBurstMs = 50;

constexpr double kAux1Divider = 0.1;  // VAUX1 = VSTS / 10
constexpr double kAux2Reference = 0.5;
constexpr double kUsbOnVolts = 2.5;
constexpr double kSupplyRipple = 0.002;

// Start voltages of both stores; the constructor also starts with stsOk set.
constexpr double kStartSts = 3.45;
constexpr double kStartLts = 3.72;

// The day term runs from 0.25 to 1.0 along a cosine, and the 60 s shift puts s = 0 partway up.
// E.g. cos(2π·60/300) ≈ 0.309 gives 0.25 + 0.75 × 0.345 ≈ 0.51, with the clouds far off.
double lightAt(double s) {
    const double day = 0.25 + 0.75 * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (s + 60.0) / kDaySeconds));
    const double phase = std::fmod(s, kDaySeconds);
    double clear = 1.0;
    for (const Cloud& c : kClouds) {
        const double d = (phase - c.at) / c.width;
        clear -= c.depth * std::exp(-0.5 * d * d);
    }
    return day * clear;
}

double vocAt(double light) {
    // Scaled so that light 1.0 gives exactly kVocFullLight. E.g. light 0.5 gives 3 × ln 21 / ln 41
    // ≈ 2.46 V; negative light is clamped to 0 and gives 0 V.
    return kVocFullLight * std::log1p(kVocKnee * std::max(0.0, light)) / std::log1p(kVocKnee);
}

// Exact RC step towards `target`.
double relax(double v, double target, double tau) { return target + (v - target) * std::exp(-kDt / tau); }

// With hysteresis: once above `on` it stays set until it falls below `off`.
bool schmitt(bool was, double v, double on, double off) { return was ? v >= off : v >= on; }

// Inverts the register rule volts = (count + 1) × step, rounding and clamping to a byte. E.g. a
// voltage of exactly 41 steps gives 40, and anything below half a step gives 0.
std::uint8_t resultCode(double volts) {
    return static_cast<std::uint8_t>(std::clamp(std::round(volts / kThresholdStep) - 1.0, 0.0, 255.0));
}

// Gives the field's encoding of 1 when on, and 0 otherwise; the callers OR these together.
std::uint8_t bit(const BitField& f, bool on) { return on ? f.put(1) : 0; }

// A pure mix of its input, so equal inputs give equal outputs; this is what makes noiseVolts
// repeatable.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Same time, same noise: streams are reproducible run after run.
double noiseVolts(std::int64_t us, std::size_t channel) {
    // Time and channel form one key, so each channel gets its own sequence. h % 7 − 3 spans −3..+3
    // ADC counts, which are converted back to volts.
    const auto h = mix(static_cast<std::uint64_t>(us) * kChannelCount + channel);
    return (static_cast<double>(h % 7) - 3.0) / kCountsPerVolt;
}

}  // namespace

BoardModel::BoardModel() : BoardModel(BoardInputs{}) {}

// history_[0] holds next(s, 0), the state one step after the seed, so the seeded state itself is
// never stored.
BoardModel::BoardModel(const BoardInputs& in) : in_(in), cfg_(decode(in)) {
    State s;
    s.light = lightAt(0.0) * in_.light;
    s.voc = vocAt(s.light);
    s.vhrv = cfg_.mpptRatio * s.voc;
    s.vsts = kStartSts;
    s.vlts = kStartLts;
    s.stsOk = true;
    s.vapp = cfg_.vHp;
    s.vulp = cfg_.vUlp;
    history_[0] = next(s, 0);
}

// Threshold fields become volts through thresholdVolts, while the small fields index fixed
// four-entry tables. luxPerCount is 4 shifted left by luxRange, e.g. a range of 2 gives 16 lux per
// count.
BoardModel::Config BoardModel::decode(const BoardInputs& in) {
    const ModelSettings& m = modelSettingsOf(in.kit);
    const RegisterFile& r = in.registers;
    auto volts = [&](const FieldRef& f) { return thresholdVolts(f.get(r)); };
    auto on = [&](const FieldRef& f) { return f.get(r) != 0; };
    return Config{
        .vBatMaxHi = volts(m.vBatMaxHi),
        .vBatMaxLo = volts(m.vBatMaxLo),
        .vAplMaxHi = volts(m.vAplMaxHi),
        .vAplMaxLo = volts(m.vAplMaxLo),
        .vBatMinHiCon = volts(m.vBatMinHiCon),
        .vBatMinHiDis = volts(m.vBatMinHiDis),
        .vBatMinLo = volts(m.vBatMinLo),
        .vHrvMin = volts(m.vHrvMin),
        .vUlp = volts(m.ulpLdoVout),
        .vHp = kHpLdoVolts[m.hpLdoVout.get(r)],
        .mpptRatio = kMpptRatio[m.mpptRatio.get(r)],
        .mpptYield = kMpptYield[m.mpptRatio.get(r)],
        .luxPerCount = static_cast<double>(4u << m.luxRange.get(r)),
        .hpEn = on(m.hpLdoEn),
        .ulpEn = on(m.ulpLdoEn),
        .ltsChargeEn = on(m.ltsChgEn),
        .ltsBackupEn = on(m.ltsBackupEn),
    };
}

// Advancing first lets the states up to t keep the old behaviour, so the new settings shape only
// later steps.
void BoardModel::setInputs(Micros t, const BoardInputs& in) {
    advanceTo(t);
    in_ = in;
    cfg_ = decode(in_);
}

// The configure-mode switch overrides the application-mode input.
bool BoardModel::applicationMode() const { return in_.applicationMode && !(in_.switches & kConfigureMode); }

// Requests outside the kept window are clamped to the oldest or newest stored state; e.g. asking
// for latest_ + 1 returns the latest_ state.
const BoardModel::State& BoardModel::at(std::int64_t ms) const {
    const std::int64_t oldest = std::max<std::int64_t>(0, latest_ - static_cast<std::int64_t>(kHistory) + 1);
    return history_[static_cast<std::size_t>(std::clamp(ms, oldest, latest_)) % kHistory];
}

void BoardModel::advanceTo(Micros t) {
    // Rounds t up to whole steps so the grid always reaches t; e.g. with a 1000 µs step, t = 2500
    // µs needs step 3.
    const std::int64_t target = (t.count() + kStep.count() - 1) / kStep.count();
    while (latest_ < target) {
        // The previous state is copied out before the next slot is written, since with a full ring
        // that slot held the oldest state.
        const State n = next(at(latest_), latest_);
        ++latest_;
        history_[static_cast<std::size_t>(latest_) % kHistory] = n;
    }
}

// One grid step from `ms` to `ms` + 1 under the current inputs.
BoardModel::State BoardModel::next(const State& s, std::int64_t ms) const {
    const Config& c = cfg_;
    const std::uint16_t sw = in_.switches;
    const bool app = applicationMode();
    const bool hrvConnected = !(sw & kHrvConnectOpen);
    const bool hrvDischarge = sw & kHrvDischargeClosed;
    const bool ltsConnected = !(sw & kLtsConnectOpen);
    // An open LTS connection makes the chip see 0 V on the LTS pin, while the store keeps its own
    // voltage.
    const double ltsPin = ltsConnected ? s.vlts : 0.0;

    State n = s;
    n.light = std::max(0.0, lightAt(static_cast<double>(ms + 1) * kDt) * in_.light);
    n.voc = vocAt(n.light);

    // The chip's comparators.
    n.stsFull = schmitt(s.stsFull, s.vsts, c.vBatMaxHi, c.vBatMaxLo);
    // The comparators use the previous step's voltages. ltsProtect is an inverted Schmitt output:
    // it sets below v_bat_min_hi_dis and clears only at v_bat_min_hi_con or above.
    n.ltsFull = schmitt(s.ltsFull, ltsPin, c.vBatMaxHi, c.vBatMaxLo);
    n.ltsProtect = !schmitt(!s.ltsProtect, ltsPin, c.vBatMinHiCon, c.vBatMinHiDis);
    n.stsOk = schmitt(s.stsOk, s.vsts, c.vBatMinHiCon, c.vBatMinHiDis);
    // Backup starts when the STS falls below v_apl_max_lo and stops at v_apl_max_hi, and only in
    // application mode with backup enabled and the LTS not protected.
    n.backup = app && c.ltsBackupEn && !n.ltsProtect && !schmitt(!s.backup, s.vsts, c.vAplMaxHi, c.vAplMaxLo);
    // While the cell is connected and not being discharged, the comparator sees Voc directly;
    // otherwise it sees the input capacitor's voltage.
    const double hrvSeen = hrvConnected && !hrvDischarge ? n.voc : s.vhrv;
    n.hrvLow = hrvSeen < c.vHrvMin;

    // Converter: STS first, the surplus into the LTS.
    const bool harvest = app && hrvConnected && !hrvDischarge && !n.hrvLow;
    n.chargeSts = harvest && !n.stsFull;
    n.chargeLts = harvest && n.stsFull && ltsConnected && c.ltsChargeEn && !n.ltsFull;
    const bool charging = n.chargeSts || n.chargeLts;

    if (hrvDischarge) {
        n.vhrv = relax(s.vhrv, 0.0, kHrvDischargeTau);
    } else if (hrvConnected) {
        // While charging, the input is pulled to the MPPT fraction of Voc; when idle it rises
        // towards Voc itself.
        n.vhrv = relax(s.vhrv, charging ? c.mpptRatio * n.voc : n.voc, kHrvSourceTau);
    } else {
        n.vhrv = relax(s.vhrv, 0.0, kHrvFloatTau);
    }

    // Power scales linearly with light; e.g. full light with a ratio of 0.8 gives 0.8 × 0.012 ×
    // 1.0 = 9.6 mW.
    const double watts = charging ? kConverterEfficiency * kPanelWatts * c.mpptYield * n.light : 0.0;
    double stsAmps = -kQuiescentAmps;
    double ltsAmps = 0.0;
    // Current is power divided by the store voltage, floored at 0.5 V; e.g. 9.6 mW into 3.45 V is
    // about 2.8 mA.
    if (n.chargeSts) stsAmps += watts / std::max(s.vsts, kMinChargeVolts);
    if (n.chargeLts) ltsAmps += watts / std::max(ltsPin, kMinChargeVolts);
    if (n.backup) {
        // Clamped at 0, so backup current only ever flows from the LTS to the STS.
        const double amps = std::max(0.0, (ltsPin - s.vsts) / kBackupSwitchOhms);
        stsAmps += amps;
        ltsAmps -= amps;
    }
    // Outside application mode, the kit supply pulls the STS towards stsHoldVolts through 2 Ω; a
    // hold of 0 or less adds nothing.
    if (!app && in_.stsHoldVolts > 0.0) stsAmps += (in_.stsHoldVolts - s.vsts) / kHoldOhms;

    // Outputs: the HP LDO feeds the application, the ULP LDO keeps VAUX0.
    n.aplOn = app && c.hpEn && n.stsOk;
    // The ULP LDO ignores application mode: it runs whenever it is enabled and the STS is at least
    // v_bat_min_lo.
    n.ulpOn = c.ulpEn && s.vsts >= c.vBatMinLo;
    // The load draws 25 mA for the first 50 ms of each 8 s period and 0.5 mA otherwise; e.g. ms
    // 16030 falls in a burst, 16050 does not.
    if (n.aplOn) stsAmps -= (ms % kBurstEveryMs) < kBurstMs ? kBurstAmps : kLoadAmps;
    // The HP output follows the STS minus 0.15 V of dropout, capped at the set level; when off, it
    // decays with the slower off time constant.
    const double vappTarget = n.aplOn ? std::clamp(s.vsts - kLdoDropout, 0.0, c.vHp) : 0.0;
    n.vapp = relax(s.vapp, vappTarget, n.aplOn ? kLdoOnTau : kLdoOffTau);
    n.vulp = relax(s.vulp, n.ulpOn ? std::min(c.vUlp, s.vsts) : 0.0, n.ulpOn ? kLdoOnTau : kLdoOffTau);

    // A forward step dV = I·dt/C, floored at 0 V; e.g. 2.8 mA into 0.1 F raises the STS by 28 µV
    // per step.
    n.vsts = std::max(0.0, s.vsts + stsAmps * kDt / kStsFarads);
    n.vlts = std::max(0.0, s.vlts + ltsAmps * kDt / kLtsFarads);
    // The discharge switches act after the current step, relaxing towards 0 with time constants of
    // 0.2 s and 10 s.
    if (sw & kStsDischargeClosed) n.vsts = relax(n.vsts, 0.0, kStsDischargeOhms * kStsFarads);
    if (sw & kLtsDischargeClosed) n.vlts = relax(n.vlts, 0.0, kLtsDischargeOhms * kLtsFarads);
    return n;
}

ChannelCounts BoardModel::sample(Micros t) {
    advanceTo(t);
    // k is the grid index at or before t, and f is the fraction past it; e.g. t = 2500 µs with a
    // 1000 µs step gives k = 2 and f = 0.5. When t lies between grid points, advanceTo has already
    // produced step k + 1.
    const std::int64_t k = t.count() / kStep.count();
    const double f = static_cast<double>(t.count() % kStep.count()) / static_cast<double>(kStep.count());
    const State& a = at(k);
    const State& b = at(k + 1);
    auto lerp = [f](double x, double y) { return x + (y - x) * f; };
    const double seconds = std::chrono::duration<double>(t).count();

    std::array<double, kChannelCount> v{};
    v[VHRV] = lerp(a.vhrv, b.vhrv);
    v[VLTS] = lerp(a.vlts, b.vlts);
    v[VSTS] = lerp(a.vsts, b.vsts);
    v[VAUX0] = lerp(a.vulp, b.vulp);
    // VAUX1 follows the interpolated STS, VAUX2 is a constant, and VSUP carries a sine ripple with
    // a 0.7 s period.
    v[VAUX1] = kAux1Divider * v[VSTS];
    v[VAUX2] = kAux2Reference;
    v[VSUP] = in_.supplyVolts + kSupplyRipple * std::sin(2.0 * std::numbers::pi * seconds / 0.7);
    v[VAPP] = lerp(a.vapp, b.vapp);

    ChannelCounts counts{};
    for (std::size_t ch = 0; ch < kChannelCount; ++ch) {
        // Noise is added to each channel before the value is clamped to 0..65535 counts.
        const double volts = std::max(0.0, v[ch] + noiseVolts(t.count(), ch));
        counts[ch] = static_cast<std::uint16_t>(std::min(65535.0, std::round(volts * kCountsPerVolt)));
    }
    return counts;
}

BoardStatus BoardModel::status(Micros t) {
    advanceTo(t);
    // The status comes from the newest state, not from one interpolated at t.
    const State& s = at(latest_);
    const std::uint16_t sw = in_.switches;
    // Lux reads 0 while the cell is disconnected or being discharged.
    const bool hrvConnected = !(sw & kHrvConnectOpen) && !(sw & kHrvDischargeClosed);
    const double ltsPin = (sw & kLtsConnectOpen) ? 0.0 : s.vlts;
    const Config& c = cfg_;

    BoardStatus out;
    out.statPins = static_cast<std::uint8_t>((s.hrvLow ? kStatHarvesterLow : 0) | (s.ltsProtect ? kStatBatteryLow : 0));
    auto& r = out.registers;
    // slot maps a register address into the status block, so each address used must lie at or
    // after kStatusFirst.
    auto slot = [&r](std::uint8_t address) -> std::uint8_t& { return r[address - kStatusFirst]; };
    const double lux = s.light * kLuxAtFullLight;
    slot(reg::kLuxMeterResult) =
        hrvConnected ? static_cast<std::uint8_t>(std::min(255.0, std::round(lux / c.luxPerCount))) : 0;
    slot(reg::kVHrvResult) = resultCode(s.vhrv);
    slot(reg::kVStsResult) = resultCode(s.vsts);
    slot(reg::kVLtsResult) = resultCode(ltsPin);
    slot(reg::kChgStatus) =
        bit(field::kDcdcOn, s.chargeSts || s.chargeLts) | bit(field::kAplOn, s.aplOn) | bit(field::kUlpOn, s.ulpOn);
    // ltsProtect drives both its own bit and the battery-low bit.
    slot(reg::kStatus) = bit(field::kLtsProtect, s.ltsProtect) | bit(field::kUsbOn, in_.supplyVolts >= kUsbOnVolts) |
                         bit(field::kSwLtsSts, s.backup) | bit(field::kSwVdcdcLtsNsts, s.chargeLts) |
                         bit(field::kBatLow, s.ltsProtect) | bit(field::kHrvLow, s.hrvLow);
    slot(reg::kVldStatus) =
        bit(field::kStsBatMinLo, s.vsts >= c.vBatMinLo) | bit(field::kStsBatMinHi, s.stsOk) |
        bit(field::kStsAplMaxLo, s.vsts >= c.vAplMaxLo) | bit(field::kStsAplMaxHi, s.vsts >= c.vAplMaxHi) |
        bit(field::kStsBatMaxLo, s.vsts >= c.vBatMaxLo) | bit(field::kStsBatMaxHi, s.vsts >= c.vBatMaxHi) |
        bit(field::kLtsBatMinLo, ltsPin >= c.vBatMinLo) | bit(field::kLtsBatMinHi, !s.ltsProtect);
    return out;
}

}  // namespace voltaris::sim
