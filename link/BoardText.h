#pragma once
// How the board's raw answers are shown to people (features dialog, Test
// page, voltaris-cli): hexadecimal with "0x" and upper-case digits.
#include <string>
#include <utility>
#include <vector>

#include "link/DeviceState.h"

namespace voltaris {

using NamedValues = std::vector<std::pair<std::string, std::string>>;

// "0x" then the words of reserved bytes 4-5, 2-3, 0-1, first byte high, each
// at least two digits and without its own prefix: 01..06 gives 0x506304102.
std::string reservedText(const std::array<std::uint8_t, 6>& reserved);

NamedValues featuresText(const Features& f);
NamedValues sysStatusText(const SysStatus& s);
NamedValues modeText(const ModeState& m);
NamedValues adcConfigText(const AdcConfig& a);
NamedValues hrvStatusText(const HrvStatus& h);

}  // namespace voltaris
