/*
 * Tests runRuleCheck, which looks fields and bits up by name in a register tree and logs red
 * WARNING, ERROR and FATAL lines for the rule set chosen by a hardware type byte. It returns the
 * highest severity found. Instead of parsing ARD text, treeOf builds a minimal tree with one
 * register per named value. cleanA and cleanB give configurations that break no rule, and each
 * case passed to runCases changes a few values and lists the exact red lines and level expected.
 * An absent name logs a fuchsia not-found line and reads as -1; the later tests pin down when and
 * in what order these lookups happen.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "RegisterFixtures.h"
#include "registers/RuleCheck.h"

using namespace voltaris;
using namespace voltaris::regtest;
using ::testing::ElementsAre;

namespace {

// Field name -> code; fields named here as bits become single bits.
using Fields = std::map<std::string, int>;

// Names listed here, plus any starting with unused_0x44 or unused_0x46, are stored as single bits;
// all others become bitfields.
bool isBit(const std::string& name) {
    return name == "hrv_check_vld" || name == "no_bat_protect" || name == "dis_vsup_hrv_low" || name == "sleep_vsup" ||
           name.rfind("unused_0x44", 0) == 0 || name.rfind("unused_0x46", 0) == 0 || name == "unused_0x59b7";
}

// One register per field, holding the code directly in its record.
RegisterTree treeOf(const Fields& fields) {
    RegisterTree tree;
    auto* group = tree.addChild(*tree.setRoot("chip", ImageChip), "group", ImageGroup);
    // Addresses just count up in the map's sorted name order.
    int address = 0;
    for (const auto& [name, code] : fields) {
        MyRegisterData r;
        r.address = address++;
        auto* reg = tree.addChild(*group, "reg", ImageRegister);
        reg->record = r;
        // Bits and fields get the same image here; what separates them is the type of record
        // stored below.
        auto* node = tree.addChild(*reg, name, ImageBitField);
        if (isBit(name)) {
            MyBitData b;
            b.name = name;
            b.value = code;
            node->record = b;
        } else {
            MyBitFieldData f;
            f.name = name;
            f.value = code;
            node->record = f;
        }
    }
    return tree;
}

// Configurations that break no rule.
Fields cleanA() {
    // Every rule of set A holds with these codes. For example, v_bat_min_lo 0 < v_bat_min_hi_dis 1
    // < v_apl_max_lo 2 < v_apl_max_hi 3, and v_bat_max_lo 4 < v_bat_max_hi 5.
    return {{"hrv_check_vld", 1}, {"v_hrv_check_lvl", 2},  {"v_hrv_min", 1},        {"no_bat_protect", 0},
            {"v_apl_max_lo", 2},  {"v_apl_max_hi", 3},     {"v_bat_max_lo", 4},     {"v_bat_max_hi", 5},
            {"v_bat_min_lo", 0},  {"v_bat_min_hi_dis", 1}, {"v_bat_min_hi_con", 1}, {"dis_vsup_hrv_low", 0},
            {"sleep_vsup", 0}};
}

// Set B uses no hrv_check_vld or v_hrv_check_lvl, and adds the unused bits and field at their
// required values: 0 for each bit and 6 for field 3:0 of 0x52.
Fields cleanB() {
    Fields f = cleanA();
    f.erase("hrv_check_vld");
    f.erase("v_hrv_check_lvl");
    f.insert({{"unused_0x44b6", 0},
              {"unused_0x46b2", 0},
              {"unused_0x46b1", 0},
              {"unused_0x52f30", 6},
              {"unused_0x59b7", 0}});
    return f;
}

// what names the case in traces; changes override the clean codes; red lists the red lines in
// their order. level is the expected return, the worst severity logged: 1 for WARNING, 2 for
// ERROR, 3 for FATAL.
struct RuleCase {
    const char* what;
    Fields changes;
    std::vector<std::string> red;
    int level;
};

void runCases(std::uint8_t hardwareType, const Fields& clean, const std::vector<RuleCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fields fields = clean;
        for (const auto& [name, code] : c.changes) fields[name] = code;
        LogRecorder log;
        // A fresh tree per case, so no case sees another case's changes.
        EXPECT_EQ(runRuleCheck(treeOf(fields), hardwareType, log.sink()), c.level);
        EXPECT_EQ(log.texts(LogColour::Red), c.red);
        EXPECT_EQ(log.lines.size(), c.red.size());  // nothing else, in particular no not-found line
    }
}

// Texts shared by several cases. B2's warning is worded differently from kA3, so it is written out
// in its own case.
const std::string kA1 = "ERROR : v_hrv_min is higher than maximum voltage allowed on VDD_HRV.";
const std::string kHrvLow =
    "ERROR : v_hrv_min level used for solar cell in HRV LOW mode shall not be lower than 140mV.";
const std::string kA3 = "WARNING : v_hrv_min level used for solar cell in HRV LOW mode should be equal to 140mV.";
const std::string kA4 = "WARNING : Lower limit of harvester power is very low: < 1uW at VDD_HRV = 0.5V.";
const std::string kNoProtect = "WARNING : The battery has no under-voltage protection set.";
const std::string kBatMax = "FATAL : v_bat_max_hi shall be strictly higher than v_bat_max_lo.";
const std::string kAplMax = "FATAL : v_apl_max_hi shall be strictly higher than v_apl_max_lo.";
const std::string kIgnored =
    "WARNING : The levels v_apl_max_hi and v_apl_max_lo will be ignored. A voltage of v_bat_max_hi can be applied to "
    "VSUP.";
const std::string kVsupHrv =
    "WARNING : VSUP will be disconnected in HRV LOW mode. No communication through SPI / I2C is possible in that "
    "condition.";
const std::string kSleep =
    "WARNING : VSUP will be disconnected after start-up (VSUP sleep mode). No communication through SPI / I2C is "
    "possible in that mode.";

}  // namespace

// A1 fires above 25. With hrv_check_vld 0, a v_hrv_min of 0 gives the error, 1 is silent and 2
// gives the warning. A4 needs both hrv_check_vld 0 and v_hrv_check_lvl at most 1. An equal pair
// already breaks a strictly-higher rule and also trips the ignored-levels warning. Lines follow
// rule order, so a warning may precede a fatal.
TEST(RuleCheck, RuleSetA) {
    runCases(
        0x55, cleanA(),
        {
            {"clean", {}, {}, 0},
            {"A1 at 26", {{"v_hrv_min", 26}}, {kA1}, 2},
            {"A1 not at 25", {{"v_hrv_min", 25}}, {}, 0},
            {"A2", {{"hrv_check_vld", 0}, {"v_hrv_min", 0}}, {kHrvLow}, 2},
            {"hrv low at 1", {{"hrv_check_vld", 0}}, {}, 0},
            {"A3", {{"hrv_check_vld", 0}, {"v_hrv_min", 2}}, {kA3}, 1},
            {"A4 at 0", {{"hrv_check_vld", 0}, {"v_hrv_check_lvl", 0}}, {kA4}, 1},
            {"A4 at 1 with A2", {{"hrv_check_vld", 0}, {"v_hrv_check_lvl", 1}, {"v_hrv_min", 0}}, {kHrvLow, kA4}, 2},
            {"A4 needs hrv_check_vld 0", {{"v_hrv_check_lvl", 0}}, {}, 0},
            {"A5", {{"no_bat_protect", 1}}, {kNoProtect}, 1},
            {"A6 equal, with A10", {{"v_bat_max_hi", 4}}, {kBatMax, kIgnored}, 3},
            {"A7 equal, with A10", {{"v_apl_max_hi", 2}}, {kAplMax, kIgnored}, 3},
            {"A8",
             {{"v_bat_min_hi_dis", 0}},
             {"FATAL : v_bat_min_hi_dis shall be strictly higher than v_bat_min_lo."},
             3},
            {"A9",
             {{"v_bat_min_hi_con", 0}},
             {"FATAL : v_bat_min_hi_con shall be strictly higher than v_bat_min_lo."},
             3},
            {"A10 apl_hi meets bat_lo", {{"v_apl_max_hi", 4}}, {kIgnored}, 1},
            {"A11 and A12",
             {{"v_bat_min_hi_dis", 4}},
             {"FATAL : v_apl_max_lo shall be strictly higher than v_bat_min_hi_dis.",
              "FATAL : v_bat_max_lo shall be strictly higher than v_bat_min_hi_dis."},
             3},
            {"A13 only",
             {{"v_bat_min_hi_con", 2}},
             {"FATAL : v_apl_max_lo shall be strictly higher than v_bat_min_hi_con."},
             3},
            {"A13 and A14",
             {{"v_bat_min_hi_con", 4}},
             {"FATAL : v_apl_max_lo shall be strictly higher than v_bat_min_hi_con.",
              "FATAL : v_bat_max_lo shall be strictly higher than v_bat_min_hi_con."},
             3},
            {"A15", {{"dis_vsup_hrv_low", 1}}, {kVsupHrv}, 1},
            {"A16", {{"sleep_vsup", 1}}, {kSleep}, 1},
            {"warning then fatal",
             {{"no_bat_protect", 1}, {"v_bat_min_hi_dis", 0}},
             {kNoProtect, "FATAL : v_bat_min_hi_dis shall be strictly higher than v_bat_min_lo."},
             3},
        });
}

// Set B drops the hrv_check_vld condition: v_hrv_min at 0 or 2 alone gives B1 or B2. B6, B8 and B9
// name v_bat_min_hi and fire when either the dis or the con code breaks them. Unused bit 6 of 0x44
// is an error; the other unused checks are warnings.
TEST(RuleCheck, RuleSetB) {
    runCases(
        0x65, cleanB(),
        {
            {"clean", {}, {}, 0},
            {"B1", {{"v_hrv_min", 0}}, {kHrvLow}, 2},
            {"B2",
             {{"v_hrv_min", 2}},
             {"WARNING : v_hrv_min level used for solar cell in HRV LOW mode should equal to 140mV."},
             1},
            {"B3", {{"no_bat_protect", 1}}, {kNoProtect}, 1},
            {"B4 equal, with B7", {{"v_bat_max_hi", 4}}, {kBatMax, kIgnored}, 3},
            {"B5 equal, with B7", {{"v_apl_max_hi", 2}}, {kAplMax, kIgnored}, 3},
            {"B6 by con only",
             {{"v_bat_min_hi_con", 0}},
             {"FATAL : v_bat_min_hi shall be strictly higher than v_bat_min_lo."},
             3},
            {"B8 by con only",
             {{"v_bat_min_hi_con", 2}},
             {"FATAL : v_apl_max_lo shall be strictly higher than v_bat_min_hi."},
             3},
            {"B8 and B9 by dis",
             {{"v_bat_min_hi_dis", 4}},
             {"FATAL : v_apl_max_lo shall be strictly higher than v_bat_min_hi.",
              "FATAL : v_bat_max_lo shall be strictly higher than v_bat_min_hi."},
             3},
            {"B7 bat_lo meets bat_hi, with B4", {{"v_bat_max_lo", 5}}, {kBatMax, kIgnored}, 3},
            {"B10", {{"dis_vsup_hrv_low", 1}}, {kVsupHrv}, 1},
            {"B11", {{"sleep_vsup", 1}}, {kSleep}, 1},
            {"B12 after a warning",
             {{"sleep_vsup", 1}, {"unused_0x44b6", 1}},
             {kSleep, "Error : Unused bit 6 of register 0x44 must be set to '0'."},
             2},
            {"B13", {{"unused_0x46b2", 1}}, {"WARNING : Unused bit 2 of register 0x46 must be set to '0'."}, 1},
            {"B14", {{"unused_0x46b1", 1}}, {"WARNING : Unused bit 1 of register 0x46 must be set to '0'."}, 1},
            {"B15", {{"unused_0x52f30", 0}}, {"WARNING : Unused field 3:0 of register 0x52 must be set to '0x6'."}, 1},
            {"B16", {{"unused_0x59b7", 1}}, {"WARNING : Unused bit 7 of register 0x59 must be set to '0'."}, 1},
        });
}

// For any of these types, even a broken tree or an empty one returns 0, and the shared recorder
// stays empty after both calls.
TEST(RuleCheck, OtherHardwareTypesCheckNothing) {
    Fields broken = cleanA();
    broken["v_bat_max_hi"] = 0;
    for (std::uint8_t type : {0x00, 0x54, 0x66, 0xFF}) {
        LogRecorder log;
        EXPECT_EQ(runRuleCheck(treeOf(broken), type, log.sink()), 0);
        EXPECT_EQ(runRuleCheck(RegisterTree{}, type, log.sink()), 0);
        EXPECT_TRUE(log.lines.empty());
    }
}

TEST(RuleCheck, MissingFieldLogsOncePerLookupMade) {
    // B1 and B2 each look v_hrv_min up; -1 makes B1 hold.
    Fields b = cleanB();
    // Without v_hrv_min each lookup logs and reads -1. B1 then reports and B2 does not, but B2's
    // lookup logs a second time.
    b.erase("v_hrv_min");
    LogRecorder log;
    EXPECT_EQ(runRuleCheck(treeOf(b), 0x65, log.sink()), 2);
    EXPECT_THAT(log.lines, ElementsAre(LogLine{"Bitfield [v_hrv_min] not found in ARD-File", LogColour::Fuchsia},
                                       LogLine{kHrvLow, LogColour::Red},
                                       LogLine{"Bitfield [v_hrv_min] not found in ARD-File", LogColour::Fuchsia}));
}

TEST(RuleCheck, DecidedConditionsStopLookingUp) {
    // Without hrv_check_vld, A1..A3 stop at it and never reach v_hrv_min; A4
    // stops at v_hrv_check_lvl <= 1 before asking for the bit.
    Fields a = cleanA();
    a.erase("hrv_check_vld");
    a.erase("v_hrv_min");
    LogRecorder log;
    // Nothing red is logged and the result is 0; v_hrv_min never logs because no rule got past
    // hrv_check_vld.
    EXPECT_EQ(runRuleCheck(treeOf(a), 0x55, log.sink()), 0);
    EXPECT_THAT(log.texts(LogColour::Fuchsia),
                ElementsAre("Bit [hrv_check_vld] not found in ARD-File", "Bit [hrv_check_vld] not found in ARD-File",
                            "Bit [hrv_check_vld] not found in ARD-File"));

    // A10: the first disjunct holds, so v_bat_max_hi is looked up by A6 only.
    a = cleanA();
    a.erase("v_bat_max_hi");
    a["v_apl_max_lo"] = 3;
    log.lines.clear();
    runRuleCheck(treeOf(a), 0x55, log.sink());
    // A7 also fires here, since 3 is not above 3, but it adds only red lines, not not-found ones.
    EXPECT_EQ(log.texts(LogColour::Fuchsia).size(), 1u);
}

TEST(RuleCheck, LookupsGoLeftToRight) {
    Fields a = cleanA();
    a.erase("v_bat_max_hi");
    a.erase("v_bat_max_lo");
    a["v_apl_max_hi"] = 1;  // A10 then holds at its first disjunct
    LogRecorder log;
    // Level 3 comes from the fatal lines that the -1 readings cause.
    EXPECT_EQ(runRuleCheck(treeOf(a), 0x55, log.sink()), 3);
    const auto missing = log.texts(LogColour::Fuchsia);
    // Stops the test before indexing if fewer than two not-found lines came.
    ASSERT_GE(missing.size(), 2u);
    EXPECT_EQ(missing[0], "Bitfield [v_bat_max_hi] not found in ARD-File");
    EXPECT_EQ(missing[1], "Bitfield [v_bat_max_lo] not found in ARD-File");
    // A6 holds (-1 <= -1), A7 holds; A12/A14 compare against -1 and hold too.
    EXPECT_EQ(log.texts(LogColour::Red).front(), kBatMax);
}

TEST(RuleCheck, LookupsTakeTheFirstNodeOfTheWantedKind) {
    // treeOf puts the one register at root->children[0]->children[0]; the bit is inserted before
    // the field, so it is met first.
    RegisterTree tree = treeOf({{"v_hrv_min", 7}});
    // A single bit of the same name does not count for the bitfield lookup.
    auto* reg = tree.root()->children[0]->children[0].get();
    auto* bitNode = tree.insertChild(*reg, 0, "bit", ImageBitClear);
    MyBitData b;
    b.name = "v_hrv_min";
    b.value = 1;
    bitNode->record = b;
    // The bitfield lookup passes over the earlier bit and returns the field's 7, while the bit
    // lookup returns the bit's 1. Both names are found, so an empty sink is passed.
    EXPECT_EQ(bitFieldLookup(tree, "v_hrv_min", {}), 7);
    EXPECT_EQ(bitLookup(tree, "v_hrv_min", {}), 1);
    LogRecorder log;
    // Not found gives -1 and one fuchsia line naming the field as it was asked for.
    EXPECT_EQ(bitFieldLookup(tree, "V_HRV_MIN", log.sink()), -1);  // names compare with case
    EXPECT_THAT(log.lines, ElementsAre(LogLine{"Bitfield [V_HRV_MIN] not found in ARD-File", LogColour::Fuchsia}));
}
