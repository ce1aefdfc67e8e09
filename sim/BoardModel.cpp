#include "sim/BoardModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace voltaris::sim {

namespace {

std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Same time, same noise: streams are reproducible run after run.
double noiseVolts(std::int64_t us, std::size_t channel) {
    const auto h = mix(static_cast<std::uint64_t>(us) * kChannelCount + channel);
    return (static_cast<double>(h % 7) - 3.0) / kCountsPerVolt;
}

double wave(double seconds, double periodSeconds) {
    return std::sin(2.0 * std::numbers::pi * seconds / periodSeconds);
}

}  // namespace

ChannelCounts BoardModel::sample(std::chrono::microseconds t, const BoardInputs& in) {
    using namespace switch_bits;
    const double s = std::chrono::duration<double>(t).count();
    const double light = 0.5 + 0.5 * wave(s, 20.0);  // a slow cloud pass

    std::array<double, kChannelCount> v{};
    v[VHRV] = (in.switches & kHrvDischargeClosed) ? 0.02 : 1.0 + 2.0 * light;
    v[VLTS] = (in.switches & kLtsDischargeClosed) ? 0.05 : 3.80 + 0.05 * wave(s, 90.0);
    v[VSTS] = (in.switches & kStsDischargeClosed) ? 0.05 : 3.50 + 0.30 * wave(s, 60.0);
    v[VAUX0] = 0.20;
    v[VAUX1] = 0.30 + 0.02 * light;
    v[VAUX2] = 0.45;
    v[VSUP] = 3.30;
    v[VAPP] = in.applicationMode ? 1.80 : 0.0;

    ChannelCounts counts{};
    for (std::size_t ch = 0; ch < kChannelCount; ++ch) {
        const double volts = std::max(0.0, v[ch] + noiseVolts(t.count(), ch));
        counts[ch] = static_cast<std::uint16_t>(std::min(65535.0, std::round(volts * kCountsPerVolt)));
    }
    return counts;
}

}  // namespace voltaris::sim
