#pragma once
// Chart threshold voltages computed from the register values in the tree.
#include <array>
#include <string_view>

#include "registers/RegisterTree.h"

namespace voltaris {

// All 0.0, then v_cs_hi (entry 18) to its fixed 1.3 V; done on every load.
void resetThresholdLevels(std::array<double, 30>& levels);
// Entries 11..19 from the registers named reg_v_bat_max_hi and friends; the
// last register of a name in tree order wins, a missing name keeps its entry.
void UpdateThresholdLevels(const RegisterTree& tree, std::array<double, 30>& levels);
// The register an entry is computed from ("reg_v_bat_max_hi" for 11); empty
// for a fixed entry (18) and any other.
std::string_view thresholdRegister(int entry);

}  // namespace voltaris
