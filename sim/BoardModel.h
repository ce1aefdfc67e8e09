#pragma once
// Analog side of the simulated kit: what the base board's ADC sees on its
// eight channels. Deliberately simple; a circuit model will replace it.
#include <array>
#include <chrono>
#include <cstdint>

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

struct BoardInputs {
    std::uint16_t switches = 0;
    bool applicationMode = true;
};

class BoardModel {
public:
    // Counts of all channels at board time `t`. Called with non-decreasing times.
    ChannelCounts sample(std::chrono::microseconds t, const BoardInputs& in);
};

}  // namespace voltaris::sim
