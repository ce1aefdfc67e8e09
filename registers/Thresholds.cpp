/*
 * Turns selected register values into threshold voltages in a 30-entry levels array. kSources maps
 * each register name to an entry and a mask. UpdateThresholdLevels walks the tree, and for each
 * level-2 register whose name matches, stores (masked value + 1) × 0.073 V. thresholdRegister
 * looks the same table up by entry.
 */
#include "registers/Thresholds.h"

#include <string_view>

namespace voltaris {

namespace {

constexpr double kStep = 0.073;  // volts per register count

struct Source {
    std::string_view registerName;
    int entry;
    int mask;
};

constexpr std::array<Source, 8> kSources{{
    {"reg_v_bat_max_hi", 11, 0xFF},
    {"reg_v_bat_max_lo", 12, 0xFF},
    {"reg_v_apl_max_hi", 13, 0xFF},
    {"reg_v_apl_max_lo", 14, 0xFF},
    {"reg_ldo_cfg", 15, 0x07},  // only the three lowest bits set the LDO level
    {"reg_v_bat_min_hi_con", 16, 0xFF},
    {"reg_v_bat_min_lo", 17, 0xFF},
    {"reg_v_bat_min_hi_dis", 19, 0xFF},
}};

}  // namespace

void resetThresholdLevels(std::array<double, 30>& levels) {
    levels.fill(0.0);
    // Entry 18 has no source register, so updates leave this value in place.
    levels[18] = 1.3;
}

void UpdateThresholdLevels(const RegisterTree& tree, std::array<double, 30>& levels) {
    tree.walk([&levels](const RegisterNode& n) {
        const auto* r = n.registerData();
        if (n.level != 2 || !r) return false;
        for (const auto& s : kSources)
            if (r->name == s.registerName) levels[s.entry] = ((r->value & s.mask) + 1) * kStep;
        return false;
    });
}

std::string_view thresholdRegister(int entry) {
    for (const auto& s : kSources)
        if (s.entry == entry) return s.registerName;
    return {};
}

}  // namespace voltaris
