#pragma once
// The figures of a span, accumulated as its samples stream past (chunk by
// chunk from a recording, or from the live store), in bounded memory:
// first, last and least-squares slope of each voltage channel; the energy
// ½·C·V² at both ends and the mean power of channels with a capacitance;
// the shares set and undetermined and the rising edges of each flag; and
// charge times from one level to another.
//
// A gap (samples missing) is told with gap(): first, last and slope run
// over it (the times are real), while the detectors of the charge times and
// the flags' "previous sample" start afresh after it, as at the span's
// first sample.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/Level.h"
#include "analysis/LevelCrossing.h"
#include "measure/SampleStore.h"

namespace voltaris::analysis {

// Least-squares line through (t, v) pairs. Each block of up to kBlock
// samples is reduced with its times centred on their mean, and the blocks
// are merged pairwise (Chan et al.), so a day of samples far from t = 0
// loses no digits to cancellation however it is split.
class LineFit {
public:
    // Up to this many samples are reduced at a time.
    static constexpr std::size_t kBlock = 4096;

    void add(std::span<const double> timeS, std::span<const double> values);
    std::uint64_t count() const { return n_; }
    // NaN below two distinct times.
    double slope() const;
    double meanTime() const { return meanT_; }
    double meanValue() const { return meanV_; }

private:
    friend class SpanMeasures;  // shares the centred times of a block between channels
    struct BlockTimes {
        std::size_t m = 0;
        double meanT = 0, ctt = 0, sct = 0;  // mean, Σct², Σct of the centred times ct
    };
    static BlockTimes centre(std::span<const double> t, double* ct);
    void addCentred(const BlockTimes& b, const double* ct, std::span<const double> v);
    void merge(std::uint64_t m, double meanT, double meanV, double ctt, double ctv);

    std::uint64_t n_ = 0;
    double meanT_ = 0, meanV_ = 0;
    double ctt_ = 0, ctv_ = 0;  // Σ(t - meanT)², Σ(t - meanT)(v - meanV)
};

// Flag samples as the recording reader codes them.
enum class FlagCode : std::uint8_t { Clear = 0, Set = 1, Undetermined = 2 };
// The store's counts (0 clear, 6553 set, 3277 undetermined) and their volts,
// split halfway between the codes as the reader splits them.
constexpr FlagCode flagCodeOfCounts(std::uint32_t counts) {
    const std::uint64_t x = std::uint64_t{counts} * 4;
    return x < kFlagSetCounts                      ? FlagCode::Clear
           : x > 3 * std::uint64_t{kFlagSetCounts} ? FlagCode::Set
                                                   : FlagCode::Undetermined;
}
constexpr FlagCode flagCodeOfVolts(double volts) {
    return volts < 0.25 ? FlagCode::Clear : volts < 0.75 ? FlagCode::Undetermined : FlagCode::Set;
}

struct CapacitanceSpec {
    Channel channel = VSTS;
    double farads = 0;
};
struct ChargeSpec {
    Channel channel = VSTS;
    double fromV = 0, toV = 0;  // rising when fromV < toV, falling otherwise
};

// `CH=FARADS` as --capacitance gives it ("VSTS=0.0047").
Parsed<CapacitanceSpec> parseCapacitance(std::string_view text);
// `CH=A:B` as --charge gives it, A and B volts or threshold names.
Parsed<ChargeSpec> parseCharge(std::string_view text, const Thresholds& known);

struct MeasureSetup {
    std::vector<Channel> channels;  // measured, in the order printed; empty: all, in store order
    std::vector<CapacitanceSpec> capacitances;
    std::vector<ChargeSpec> charges;
};

struct VoltageFigures {
    Channel channel = VSTS;
    std::uint64_t samples = 0;
    double first = 0, last = 0;    // volts of the span's first and last sample
    double firstS = 0, lastS = 0;  // their times
    double slope = 0;              // V/s; NaN below two distinct times
};
struct EnergyFigures {
    Channel channel = VSTS;
    double farads = 0;
    double firstJ = 0, lastJ = 0, changeJ = 0;  // ½·C·V²
    double meanPowerW = 0;                      // change / (last sample's time - first's); NaN for a span of no length
};
struct FlagFigures {
    Channel channel = BAT_LOW;
    std::uint64_t samples = 0, set = 0, undetermined = 0, risingEdges = 0;
    double setPercent() const { return samples ? 100.0 * static_cast<double>(set) / static_cast<double>(samples) : 0; }
    double undeterminedPercent() const {
        return samples ? 100.0 * static_cast<double>(undetermined) / static_cast<double>(samples) : 0;
    }
};
struct ChargeFigures {
    ChargeSpec spec;
    std::optional<double> startS, endS;  // both set when reached; startS alone when only A was crossed
    bool reached() const { return startS && endS; }
    double seconds() const { return reached() ? *endS - *startS : 0; }
};

struct Figures {
    std::uint64_t samples = 0;  // of the span; 0: nothing to report
    double firstS = 0, lastS = 0;
    std::vector<VoltageFigures> voltages;  // the voltage channels measured, in setup order
    std::vector<EnergyFigures> energies;   // in setup order
    std::vector<FlagFigures> flags;        // the flag channels measured, in setup order
    std::vector<ChargeFigures> charges;    // in setup order
};

// One block of a span's samples: the times and, per channel in store order,
// its volts or, for a flag, its codes (volts are coded when no codes are
// given). A channel the setup measures is given in every block; one whose
// column is missing or short is left out of that block (its figures then
// count fewer samples, and its charge detectors start afresh after it).
struct Columns {
    std::span<const double> timeS;
    std::array<std::span<const double>, kChannels> volts{};
    std::array<std::span<const FlagCode>, kChannels> flags{};
};

class SpanMeasures {
public:
    explicit SpanMeasures(MeasureSetup setup = {});

    // A block; all columns as long as timeS.
    void feed(const Columns& block);
    // Samples as the store holds them, timed from `originMs` (the first
    // sample's time) and converted with the kit's 5/32768 V per count.
    void feed(std::span<const Sample> samples, double originMs);
    // Samples are missing before the next block.
    void gap();

    std::uint64_t samples() const { return samples_; }
    Figures figures() const;

private:
    struct Voltage {
        explicit Voltage(Channel c) : channel(c) {}
        Channel channel;
        bool seen = false;
        double first = 0, last = 0, firstS = 0, lastS = 0;
        LineFit fit;
    };
    struct Flag {
        explicit Flag(Channel c) : channel(c) {}
        Channel channel;
        std::uint64_t samples = 0, set = 0, undetermined = 0, edges = 0;
        FlagCode previous = FlagCode::Clear;
        bool hasPrevious = false;
        FlagCode head = FlagCode::Clear;  // the first sample's code
        bool linked = true;               // no gap before the first sample (for absorb)
    };
    struct Charge {
        ChargeSpec spec;
        LevelCrossing from, to;
        std::optional<double> startS, endS;
    };
    friend struct OfflineMeasures;  // measures a recording's chunks on several threads
    // The figures of the samples that follow, measured apart by a
    // SpanMeasures of the same setup but without charges.
    void absorb(const SpanMeasures& later);
    // The charge detectors alone.
    void feedCharges(const Columns& block);
    void restartCharges();
    void feedFlag(Flag& f, std::span<const FlagCode> codes);
    void feedCharge(Charge& c, std::span<const double> timeS, std::span<const double> volts);

    MeasureSetup setup_;
    std::vector<Voltage> voltages_;
    std::vector<Flag> flags_;
    std::vector<Charge> charges_;
    std::uint64_t samples_ = 0;
    double firstS_ = 0, lastS_ = 0;
    std::vector<FlagCode> codes_;                       // flags given as volts, coded
    std::vector<double> centred_;                       // a block's centred times
    std::vector<double> times_;                         // store samples converted
    std::array<std::vector<double>, kChannels> volts_;  // store samples converted
    std::array<std::vector<FlagCode>, kChannels> sampleCodes_;
};

}  // namespace voltaris::analysis
