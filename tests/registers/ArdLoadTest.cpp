/*
 * Tests for loading ARD text into a RegisterModel. Each test feeds text through the Loaded fixture
 * and checks the messages it collected and the tree as drawn by outline. The text opens with a
 * [Global] section that gives the chip name and group count. Later sections name a register by its
 * address, or a bit field or single bit by a "Bit" marker after that address. The loader hangs
 * groups under the chip root, registers under groups, and fields and bits under the register of
 * their address.
 */
#include <gtest/gtest.h>

#include "RegisterFixtures.h"
#include "registers/Ard.h"

using namespace voltaris;
using namespace voltaris::regtest;
using ::testing::ElementsAre;

namespace {

// Puts [Global] ahead of the body because the loader passes over sections met before it, as
// GlobalNotFirstIsReportedAndItsKeysStillCount shows; the body then needs no [Global] of its own.
std::string ard(const std::string& global, const std::string& body) {
    return "[Global]\nChip=QV6200\n" + global + "\n" + body;
}

}  // namespace

TEST(ArdLoad, BuildsTheTreeWithCaptionsImagesAndRecords) {
    Loaded l(kModeRegisterArd);
    EXPECT_TRUE(l.messages.empty());
    EXPECT_EQ(l.model.chipName, "QV6200");
    // With no ARD file the model falls back to 3600, so 3300 shows the fixture's value was read.
    EXPECT_EQ(l.model.stsVoltage, 3300);
    // The number after "#" differs by node kind: 3 for the chip root, 4 for a group, 2 for a
    // register, 5 for a bit field and 0 for a single bit.
    EXPECT_THAT(outline(l.model.tree), ElementsAre("QV6200 #3", "  Options #4", "    reg_mode [0x41] : 0x00 #2",
                                                   "      speed : 0x00 #5", "      enable : 0 #0"));
    EXPECT_TRUE(l.model.rootNode()->expanded);

    const auto* reg = l.node("reg_mode").registerData();
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->address, 0x41);
    EXPECT_EQ(reg->groupNumber, 1);
    EXPECT_EQ(reg->groupName, "Options");
    EXPECT_TRUE(reg->eeprom);
    EXPECT_TRUE(reg->protection);  // its default
    EXPECT_EQ(reg->node, &l.node("reg_mode"));
    // Comments are kept in eight slots by their position, so a missing second line leaves an empty
    // string rather than moving the third line up.
    EXPECT_EQ(reg->comments, (std::array<std::string, 8>{"first line", "", "third line", "", "", "", "", ""}));

    const auto* field = l.node("speed").bitFieldData();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->kind, "BitField");
    EXPECT_EQ(field->highestBit, 7);
    EXPECT_EQ(field->size, 4);
    // A field's weight is its all-ones value: Bit7:4 spans four bits, so 2^4 - 1 = 15.
    EXPECT_EQ(field->weight, 15);
    EXPECT_TRUE(field->readable);
    EXPECT_TRUE(field->writable);
    EXPECT_THAT(field->symValues, ElementsAre("03h - 3d : fast", "05h - 5d : medium"));

    const auto* bit = l.node("enable").bitData();
    ASSERT_NE(bit, nullptr);
    EXPECT_EQ(bit->kind, "SingleBit");
    // A single bit's weight is 1 << bit: Bit0 gives 1, while Bit2 later gives 4 and Bit7 gives
    // 128.
    EXPECT_EQ(bit->weight, 1);
    EXPECT_FALSE(bit->writable);
    EXPECT_THAT(bit->symValues, ElementsAre("0 : off", "1 : on"));
}

TEST(ArdLoad, KeepsOnlyEepromRegistersAndGroupsThatStillHoldOne) {
    struct Case {
        const char* eepromLine;
        bool kept;
    };
    // Only "true" in any letter case keeps a register; a dropped register takes its fields and
    // bits with it and reports nothing, and group Two then drops out as well because it holds no
    // register.
    for (const Case c : {Case{"RegisterAttributeEeprom=true", true},
                         {"RegisterAttributeEeprom=TRUE", true},
                         {"RegisterAttributeEeprom=True", true},
                         {"RegisterAttributeEeprom=yes", false},
                         {"RegisterAttributeEeprom=1", false},
                         {"RegisterAttributeEeprom=False", false},
                         {"", false}}) {
        SCOPED_TRACE(c.eepromLine);
        // Bit0 overlaps the lo field Bit3:0, yet both are kept, so overlapping definitions are not
        // refused.
        Loaded l(ard("RegisterGroupCount=2\nRegisterGroupName1=One\nRegisterGroupName2=Two",
                     "[0x10]\nRegisterName=keep\nRegisterAttributeEeprom=True\n"
                     "[0x20]\nRegisterGroup=2\nRegisterName=test\n" +
                         std::string(c.eepromLine) +
                         "\n[0x20 Bit7:4]\nFieldName=hi\n[0x20 Bit3:0]\nFieldName=lo\n[0x20 Bit0]\nBitName=b\n"));
        EXPECT_TRUE(l.messages.empty());
        if (c.kept)
            EXPECT_THAT(
                outline(l.model.tree),
                ElementsAre("QV6200 #3", "  One #4", "    keep [0x10] : 0x00 #2", "  Two #4",
                            "    test [0x20] : 0x00 #2", "      hi : 0x00 #5", "      lo : 0x00 #5", "      b : 0 #0"));
        else
            EXPECT_THAT(outline(l.model.tree), ElementsAre("QV6200 #3", "  One #4", "    keep [0x10] : 0x00 #2"));
    }
}

TEST(ArdLoad, PicksTheGroupByNumberAndRefusesOnesBeyondTheCount) {
    Loaded l(ard("RegisterGroupCount=2\nRegisterGroupName1=One\nRegisterGroupName2=Two",
                 "[0x10]\nRegisterName=absent\nRegisterAttributeEeprom=True\n"
                 "[0x11]\nRegisterGroup=0\nRegisterName=zero\nRegisterAttributeEeprom=True\n"
                 "[0x12]\nRegisterGroup=-3\nRegisterName=negative\nRegisterAttributeEeprom=True\n"
                 "[0x13]\nRegisterGroup=0x2\nRegisterName=second\nRegisterAttributeEeprom=True\n"
                 "[0x14]\nRegisterGroup=3\nRegisterName=beyond\nRegisterAttributeEeprom=True\n"
                 "[0x14 Bit2]\nBitName=orphan\n"));
    // Messages come in load order. Once 0x14 is refused, its later bit finds no register at that
    // address and is refused too.
    EXPECT_THAT(l.messages, ElementsAre("RegisterGroup 3 does not exist-> Failed to add Register 0x14 !",
                                        "Register 0x14 does not exist --> Failed to add single bit 2 !"));
    // A missing, zero or negative group number places the register under the first group. "0x2" is
    // read as hex and picks group Two, and only numbers above the count are refused.
    EXPECT_THAT(outline(l.model.tree),
                ElementsAre("QV6200 #3", "  One #4", "    absent [0x10] : 0x00 #2", "    zero [0x11] : 0x00 #2",
                            "    negative [0x12] : 0x00 #2", "  Two #4", "    second [0x13] : 0x00 #2"));
    // The record keeps the number as written, so its group name is looked up under it.
    EXPECT_EQ(l.node("zero").registerData()->groupName, "!! No Register Group Name !!");
    EXPECT_EQ(l.node("second").registerData()->groupName, "Two");

    // With no RegisterGroupCount there is no group at all, so even a register without a group
    // number is refused as group 0.
    Loaded none(ard("", "[0x10]\nRegisterName=r\nRegisterAttributeEeprom=True\n"));
    EXPECT_THAT(none.messages, ElementsAre("RegisterGroup 0 does not exist-> Failed to add Register 0x10 !"));
    EXPECT_THAT(outline(none.model.tree), ElementsAre("QV6200 #3"));
}

TEST(ArdLoad, RefusesBitsAndFieldsMetBeforeTheirRegister) {
    // "[0x41Bit3]" has no space before Bit and still parses; it fails only because no register
    // 0x41 has been met yet.
    Loaded l(ard("RegisterGroupCount=1",
                 "[0x41 Bit7:4]\nFieldName=early\n[0x41Bit3]\nBitName=early bit\n"
                 "[0x41]\nRegisterName=reg\nRegisterAttributeEeprom=True\n[0x41 Bit0]\nBitName=late\n"));
    EXPECT_THAT(l.messages, ElementsAre("Register 0x41 does not exist --> Failed to add bitfield 7:4 !",
                                        "Register 0x41 does not exist --> Failed to add single bit 3 !"));
    EXPECT_THAT(outline(l.model.tree),
                ElementsAre("QV6200 #3", "  Unknown Register #4", "    reg [0x41] : 0x00 #2", "      late : 0 #0"));
}

TEST(ArdLoad, SymbolicValuesAreReadUpToTheWeightAndOnlyWhenEnabled) {
    // Bit3:1 spans three bits, so its weight is 7 and its highest bit is 3. SymValue0 to SymValue7
    // are read, SymValue8 lies beyond the weight, and a value of UNDEFINED is left out.
    Loaded l(ard("RegisterGroupCount=1",
                 "[0x20]\nRegisterAttributeEeprom=True\n"
                 "[0x20 Bit3:1]\nFieldName=f\nSymValues=TRUE\nSymValue0=zero\nSymValue1=UNDEFINED\n"
                 "SymValue2=two\nSymValue7=seven\nSymValue8=never\n"
                 "[0x20 Bit7:4]\nFieldName=wide\nSymValues=true\nSymValue10=ten\n"
                 "[0x20 Bit0]\nBitName=off\nSymValues=no\nSymValue0=a\nSymValue1=b\n"
                 "[0x20 Bit2]\nBitName=one\nSymValues=True\nSymValue1=set\nSymValue2=never\n"
                 "[0x20 Bit6:7]\nFieldName=reversed\n"));
    // The names given to node are caption beginnings; "f " with its space tells this field apart
    // from others starting with f.
    const auto* f = l.node("f ").bitFieldData();
    EXPECT_EQ(f->weight, 7);
    EXPECT_EQ(f->size, 3);
    EXPECT_EQ(f->highestBit, 3);
    EXPECT_THAT(f->symValues, ElementsAre("00h - 0d : zero", "02h - 2d : two", "07h - 7d : seven"));
    // The wide field Bit7:4 has weight 15, so SymValue10 is within range and shows as "0Ah - 10d".
    EXPECT_THAT(l.node("wide").bitFieldData()->symValues, ElementsAre("0Ah - 10d : ten"));
    EXPECT_FALSE(l.node("off").bitData()->hasSymValues);
    EXPECT_TRUE(l.node("off").bitData()->symValues.empty());
    // A single bit takes only SymValue0 and SymValue1, so its SymValue2 is dropped.
    EXPECT_THAT(l.node("one").bitData()->symValues, ElementsAre("1 : set"));
    EXPECT_EQ(l.node("one").bitData()->weight, 4);
    // Bit6:7 gives the lower bit first, and the field comes out with size 0 and weight 0.
    EXPECT_EQ(l.node("reversed").bitFieldData()->weight, 0);
    EXPECT_EQ(l.node("reversed").bitFieldData()->size, 0);
}

TEST(ArdLoad, MissingNamesShowTheirDefaults) {
    Loaded l(ard("RegisterGroupCount=1",
                 "[0x10]\nRegisterAttributeEeprom=True\n[0x10 Bit3:0]\nReadable=False\n[0x10 Bit7]\n"));
    EXPECT_THAT(outline(l.model.tree),
                ElementsAre("QV6200 #3", "  Unknown Register #4", "    !! No Register Name !! [0x10] : 0x00 #2",
                            "      !! No Bitfield Name !! : 0x00 #5", "      !! No Bit Name !! : 0 #0"));
    EXPECT_EQ(l.node("!! No Register Name").registerData()->groupName, "!! No Register Group Name !!");
    EXPECT_FALSE(l.node("!! No Bitfield").bitFieldData()->readable);
    EXPECT_EQ(l.node("!! No Bit Name").bitData()->weight, 128);
}

TEST(ArdLoad, SectionNamesIgnoreWhiteSpaceAndTakeTheFirstMarkers) {
    // Whitespace inside the brackets is ignored, text before "0x" is skipped, and only the first
    // address and Bit marker count. "[0x41Bit3:2 0x50 Bit1]" is therefore field 3:2 of 0x41.
    Loaded l(ard("RegisterGroupCount=1",
                 "[reg 0x41]\nRegisterName=reg\nRegisterAttributeEeprom=True\n"
                 "[ 0x41 Bit 7 : 4 ]\nFieldName=spaced\n"
                 "[0x41Bit3:2 0x50 Bit1]\nFieldName=first markers\n"
                 "[0x4a]\nRegisterName=lower\nRegisterAttributeEeprom=True\n"
                 "[0x4aBit1]\nBitName=lower bit\n"));
    EXPECT_TRUE(l.messages.empty());
    // The hex address "0x4a" is drawn in upper case as 0x4A.
    EXPECT_THAT(outline(l.model.tree),
                ElementsAre("QV6200 #3", "  Unknown Register #4", "    reg [0x41] : 0x00 #2", "      spaced : 0x00 #5",
                            "      first markers : 0x00 #5", "    lower [0x4A] : 0x00 #2", "      lower bit : 0 #0"));
    EXPECT_EQ(l.node("spaced").bitFieldData()->weight, 15);
    EXPECT_EQ(l.node("first markers").bitFieldData()->highestBit, 3);
}

TEST(ArdLoad, MalformedSectionNamesAreReportedAndSkipped) {
    struct Case {
        const char* section;
        const char* message;
    };
    for (const Case c : {
             // An address needs two hex digits after "0x", so "0x4" and "0x4G" fail, and a range
             // needs a number after both "Bit" and ":".
             Case{"Registers", "Section [Registers] has no register address 0x.. -> section skipped !"},
             {"X41", "Section [X41] has no register address 0x.. -> section skipped !"},
             {"0x4", "Section [0x4] has no register address 0x.. -> section skipped !"},
             {"0x4G Bit1", "Section [0x4G Bit1] has no register address 0x.. -> section skipped !"},
             {"0x41 Bit", "Section [0x41 Bit] has no bit number after \"Bit\" -> section skipped !"},
             {"0x41 Bitx", "Section [0x41 Bitx] has no bit number after \"Bit\" -> section skipped !"},
             {"0x41 Bit7:", "Section [0x41 Bit7:] has no bit number after \":\" -> section skipped !"},
             {"0x41 Bit7:x", "Section [0x41 Bit7:x] has no bit number after \":\" -> section skipped !"},
         }) {
        SCOPED_TRACE(c.section);
        // The bad section's own RegisterAttributeEeprom line goes with it, so it adds nothing to
        // the tree.
        Loaded l(ard("RegisterGroupCount=1", "[0x41]\nRegisterName=reg\nRegisterAttributeEeprom=True\n[" +
                                                 std::string(c.section) +
                                                 "]\nRegisterAttributeEeprom=True\n[0x41 Bit0]\nBitName=after\n"));
        EXPECT_THAT(l.messages, ElementsAre(c.message));
        // The sections around it load as usual.
        EXPECT_THAT(outline(l.model.tree), ElementsAre("QV6200 #3", "  Unknown Register #4", "    reg [0x41] : 0x00 #2",
                                                       "      after : 0 #0"));
    }
}

TEST(ArdLoad, GlobalNotFirstIsReportedAndItsKeysStillCount) {
    // The first section is passed over because [Global] has not yet been met, but 0x11 loads
    // anyway. The late [Global] is reported, yet its Chip names the root and its count of 1 gives
    // 0x11 a group.
    Loaded l(
        "[0x10]\nRegisterName=lost\nRegisterAttributeEeprom=True\n"
        "[0x11]\nRegisterName=kept\nRegisterAttributeEeprom=True\n"
        "[Global]\nChip=Late\nRegisterGroupCount=1\n");
    EXPECT_THAT(l.messages, ElementsAre("Section [0x10] passed over: [Global] must be the first section !",
                                        "Section [Global] is not the first section -> section skipped !"));
    EXPECT_THAT(outline(l.model.tree), ElementsAre("Late #3", "  Unknown Register #4", "    kept [0x11] : 0x00 #2"));
}

TEST(ArdLoad, TwoRegistersOfOneAddressBothStayButTheFirstGetsTheBits) {
    Loaded l(ard("RegisterGroupCount=1",
                 "[0x30 first]\nRegisterName=first\nRegisterAttributeEeprom=True\n"
                 "[0x30 second]\nRegisterName=second\nRegisterAttributeEeprom=True\n"
                 "[0x30 Bit0]\nBitName=b\n"));
    // Both registers at 0x30 stay in the tree, and the bit joins the first one met.
    EXPECT_THAT(outline(l.model.tree), ElementsAre("QV6200 #3", "  Unknown Register #4", "    first [0x30] : 0x00 #2",
                                                   "      b : 0 #0", "    second [0x30] : 0x00 #2"));
    // setRegisterValue updates only the first register at the address; the second keeps its 0x00
    // caption.
    EXPECT_EQ(setRegisterValue(l.model.tree, 0x30, 1), 0);
    EXPECT_EQ(l.node("first").registerData()->value, 1);
    EXPECT_EQ(l.node("second").caption, "second [0x30] : 0x00");
}

TEST(ArdLoad, EveryLoadStartsAfreshWithValuesAndThresholdsReset) {
    Loaded l(kModeRegisterArd);
    // The register value and every threshold are changed here so the reload below can show that it
    // resets all of them.
    setRegisterValue(l.model.tree, 0x41, 0xFF);
    l.model.thresholdLevels.fill(9.0);
    l.load(kModeRegisterArd);
    EXPECT_EQ(l.node("reg_mode").caption, "reg_mode [0x41] : 0x00");
    EXPECT_EQ(l.node("speed").bitFieldData()->value, 0);
    for (std::size_t i = 0; i < l.model.thresholdLevels.size(); ++i)
        EXPECT_EQ(l.model.thresholdLevels[i], i == 18 ? 1.3 : 0.0) << i;
}

TEST(ArdLoad, MissingFileOrDirectory) {
    TempDir dir;
    Loaded l(kModeRegisterArd);
    loadArdFile(l.model, dir.path() / "QVKIT6200.ard", l.sink());
    // The message holds the path and the system's reason for the failure.
    EXPECT_THAT(l.messages, ElementsAre("cannot read '" + (dir.path() / "QVKIT6200.ard").string() +
                                        "': No such file or directory"));
    l.messages.clear();
    // A file that cannot be read still leaves a one-node tree and sets stsVoltage back to 3600.
    EXPECT_EQ(l.model.chipName, "No configuration found");
    EXPECT_EQ(l.model.stsVoltage, 3600);
    EXPECT_THAT(outline(l.model.tree), ElementsAre("No configuration found #3"));

    // An empty path reports a different message and empties the tree instead of adding the
    // fallback root.
    loadArdFile(l.model, {}, l.sink());
    EXPECT_THAT(l.messages, ElementsAre("ARD-File not found !"));
    EXPECT_TRUE(l.model.tree.empty());
}

TEST(ArdLoad, RebuildPicksTheFileOfTheHardwareType) {
    TempDir dir;
    dir.write("QVKIT6200.ard", "[Global]\nChip=Kit6200\n");
    dir.write("QVKIT6202.ard", "[Global]\nChip=Kit6202\n");
    RegisterModel model;
    EXPECT_EQ(model.chipName, "UNDEFINED");

    // Type 0 matches neither file, so the root reads "No configuration found" while chipName keeps
    // its initial "UNDEFINED".
    rebuildRegisterTree(model, 0, dir.path(), {});
    EXPECT_THAT(outline(model.tree), ElementsAre("No configuration found #3"));
    EXPECT_EQ(model.chipName, "UNDEFINED");

    // Type 'U' loads QVKIT6200.ard and 'e' loads QVKIT6202.ard. Type 0x42 matches neither, and
    // chipName stays as the last file set it.
    rebuildRegisterTree(model, 'U', dir.path(), {});
    EXPECT_EQ(model.chipName, "Kit6200");
    rebuildRegisterTree(model, 0x42, dir.path(), {});
    EXPECT_EQ(model.chipName, "Kit6200");  // kept by the "No configuration found" root
    rebuildRegisterTree(model, 'e', dir.path(), {});
    EXPECT_THAT(outline(model.tree), ElementsAre("Kit6202 #3"));
}

TEST(ArdLoad, SurvivesHostileInput) {
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 37) & 0xFF);
    // A group count near the int limit, 3000 pairs of sections over 16 addresses, group numbers up
    // to 2 999 000, and bits met before their first register all stress the loader.
    std::string many = "[Global]\nRegisterGroupCount=2000000000\n";
    for (int i = 0; i < 3000; ++i)
        many += "[0x" + std::string(1, "0123456789ABCDEF"[i % 16]) + "0 Bit" + std::to_string(i % 10) +
                "]\nBitName=b\n[0x" + std::string(1, "0123456789ABCDEF"[i % 16]) + "0 n" + std::to_string(i) +
                "]\nRegisterGroup=" + std::to_string(i * 1000) + "\nRegisterAttributeEeprom=True\n";
    // A section name of 100 000 characters checks that messages quoting it stay short.
    const std::string huge = "[Global]\nRegisterGroupCount=1\n[" + std::string(100000, 'B') + "]\nx=1\n";
    // Every text, even an empty one, must leave a non-empty tree, and no message may reach 200
    // characters however long the input.
    for (const std::string& text : {std::string(), binary, many, huge, std::string("[\n]\n[[]]\n=\n[0x")}) {
        Loaded l;
        l.load(text);
        ASSERT_FALSE(l.model.tree.empty());
        for (const auto& m : l.messages) EXPECT_LT(m.size(), 200u);
    }
    Loaded l(many);
    // 16 addresses, each first register with the bits met after it.
    EXPECT_GT(l.model.tree.nodes().size(), 3000u);
}
