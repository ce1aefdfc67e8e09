/*
 * Checks how UpdateThresholdLevels fills a 30-entry array of threshold volts from registers it
 * finds by name. Each test builds or loads a tree, prepares the array by reset, fill or load, runs
 * the update once and checks single entries, showing which entry one register writes and which
 * entries it leaves alone.
 */
#include <gtest/gtest.h>

#include "RegisterFixtures.h"
#include "registers/Thresholds.h"

using namespace voltaris;
using namespace voltaris::regtest;

namespace {

// Builds a root, one group and one register per pair, in the given order, with only the record's
// name and value set; duplicate names give separate registers.
RegisterTree registers(const std::vector<std::pair<std::string, int>>& named) {
    RegisterTree tree;
    auto* group = tree.addChild(*tree.setRoot("chip", ImageChip), "group", ImageGroup);
    for (const auto& [name, value] : named) {
        MyRegisterData r;
        r.name = name;
        r.value = value;
        tree.addChild(*group, name, ImageRegister)->record = r;
    }
    return tree;
}

}  // namespace

TEST(ThresholdLevels, FormulasPerRegister) {
    struct Case {
        const char* name;
        int value;
        int entry;
        double volts;
    };
    // Expected volts are (value+1)×0.073: 0x28 is 40, so 41×0.073 = 2.993. For reg_ldo_cfg, 0xFF
    // gives eight steps and 0x08 gives one, so only its low three bits count.
    for (const Case c : {Case{"reg_v_bat_max_hi", 0x28, 11, 2.993},
                         {"reg_v_bat_max_lo", 0, 12, 0.073},
                         {"reg_v_apl_max_hi", 255, 13, 18.688},
                         {"reg_v_apl_max_lo", 1, 14, 0.146},
                         {"reg_ldo_cfg", 0xFF, 15, 0.584},
                         {"reg_ldo_cfg", 0x08, 15, 0.073},
                         {"reg_v_bat_min_hi_con", 2, 16, 0.219},
                         {"reg_v_bat_min_lo", 3, 17, 0.292},
                         {"reg_v_bat_min_hi_dis", 4, 19, 0.365}}) {
        SCOPED_TRACE(c.name);
        std::array<double, 30> levels{};
        resetThresholdLevels(levels);
        UpdateThresholdLevels(registers({{c.name, c.value}}), levels);
        EXPECT_NEAR(levels[static_cast<std::size_t>(c.entry)], c.volts, 1e-9);
        for (std::size_t i = 0; i < levels.size(); ++i) {
            // After the reset every entry but 18 is zero and entry 18 is 1.3, so the update may
            // change only the case's own entry.
            const double expected = i == 18 ? 1.3 : i == static_cast<std::size_t>(c.entry) ? levels[i] : 0.0;
            EXPECT_EQ(levels[i], expected) << i;
        }
    }
}

TEST(ThresholdLevels, LastRegisterOfANameWinsAndOthersAreLeftAlone) {
    std::array<double, 30> levels{};
    levels.fill(7.0);
    // The later reg_v_bat_max_hi, value 9, wins: 10×0.073 = 0.73.
    UpdateThresholdLevels(registers({{"reg_v_bat_max_hi", 1}, {"REG_V_BAT_MAX_LO", 1}, {"reg_v_bat_max_hi", 9}}),
                          levels);
    EXPECT_NEAR(levels[11], 0.73, 1e-9);
    EXPECT_EQ(levels[12], 7.0);  // names compare with case
    // Entry 18 keeps the fill here, so the 1.3 seen in the other tests comes from a reset and not
    // from the update.
    EXPECT_EQ(levels[18], 7.0);
}

TEST(ThresholdLevels, ALoadResetsThemAndAMissingRegisterStaysAtZero) {
    Loaded l(
        "[Global]\nRegisterGroupCount=1\n[0x10]\nRegisterName=reg_v_bat_max_hi\nRegisterAttributeEeprom=True\n"
        "[0x10 Bit7:0]\nFieldName=v_bat_max_hi\n");
    setRegisterValue(l.model.tree, 0x10, 0x28);
    UpdateThresholdLevels(l.model.tree, l.model.thresholdLevels);
    EXPECT_NEAR(l.model.thresholdLevels[11], 2.993, 1e-9);
    EXPECT_EQ(l.model.thresholdLevels[14], 0.0);
    // Entry 18 at 1.3 shows that the load reset the array before the update ran.
    EXPECT_EQ(l.model.thresholdLevels[18], 1.3);
}
