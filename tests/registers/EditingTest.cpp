/*
 * Tests editRegisterNode and makeValueDialog against a small ARD description. It has a nibble
 * field, two single bits (one with symbolic values), a one-bit field, and a second register whose
 * field defines symbolic values only for 3 and 5. Each test loads the text through Loaded, seeds
 * register values with setRegisterValue, then edits a node. A ValueChooser answers in place of the
 * dialog, and a LogRecorder captures the coloured log lines. The last-but-one argument of
 * editRegisterNode picks the rule set: 0 checks nothing, and 0x65 runs rule set B after the edit
 * or cancel.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RegisterFixtures.h"
#include "registers/Editing.h"

using namespace voltaris;
using namespace voltaris::regtest;
using ::testing::ElementsAre;

namespace {

const char* const kEditArd = R"([Global]
Chip=QV6200
RegisterGroupCount=1
[0x41]
RegisterName=reg
RegisterAttributeEeprom=True
[0x41 Bit7:4]
FieldName=level
[0x41 Bit0]
BitName=enable
[0x41 Bit1]
BitName=mode
SymValues=True
SymValue0=spi
SymValue1=i2c
[0x41 Bit3:3]
FieldName=tiny
[0x42]
RegisterName=other
RegisterAttributeEeprom=True
[0x42 Bit3:0]
FieldName=named
SymValues=True
SymValue3=fast
SymValue5=slow
)";

// Builds a chooser that answers every dialog with the same position, or with nullopt to act as
// Cancel. When seen is given, each dialog shown is appended to it so a test can count or inspect
// them.
ValueChooser choosing(std::optional<int> position, std::vector<ValueDialog>* seen = nullptr) {
    return [position, seen](const ValueDialog& d) {
        if (seen) seen->push_back(d);
        return position;
    };
}

}  // namespace

TEST(ValueDialog, ListsEntriesAndPreselectsTheCurrentValue) {
    Loaded l(kEditArd);
    // 0x5B is 0101 1011, so level (bits 7:4) holds 5, tiny (bit 3) holds 1, and both mode (bit 1)
    // and enable (bit 0) are set.
    setRegisterValue(l.model.tree, 0x41, 0x5B);
    // Field named now holds 5, the second of its two symbolic entries.
    setRegisterValue(l.model.tree, 0x42, 0x05);

    const auto plain = makeValueDialog(l.node("level"));
    EXPECT_EQ(plain.caption, "Select bitfield value");
    EXPECT_EQ(plain.frameCaption, " level ");
    // A plain 4-bit field lists every code 0..15, so the chosen index equals the field value.
    ASSERT_EQ(plain.entries.size(), 16u);
    EXPECT_EQ(plain.entries[3], "03h - 3d");
    EXPECT_EQ(plain.entries[15], "0Fh - 15d");
    EXPECT_EQ(plain.chosen, 5);

    // Even a one-bit field gets the numeric list, only with two entries.
    EXPECT_THAT(makeValueDialog(l.node("tiny")).entries, ElementsAre("00h - 0d", "01h - 1d"));

    auto named = makeValueDialog(l.node("named"));
    // With symbolic values only the defined codes appear, so chosen is the position in this list
    // (1 for value 5), not the value itself.
    EXPECT_THAT(named.entries, ElementsAre("03h - 3d : fast", "05h - 5d : slow"));
    EXPECT_EQ(named.chosen, 1);
    setRegisterValue(l.model.tree, 0x42, 0x04);
    named = makeValueDialog(l.node("named"));
    EXPECT_EQ(named.chosen, -1);  // no entry for 4: nothing chosen, OK disabled
    EXPECT_FALSE(named.okEnabled());

    const auto bit = makeValueDialog(l.node("mode"));
    EXPECT_EQ(bit.caption, "Select bit value");
    EXPECT_EQ(bit.frameCaption, " mode ");
    EXPECT_THAT(bit.entries, ElementsAre("0 : spi", "1 : i2c"));
    EXPECT_EQ(bit.chosen, 1);
    // A symbolic bit needs the dialog; a plain bit is toggled directly and needs none.
    EXPECT_TRUE(needsValueDialog(l.node("mode")));
    EXPECT_FALSE(needsValueDialog(l.node("enable")));
}

TEST(Editing, BitfieldChoiceRewritesOnlyItsBitsAndLogsInNavy) {
    Loaded l(kEditArd);
    setRegisterValue(l.model.tree, 0x41, 0x5B);
    LogRecorder log;
    std::vector<ValueDialog> seen;
    // Position 10 in the 16-entry list is value 0x0A, so the register becomes (0x5B & 0x0F) |
    // (0x0A << 4) = 0xAB and bits 3:0 are untouched. Hardware type 0 runs no rules, so the
    // returned level is 0.
    const auto level = editRegisterNode(l.model.tree, l.node("level"), choosing(10, &seen), 0, log.sink());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(l.node("reg").registerData()->value, 0xAB);
    EXPECT_EQ(l.node("reg").caption, "reg [0x41] : 0xAB");
    EXPECT_EQ(l.node("level").caption, "level : 0x0A");
    EXPECT_THAT(log.lines, ElementsAre(LogLine{"Bitfield [level] set to 0x0A", LogColour::Navy}));
}

TEST(Editing, PlainBitTogglesBackAfterTwoDoubleClicks) {
    Loaded l(kEditArd);
    setRegisterValue(l.model.tree, 0x41, 0x5B);
    LogRecorder log;
    bool asked = false;
    // Only records whether it was called; a plain bit must toggle without consulting the chooser.
    const ValueChooser never = [&asked](const ValueDialog&) -> std::optional<int> {
        asked = true;
        return std::nullopt;
    };
    // 0x5B has bit 0 set, so the first edit clears it (0x5A) and the second sets it again.
    editRegisterNode(l.model.tree, l.node("enable"), never, 0, log.sink());
    EXPECT_EQ(l.node("reg").registerData()->value, 0x5A);
    EXPECT_EQ(l.node("enable").imageIndex, ImageBitClear);
    editRegisterNode(l.model.tree, l.node("enable"), never, 0, log.sink());
    EXPECT_EQ(l.node("reg").registerData()->value, 0x5B);
    EXPECT_FALSE(asked);
    EXPECT_THAT(log.texts(LogColour::Navy), ElementsAre("Bit [enable] set to 0", "Bit [enable] set to 1"));
}

TEST(Editing, SymbolicBitIsSetByTheSecondEntryAndClearedByTheFirst) {
    Loaded l(kEditArd);
    setRegisterValue(l.model.tree, 0x41, 0x5B);  // mode (bit 1) is set
    LogRecorder log;
    // Position 0 is the first entry (spi) and clears bit 1: 0x5B becomes 0x59.
    editRegisterNode(l.model.tree, l.node("mode"), choosing(0), 0, log.sink());
    EXPECT_EQ(l.node("reg").registerData()->value, 0x59);
    editRegisterNode(l.model.tree, l.node("mode"), choosing(1), 0, log.sink());
    EXPECT_EQ(l.node("reg").registerData()->value, 0x5B);
    EXPECT_THAT(log.texts(LogColour::Navy), ElementsAre("Bit [mode] set to 0", "Bit [mode] set to 1"));
}

TEST(Editing, CancelChangesNothingButTheRuleCheckStillRuns) {
    Loaded l(kEditArd);
    setRegisterValue(l.model.tree, 0x41, 0x5B);
    LogRecorder log;
    // nullopt means Cancel. Hardware type 0x65 still runs rule set B on the unchanged tree, and
    // its result is returned.
    const auto level = editRegisterNode(l.model.tree, l.node("level"), choosing(std::nullopt), 0x65, log.sink());
    EXPECT_EQ(l.node("reg").registerData()->value, 0x5B);
    EXPECT_TRUE(log.texts(LogColour::Navy).empty());
    // This description lacks every field of rule set B, which then reports.
    EXPECT_EQ(level, 3);
    EXPECT_FALSE(log.texts(LogColour::Red).empty());
    EXPECT_FALSE(log.texts(LogColour::Fuchsia).empty());
}

TEST(Editing, RegistersGroupsAndTheRootAreNotEdited) {
    Loaded l(kEditArd);
    LogRecorder log;
    // The root, a group node and a register node each return nullopt, log nothing and keep the
    // loaded value 0, even with a rule set selected.
    for (RegisterNode* n : {l.model.tree.root(), &l.node("Unknown Register"), &l.node("reg")}) {
        EXPECT_EQ(editRegisterNode(l.model.tree, *n, choosing(1), 0x65, log.sink()), std::nullopt);
    }
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(l.node("reg").registerData()->value, 0);
}
