#pragma once
// Analog side of the simulated kit: a solar cell under a day-like light
// profile, the chip's converter charging the short-term storage (STS, a
// capacitor) and the long-term storage (LTS, a battery-sized capacitor), its
// protection and outputs, and the five board switches. It integrates on a
// fixed 1 ms grid whatever the sampling rate, so a given sequence of inputs
// and times always gives the same samples.
#include <array>
#include <chrono>
#include <cstdint>

#include "sim/RegisterMap.h"

namespace voltaris::sim {

// Switch word of SET_SWITCHES. Connect switches are sent inverted (bit set = open).
namespace switch_bits {
inline constexpr std::uint16_t kHrvConnectOpen = 0x01;
inline constexpr std::uint16_t kHrvDischargeClosed = 0x02;
inline constexpr std::uint16_t kStsDischargeClosed = 0x04;
inline constexpr std::uint16_t kLtsConnectOpen = 0x08;
inline constexpr std::uint16_t kLtsDischargeClosed = 0x10;
inline constexpr std::uint16_t kConfigureMode = 0x20;
}  // namespace switch_bits

// Word order inside an ADC sample.
enum Channel : std::size_t { VHRV, VLTS, VSTS, VAUX0, VAUX1, VAUX2, VSUP, VAPP, kChannelCount };

using ChannelCounts = std::array<std::uint16_t, kChannelCount>;

inline constexpr double kCountsPerVolt = 32768.0 / 5.0;

// HRV-status pins.
inline constexpr std::uint8_t kStatHarvesterLow = 0x01;
inline constexpr std::uint8_t kStatBatteryLow = 0x02;

struct BoardInputs {
    std::uint16_t switches = 0;
    bool applicationMode = true;       // as set by SET_MODE; switch bit 0x20 forces configure mode too
    double stsHoldVolts = 0.0;         // the kit holds the STS here in configure mode; 0 = not at all
    double supplyVolts = 3.3;          // VSUP, from USB
    double light = 1.0;                // factor on the light profile; 0 = darkness
    KitType kit = KitType::Qvkit6200;  // whose register map `registers` follows
    RegisterFile registers = defaultRegisterFile(KitType::Qvkit6200);
};

struct BoardStatus {
    std::uint8_t statPins = 0;                           // kStatHarvesterLow | kStatBatteryLow
    std::array<std::uint8_t, kStatusCount> registers{};  // 0x1D..0x23
};

class BoardModel {
public:
    using Micros = std::chrono::microseconds;
    static constexpr Micros kStep{1000};

    BoardModel();
    explicit BoardModel(const BoardInputs& in);

    // New inputs from the first grid point at or after `t` on. Times never go back.
    void setInputs(Micros t, const BoardInputs& in);
    const BoardInputs& inputs() const { return in_; }

    // Counts of all channels at `t`. May reach back a few tens of ms behind the
    // latest time asked for (a frame is filled after its first samples' time).
    ChannelCounts sample(Micros t);
    // Chip pins and status registers at `t`.
    BoardStatus status(Micros t);

private:
    struct Config {
        double vBatMaxHi, vBatMaxLo, vAplMaxHi, vAplMaxLo, vBatMinHiCon, vBatMinHiDis, vBatMinLo, vHrvMin;
        double vUlp, vHp, mpptRatio, mpptYield, luxPerCount;
        bool hpEn, ulpEn, ltsChargeEn, ltsBackupEn;
    };
    struct State {
        double light = 0, voc = 0;  // light factor 0..1, harvester open-circuit volts
        double vhrv = 0, vsts = 0, vlts = 0, vapp = 0, vulp = 0;
        bool stsFull = false, ltsFull = false, ltsProtect = false, stsOk = false, backup = false;
        bool hrvLow = false, chargeSts = false, chargeLts = false, aplOn = false, ulpOn = false;
    };
    static constexpr std::size_t kHistory = 64;  // ms kept for late samples

    static Config decode(const BoardInputs& in);
    void advanceTo(Micros t);
    State next(const State& s, std::int64_t ms) const;
    const State& at(std::int64_t ms) const;
    bool applicationMode() const;

    BoardInputs in_;
    Config cfg_;
    std::array<State, kHistory> history_{};
    std::int64_t latest_ = 0;  // grid index (ms) of the newest state
};

}  // namespace voltaris::sim
