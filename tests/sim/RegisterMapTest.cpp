// The register maps of both kits: well formed, and their power-up defaults
// are a configuration the program's rule check accepts without a finding.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sim/RegisterMap.h"

namespace voltaris::sim::test {
namespace {

// Any kit other than Qvkit6200 is labelled Qvkit6202.
std::string kitLabel(KitType kit) { return kit == KitType::Qvkit6200 ? "Qvkit6200" : "Qvkit6202"; }

// Runs every test once for each kit; map() is that kit's register table.
class RegisterMapTest : public ::testing::TestWithParam<KitType> {
public:
    KitType kit() const { return GetParam(); }
    std::span<const RegisterInfo> map() const { return registerMap(kit()); }

    // The first field of that name in map order, as the rule check finds it.
    const BitField* find(std::string_view name, const RegisterInfo** owner = nullptr) const {
        // Walks registers, then fields within each, in table order; when nothing matches it
        // returns nullptr and leaves *owner unchanged.
        for (const RegisterInfo& r : map())
            for (const BitField& f : r.fields)
                if (f.name == name) {
                    if (owner) *owner = &r;
                    return &f;
                }
        return nullptr;
    }
    // Power-up code of a field; -1 when the map lacks it, like the rule check's look-ups.
    int code(std::string_view name) const {
        const RegisterInfo* r = nullptr;
        const BitField* f = find(name, &r);
        // get extracts the field's bits from the owning register's power-up byte; for example, a
        // field at lsb 0 of width 3 in a default of 0x2D gives 5.
        return f ? f->get(r->defaultValue) : -1;
    }
};

// Test names carry the kit label rather than an index.
INSTANTIATE_TEST_SUITE_P(Kits, RegisterMapTest, ::testing::Values(KitType::Qvkit6200, KitType::Qvkit6202),
                         [](const auto& test) { return kitLabel(test.param); });

// Checks that addresses and register names are unique, that each kind sits in its own address
// range, and that field names are unique across the whole map.
TEST_P(RegisterMapTest, TableIsConsistentWithTheChip) {
    std::set<std::uint8_t> addresses;
    std::set<std::string_view> names;
    std::set<std::string_view> fieldNames;
    for (const RegisterInfo& r : map()) {
        SCOPED_TRACE(std::string(r.name));
        EXPECT_TRUE(addresses.insert(r.address).second);
        EXPECT_TRUE(names.insert(r.name).second);
        if (r.kind == RegisterKind::Status) {
            EXPECT_TRUE(r.address >= kStatusFirst && r.address <= kStatusLast);
        } else {
            EXPECT_TRUE(r.address >= kEepromFirst && r.address <= kEepromLast);
            // Each EEPROM register needs at least one field.
            EXPECT_FALSE(r.fields.empty()) << "the register tree only keeps bits that a field describes";
        }
        unsigned used = 0;
        for (const BitField& f : r.fields) {
            // fieldNames spans all registers, so the same field name in two registers also fails.
            EXPECT_TRUE(fieldNames.insert(f.name).second) << f.name << ": look-ups by name take the first";
            // lsb + width must fit in the byte; lsb 5 with width 4 gives 9 and fails.
            EXPECT_LE(f.lsb + f.width, 8) << f.name;
            // used accumulates the masks already seen, so a field at bits 2..4 (0x1C) following
            // one at bit 3 (0x08) overlaps.
            EXPECT_EQ(used & f.mask(), 0u) << f.name << " overlaps";
            used |= f.mask();
        }
        // A bit no field covers would be written back as 0 by the program.
        if (r.kind == RegisterKind::Eeprom) {
            // Only EEPROM defaults are held to the described bits; status registers are exempt.
            EXPECT_EQ(r.defaultValue & ~used, 0u) << "default sets undescribed bits";
        }
        // Each register's group must be one of group::kAll.
        EXPECT_NE(std::find(group::kAll.begin(), group::kAll.end(), r.group), group::kAll.end());
    }
    // Every address in the status range must resolve to a register.
    for (std::uint8_t a = kStatusFirst; a <= kStatusLast; ++a) EXPECT_NE(registerAt(kit(), a), nullptr) << int(a);

    // Bit names as the Measure page shows them, bit 7 first.
    const std::vector<std::pair<const char*, std::vector<std::string_view>>> bits{
        {"reg_status",
         {"eeprom_data_busy", "hrv_lux_busy", "hrv_low", "bat_low", "sw_vdcdc_lts_nsts", "sw_lts_sts", "usb_on",
          "lts_protect"}},
        {"reg_vld_status",
         {"lts_bat_min_hi", "lts_bat_min_lo", "sts_bat_max_hi", "sts_bat_max_lo", "sts_apl_max_hi", "sts_apl_max_lo",
          "sts_bat_min_hi", "sts_bat_min_lo"}}};
    // The lists run from bit 7 down, so entry i must be a single bit at lsb 7 - i;
    // eeprom_data_busy is bit 7 of reg_status.
    for (const auto& [reg, expected] : bits) {
        for (std::size_t i = 0; i < 8; ++i) {
            const BitField f = fieldNamed(kit(), reg, expected[i]);
            EXPECT_EQ(f.lsb, 7 - i) << reg << " " << expected[i];
            EXPECT_EQ(f.width, 1);
        }
    }
}

// The chart's threshold lines read these registers by name and take the
// whole byte; the rules read the field of the same level by its own name.
TEST_P(RegisterMapTest, ThresholdRegistersHoldTheirLevelInTheLowBits) {
    struct Case {
        std::string_view reg, field;
        std::uint8_t width;
    };
    for (const Case c :
         {Case{"reg_v_bat_max_hi", "v_bat_max_hi", 8}, Case{"reg_v_bat_max_lo", "v_bat_max_lo", 8},
          Case{"reg_v_apl_max_hi", "v_apl_max_hi", 8}, Case{"reg_v_apl_max_lo", "v_apl_max_lo", 8},
          Case{"reg_v_bat_min_hi_con", "v_bat_min_hi_con", 8}, Case{"reg_v_bat_min_hi_dis", "v_bat_min_hi_dis", 8},
          Case{"reg_v_bat_min_lo", "v_bat_min_lo", 8}, Case{"reg_ldo_cfg", "ulp_ldo_vout", 3}}) {
        SCOPED_TRACE(std::string(c.reg));
        const RegisterInfo* owner = nullptr;
        const BitField* f = find(c.field, &owner);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(owner->name, c.reg);
        EXPECT_EQ(owner->kind, RegisterKind::Eeprom);
        EXPECT_EQ(f->lsb, 0);
        EXPECT_EQ(f->width, c.width);
    }

    // Thresholds fall in this order, all above the 1.3 V cold-start level.
    double above = 4.1;
    for (const char* name : {"reg_v_bat_max_hi", "reg_v_bat_max_lo", "reg_v_apl_max_hi", "reg_v_apl_max_lo",
                             "reg_v_bat_min_hi_con", "reg_v_bat_min_hi_dis", "reg_v_bat_min_lo"}) {
        // registerNamed and thresholdVolts turn each register's whole power-up byte into volts.
        const double v = thresholdVolts(registerNamed(kit(), name).defaultValue);
        EXPECT_LT(v, above) << name;
        EXPECT_GT(v, 1.3) << name;
        above = v;
    }
}

// What each kit's rule set looks up, and as which kind of node.
TEST_P(RegisterMapTest, FieldsTheRulesReadExistAsTheirKind) {
    struct Case {
        std::string_view name;
        bool singleBit;
        bool only6200, only6202;
    };
    const std::vector<Case> cases{
        {"hrv_check_vld", true, true, false},      {"v_hrv_check_lvl", false, true, false},
        {"v_hrv_min", false, false, false},        {"no_bat_protect", true, false, false},
        {"v_bat_max_hi", false, false, false},     {"v_bat_max_lo", false, false, false},
        {"v_apl_max_hi", false, false, false},     {"v_apl_max_lo", false, false, false},
        {"v_bat_min_hi_dis", false, false, false}, {"v_bat_min_hi_con", false, false, false},
        {"v_bat_min_lo", false, false, false},     {"dis_vsup_hrv_low", true, false, false},
        {"sleep_vsup", true, false, false},        {"unused_0x44b6", true, false, true},
        {"unused_0x46b2", true, false, true},      {"unused_0x46b1", true, false, true},
        {"unused_0x59b7", true, false, true},      {"unused_0x52f30", false, false, true},
    };
    for (const Case& c : cases) {
        // Rows meant for the other kit are skipped rather than expected to be missing.
        if ((c.only6200 && kit() != KitType::Qvkit6200) || (c.only6202 && kit() != KitType::Qvkit6202)) continue;
        const RegisterInfo* owner = nullptr;
        const BitField* f = find(c.name, &owner);
        ASSERT_NE(f, nullptr) << c.name;
        // singleBit tells a one-bit flag from a multi-bit level.
        EXPECT_EQ(f->singleBit(), c.singleBit) << c.name;
        EXPECT_EQ(owner->kind, RegisterKind::Eeprom) << c.name;
    }
    // The unused bits sit where their names say.
    if (kit() == KitType::Qvkit6202) {
        struct At {
            std::string_view name;
            std::uint8_t address, lsb;
        };
        for (const At a : {At{"unused_0x44b6", 0x44, 6}, At{"unused_0x46b2", 0x46, 2}, At{"unused_0x46b1", 0x46, 1},
                           At{"unused_0x59b7", 0x59, 7}, At{"unused_0x52f30", 0x52, 0}}) {
            const RegisterInfo* owner = nullptr;
            const BitField* f = find(a.name, &owner);
            ASSERT_NE(f, nullptr) << a.name;
            EXPECT_EQ(owner->address, a.address) << a.name;
            EXPECT_EQ(f->lsb, a.lsb) << a.name;
        }
        // unused_0x52f30 covers bits 0..3 of register 0x52.
        EXPECT_EQ(find("unused_0x52f30")->width, 4);
    }
}

// The power-up image checked against the kit's rule set, rule by rule.
TEST_P(RegisterMapTest, DefaultsPassTheKitsRuleSet) {
    using Check = std::function<bool(const RegisterMapTest&)>;
    struct Case {
        const char* what;
        Check holds;
        bool only6200, only6202;
    };
    // A missing field reads as -1.
    auto c = [](const RegisterMapTest& t, std::string_view name) { return t.code(name); };
    const std::vector<Case> cases{
        {"v_hrv_min is the 140 mV code", [&](auto& t) { return c(t, "v_hrv_min") == 1; }, false, false},
        {"harvester checked by power, above 1 uW",
         [&](auto& t) { return c(t, "hrv_check_vld") == 0 && c(t, "v_hrv_check_lvl") >= 2; }, true, false},
        {"battery protection on", [&](auto& t) { return c(t, "no_bat_protect") == 0; }, false, false},
        {"max levels strictly ordered",
         [&](auto& t) {
             // The required order is apl_max_lo < apl_max_hi < bat_max_lo < bat_max_hi.
             return c(t, "v_apl_max_lo") < c(t, "v_apl_max_hi") && c(t, "v_apl_max_hi") < c(t, "v_bat_max_lo") &&
                    c(t, "v_bat_max_lo") < c(t, "v_bat_max_hi");
         },
         false, false},
        {"min levels above v_bat_min_lo",
         [&](auto& t) {
             // The >= 0 test makes v_bat_min_lo's absence fail, since -1 would otherwise sit below
             // every other code.
             return c(t, "v_bat_min_lo") >= 0 && c(t, "v_bat_min_hi_dis") > c(t, "v_bat_min_lo") &&
                    c(t, "v_bat_min_hi_con") > c(t, "v_bat_min_lo");
         },
         false, false},
        {"min levels below the max levels",
         [&](auto& t) {
             // Both upper minimum levels must be under both lower maximum levels; for example, a
             // v_bat_min_hi_con code equal to v_apl_max_lo fails.
             for (const char* hi : {"v_bat_min_hi_dis", "v_bat_min_hi_con"})
                 if (c(t, hi) >= c(t, "v_apl_max_lo") || c(t, hi) >= c(t, "v_bat_max_lo")) return false;
             return true;
         },
         false, false},
        {"VSUP stays connected", [&](auto& t) { return c(t, "dis_vsup_hrv_low") == 0 && c(t, "sleep_vsup") == 0; },
         false, false},
        {"unused bits as trimmed",
         [&](auto& t) {
             // These are the trimmed values the 6202's unused bits must keep: zero, except the
             // 4-bit field at 0x52, which holds 6.
             return c(t, "unused_0x44b6") == 0 && c(t, "unused_0x46b2") == 0 && c(t, "unused_0x46b1") == 0 &&
                    c(t, "unused_0x52f30") == 6 && c(t, "unused_0x59b7") == 0;
         },
         false, true},
    };
    // Every applicable rule is evaluated, so a single run reports all failing rules by name.
    for (const Case& k : cases) {
        if ((k.only6200 && kit() != KitType::Qvkit6200) || (k.only6202 && kit() != KitType::Qvkit6202)) continue;
        EXPECT_TRUE(k.holds(*this)) << k.what;
    }
}

}  // namespace
}  // namespace voltaris::sim::test
