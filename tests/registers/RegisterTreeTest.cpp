/*
 * Tests how a register value spreads into the tree, the tree's own structure operations, and the
 * detail panel text built from a node. setRegisterValue stores a value in the register with the
 * given address and rewrites the captions, records and images of that register and its field and
 * bit children. registerDetails then turns those records into strings, and detailRows lays them
 * out in panel order. Most tests use kModeRegisterArd, where register 0x41 owns bits 7:4 (speed)
 * and bit 0 (enable).
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RegisterFixtures.h"
#include "registers/Details.h"

using namespace voltaris;
using namespace voltaris::regtest;
using ::testing::ElementsAre;

TEST(SetRegisterValue, SpreadsOverFieldsAndBitsAndDropsUnownedBits) {
    struct Case {
        int value;
        const char* reg;
        const char* field;
        const char* bit;
        int bitImage;
    };
    // The register keeps only the bits its children own, mask 0xF1. So 0x5B & 0xF1 = 0x51; 0x1FF
    // first loses bit 8 and gives 0xF1; and 0xAE & 0xF1 = 0xA0, with enable cleared.
    for (const Case c : {Case{0x5B, "reg_mode [0x41] : 0x51", "speed : 0x05", "enable : 1", 1},
                         {0x1FF, "reg_mode [0x41] : 0xF1", "speed : 0x0F", "enable : 1", 1},  // low 8 bits only
                         {0xAE, "reg_mode [0x41] : 0xA0", "speed : 0x0A", "enable : 0", 0}}) {
        SCOPED_TRACE(c.value);
        Loaded l(kModeRegisterArd);
        // A return of 0 means the address was found and the value spread.
        EXPECT_EQ(setRegisterValue(l.model.tree, 0x41, c.value), 0);
        EXPECT_EQ(l.node("reg_mode").caption, c.reg);
        EXPECT_EQ(l.node("speed").caption, c.field);
        EXPECT_EQ(l.node("enable").caption, c.bit);
        EXPECT_EQ(l.node("enable").imageIndex, c.bitImage);
    }
    Loaded l(kModeRegisterArd);
    setRegisterValue(l.model.tree, 0x41, 0x5B);
    // The records hold the same numbers the captions show: 0x51, the field's 5 and the bit's 1.
    EXPECT_EQ(l.node("reg_mode").registerData()->value, 0x51);
    EXPECT_EQ(l.node("speed").bitFieldData()->value, 5);
    EXPECT_EQ(l.node("enable").bitData()->value, 1);
}

TEST(SetRegisterValue, UnknownAddressChangesNothingAndABareRegisterHoldsZero) {
    Loaded l(std::string(kModeRegisterArd) +
             "[0x42]\nRegisterName=bare\nRegisterAttributeEeprom=True\n"
             "[0x43]\nRegisterName=volatile\n[0x43 Bit0]\nBitName=vb\n");
    setRegisterValue(l.model.tree, 0x41, 0x5B);
    const auto before = outline(l.model.tree);
    // 0x43 lacks the EEPROM attribute and is absent after loading, so it reports 1 like the
    // unknown 0x99. The outline comparison shows neither call changed anything.
    EXPECT_EQ(setRegisterValue(l.model.tree, 0x43, 0xFF), 1);  // pruned: not an EEPROM register
    EXPECT_EQ(setRegisterValue(l.model.tree, 0x99, 0xFF), 1);
    EXPECT_EQ(outline(l.model.tree), before);
    // A register with no fields owns no bits, so 0xFF is stored as 0x00.
    EXPECT_EQ(setRegisterValue(l.model.tree, 0x42, 0xFF), 0);
    EXPECT_EQ(l.node("bare").caption, "bare [0x42] : 0x00");
}

TEST(RegisterTree, RemovingANodeTakesItsChildrenAndKeepsTheOrder) {
    RegisterTree tree;
    auto* root = tree.setRoot("chip", ImageChip);
    auto* a = tree.addChild(*root, "a", ImageGroup);
    tree.addChild(*a, "a1", ImageRegister);
    auto* b = tree.addChild(*root, "b", ImageGroup);
    tree.addChild(*tree.addChild(*b, "b1", ImageRegister), "b1x", ImageBitField);
    // insertChild puts between at index 1 among the root's children, after a and before b.
    tree.insertChild(*root, 1, "between", ImageGroup);
    EXPECT_THAT(outline(tree),
                ElementsAre("chip #3", "  a #4", "    a1 #2", "  between #4", "  b #4", "    b1 #2", "      b1x #5"));
    // Levels count from the root at 0, so b1x under b1 under b is at level 3, and each child
    // points back at its parent.
    EXPECT_EQ(b->children[0]->children[0]->level, 3);
    EXPECT_EQ(b->children[0]->parent, b);
    // Removing b drops b1 and b1x with it, while the remaining siblings keep their order.
    tree.remove(b);
    EXPECT_THAT(outline(tree), ElementsAre("chip #3", "  a #4", "    a1 #2", "  between #4"));
}

TEST(RegisterDetails, NoRecordShowsDashesEverywhere) {
    Loaded l(kModeRegisterArd);
    // None of these carries a record: a null pointer, the chip root and the Options group.
    const std::vector<const RegisterNode*> noRecord{nullptr, l.model.tree.root(), &l.node("Options")};
    for (const RegisterNode* n : noRecord) {
        const auto d = registerDetails(n);
        EXPECT_TRUE(d.comments.empty());
        // Every row falls back to ---; the caption is streamed so that a failure names the row.
        for (const auto& row : detailRows(d)) EXPECT_EQ(row.value, "---") << row.caption;
    }
}

TEST(RegisterDetails, RegisterRowsInPanelOrderWithoutProtection) {
    Loaded l(kModeRegisterArd);
    setRegisterValue(l.model.tree, 0x41, 0x5B);
    const auto d = registerDetails(&l.node("reg_mode"));
    // RegisterAttributeEeprom=True shows as protection True.
    EXPECT_EQ(d.protection, "True");
    // Comments come as eight slots indexed by RegisterCommentN; missing numbers stay empty, so the
    // third line lands in the third slot.
    EXPECT_THAT(d.comments, ElementsAre("first line", "", "third line", "", "", "", "", ""));
    std::vector<std::string> rows;
    // Caption and value are joined for comparison; the captions carry their own separators, some '
    // : ' and some ' :'.
    for (const auto& r : detailRows(d)) rows.push_back(r.caption + r.value);
    // Only the register part is filled; the bitfield and bit rows stay --- because the node is a
    // register.
    EXPECT_THAT(
        rows,
        ElementsAre("Register Group : Options", "Register Name : reg_mode", "Register Address : 0x41", "EEProm :True",
                    "Register Value : 0x51", "Bitfield Name : ---", "Bitfield Weight : ---", "Readable :---",
                    "Writable :---", "Bitfield Highest Bit : ---", "Bitfield Size : ---", "Bitfield Value : ---",
                    "Bit Name : ---", "Bit Weight : ---", "Readable :---", "Writable :---", "Bit Value : ---"));
}

TEST(RegisterDetails, FieldAndBitShowTheirSymbolicText) {
    Loaded l(kModeRegisterArd);
    setRegisterValue(l.model.tree, 0x41, 0x5B);
    const auto field = registerDetails(&l.node("speed"));
    EXPECT_EQ(field.registerValue, "0x51");  // the parent register's part is filled too
    EXPECT_EQ(field.bitFieldName, "speed");
    // Weight is the field mask shifted down, so 4 bits give 0x0F; highest bit 7 and size 4 come
    // from Bit7:4.
    EXPECT_EQ(field.bitFieldWeight, "0x0F");
    EXPECT_EQ(field.bitFieldReadable, "True");
    EXPECT_EQ(field.bitFieldWritable, "True");
    EXPECT_EQ(field.bitFieldHighestBit, "7");
    EXPECT_EQ(field.bitFieldSize, "4");
    // 0x51 >> 4 = 5, and SymValue5 supplies medium.
    EXPECT_EQ(field.bitFieldValue, "0x05 --> medium");
    EXPECT_EQ(field.bitName, "---");

    const auto bit = registerDetails(&l.node("enable"));
    EXPECT_EQ(bit.bitName, "enable");
    EXPECT_EQ(bit.bitWeight, "0x01");
    // enable sets no Writable key and shows False, unlike speed.
    EXPECT_EQ(bit.bitWritable, "False");
    EXPECT_EQ(bit.bitState, "1 --> on");
    EXPECT_EQ(bit.bitFieldName, "---");

    // 0x20 puts 2 in speed, which has no symbolic entry, so only the hex shows; bit 0 is now 0 and
    // shows its entry off.
    setRegisterValue(l.model.tree, 0x41, 0x20);  // field 2: no entry for it
    EXPECT_EQ(registerDetails(&l.node("speed")).bitFieldValue, "0x02");
    EXPECT_EQ(registerDetails(&l.node("enable")).bitState, "0 --> off");
}

TEST(RegisterDetails, BitStateMatchesEntriesByPosition) {
    Loaded l(std::string(kModeRegisterArd) +
             "[0x41 Bit1]\nBitName=no entries\nSymValues=True\n"
             "[0x41 Bit2]\nBitName=only one\nSymValues=True\nSymValue1=set\n");
    // 0x06 sets bits 1 and 2; bit 1 enables symbolic values but defines none, so only the digit
    // shows.
    setRegisterValue(l.model.tree, 0x41, 0x06);
    EXPECT_EQ(registerDetails(&l.node("no entries")).bitState, "1");
    // With one entry the positions no longer match the values: value 1 has none.
    EXPECT_EQ(registerDetails(&l.node("only one")).bitState, "1");
    setRegisterValue(l.model.tree, 0x41, 0x00);
    // At 0 the single entry sits at position 0, so it is shown even though it was defined as
    // SymValue1.
    EXPECT_EQ(registerDetails(&l.node("only one")).bitState, "0 --> set");
}
