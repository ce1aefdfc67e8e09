// The search field's filter and the tree against the chip's values, on a
// small description: two groups, a plain register, one with a field, a bit
// and unowned bits, and one found only by its address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RegisterFixtures.h"
#include "registers/Compare.h"
#include "registers/Search.h"

using namespace voltaris;
using namespace voltaris::regtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const char* const kTwoGroupsArd = R"([Global]
Chip=QV6200
RegisterGroupCount=2
RegisterGroupName1=Storage
RegisterGroupName2=Options
[0x40]
RegisterGroup=1
RegisterName=reg_a
RegisterAttributeEeprom=True
[0x40 Bit7:0]
FieldName=level_a
[0x41]
RegisterGroup=2
RegisterName=reg_b
RegisterAttributeEeprom=True
[0x41 Bit7:4]
FieldName=hi_nib
[0x41 Bit0]
BitName=Enable
[0x4A]
RegisterGroup=2
RegisterName=trim
RegisterAttributeEeprom=True
[0x4A Bit2:0]
FieldName=trim_code
)";

// A node's name, or its caption for the root and the groups.
std::string label(const RegisterNode* n) {
    const std::string_view name = nodeName(*n);
    return name.empty() ? n->caption : std::string(name);
}

std::vector<std::string> labels(const std::vector<const RegisterNode*>& nodes) {
    std::vector<std::string> out;
    for (const auto* n : nodes) out.push_back(label(n));
    return out;
}

// What stays in view, in tree order.
std::vector<std::string> shown(const RegisterTree& tree, const TreeFilter& f) {
    std::vector<std::string> out;
    for (const auto* n : tree.nodes())
        if (f.shows(n)) out.push_back(label(n));
    return out;
}

struct Values {
    std::string name;
    int tree, chip;
    bool operator==(const Values&) const = default;
};

void PrintTo(const Values& v, std::ostream* os) { *os << v.name << " " << v.tree << "->" << v.chip; }

Values values(const NodeDifference& d) { return {label(d.node), d.tree, d.chip}; }

}  // namespace

TEST(TreeFilter, MatchesNamesAndAddressesAndKeepsTheWayToThem) {
    Loaded l(kTwoGroupsArd);
    const auto& tree = l.model.tree;
    struct Case {
        const char* query;
        std::vector<std::string> matches;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        // A field keeps its ancestors but not its siblings.
        {"HI_n", {"hi_nib"}, {"QV6200", "Options", "reg_b", "hi_nib"}},
        {"enable", {"Enable"}, {"QV6200", "Options", "reg_b", "Enable"}},
        // A register brings its children.
        {"reg_b", {"reg_b"}, {"QV6200", "Options", "reg_b", "hi_nib", "Enable"}},
        {" 0x4a ", {"trim"}, {"QV6200", "Options", "trim", "trim_code"}},
        {"0X041", {"reg_b"}, {"QV6200", "Options", "reg_b", "hi_nib", "Enable"}},
        {"trim", {"trim", "trim_code"}, {"QV6200", "Options", "trim", "trim_code"}},
        {"_a", {"reg_a", "level_a"}, {"QV6200", "Storage", "reg_a", "level_a"}},
        // Group names, values and addresses nobody has find nothing.
        {"Options", {}, {}},
        {"0x51", {}, {}},
        {"0x", {}, {}},
        {"zzz", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const TreeFilter f = filterRegisterTree(tree, c.query);
        EXPECT_TRUE(f.active);
        EXPECT_EQ(labels(f.matches), c.matches);
        EXPECT_EQ(shown(tree, f), c.shown);
    }
}

TEST(TreeFilter, ABlankQueryShowsEverything) {
    Loaded l(kTwoGroupsArd);
    for (const char* query : {"", "   "}) {
        const TreeFilter f = filterRegisterTree(l.model.tree, query);
        EXPECT_FALSE(f.active);
        EXPECT_THAT(f.matches, IsEmpty());
        for (const auto* n : l.model.tree.nodes()) EXPECT_TRUE(f.shows(n)) << n->caption;
    }
    EXPECT_THAT(filterRegisterTree(RegisterTree{}, "reg").matches, IsEmpty());
}

TEST(CompareRegisters, ReportsRegistersFieldsAndBitsAsTheTreeWouldHoldThem) {
    struct Case {
        const char* what;
        int chip41;
        std::vector<Values> reg41;  // the register first, then its differing children
    };
    const Case cases[] = {
        {"same", 0x51, {}},
        {"only unowned bits differ", 0x5F, {}},
        {"field", 0xA1, {{"reg_b", 0x51, 0xA1}, {"hi_nib", 0x05, 0x0A}}},
        {"bit", 0x50, {{"reg_b", 0x51, 0x50}, {"Enable", 1, 0}}},
        {"field and bit, unowned bits aside", 0x0E, {{"reg_b", 0x51, 0x00}, {"hi_nib", 0x05, 0x00}, {"Enable", 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded l(kTwoGroupsArd);
        setRegisterValue(l.model.tree, 0x41, 0x51);
        const std::vector<ChipRegister> chip{{0x41, c.chip41}};
        const auto d = compareRegisters(l.model.tree, chip);
        if (c.reg41.empty()) {
            EXPECT_THAT(d, IsEmpty());
            continue;
        }
        ASSERT_EQ(d.size(), 1u);
        std::vector<Values> got{values(d[0].reg)};
        for (const auto& p : d[0].parts) got.push_back(values(p));
        EXPECT_EQ(got, c.reg41);
        EXPECT_EQ(d[0].reg.node, findRegister(l.model.tree, 0x41));
    }
}

TEST(CompareRegisters, TreeOrderLastValueAndOnlyWhatBothHold) {
    Loaded l(kTwoGroupsArd);
    // In the tree: reg_a (0x40) in the first group, then reg_b (0x41) and trim (0x4A).
    const std::vector<ChipRegister> chip{
        {0x4A, 0x07}, {0x99, 0x12}, {0x41, 0x51}, {0x41, 0x01}, {0x40, 0x20},
    };
    const auto d = compareRegisters(l.model.tree, chip);
    std::vector<std::string> names;
    for (const auto& r : d) names.push_back(label(r.reg.node));
    EXPECT_THAT(names, ElementsAre("reg_a", "reg_b", "trim"));
    EXPECT_EQ(d[1].reg.chip, 0x01);  // the last value given for 0x41
    // Registers the chip said nothing about are not compared.
    EXPECT_THAT(compareRegisters(l.model.tree, std::vector<ChipRegister>{{0x40, 0x20}}), ::testing::SizeIs(1));
    EXPECT_THAT(compareRegisters(l.model.tree, std::vector<ChipRegister>{}), IsEmpty());
    EXPECT_THAT(compareRegisters(RegisterTree{}, chip), IsEmpty());
}

TEST(CompareRegisters, SummaryAndValueTexts) {
    EXPECT_EQ(compareSummary(0), "Compare with chip: no difference");
    EXPECT_EQ(compareSummary(1), "Compare with chip: 1 register differs");
    EXPECT_EQ(compareSummary(2), "Compare with chip: 2 registers differ");
    Loaded l(kTwoGroupsArd);
    EXPECT_EQ(nodeValueText(l.node("reg_b"), 0xA1), "0xA1");
    EXPECT_EQ(nodeValueText(l.node("hi_nib"), 0x0A), "0x0A");
    EXPECT_EQ(nodeValueText(l.node("Enable"), 1), "1");
}
