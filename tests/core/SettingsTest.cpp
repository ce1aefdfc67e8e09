/*
 * Tests the settings readers. Settings rereads its INI file on each call and gives the caller's
 * default for a missing file, key or non-regular file. requiredFirmware looks up upper-case hex
 * keys in [Firmware] and keeps the low eight bits of the value. IniFile keeps file order and folds
 * case, and it flags a repeated section. formatLogStamp prints a fixed-width clock time.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "TempDir.h"
#include "base/ActivityLog.h"
#include "base/IniFile.h"
#include "base/Settings.h"
#include "link/ConnectionManager.h"

using namespace voltaris;
using voltaris::test::TempDir;

TEST(Settings, MissingFileOrKeyGivesTheDefault) {
    TempDir dir;
    const Settings none(dir.path() / "settings.ini");
    EXPECT_EQ(none.readInt("Parameters", "MinSupplyVoltage", 0), 0);
    // With no file, the required firmware for any id falls back to 0.
    EXPECT_EQ(requiredFirmware(none, 0x01), 0);
    const Settings some(dir.write("settings.ini", "[Paths]\nUserDataPath=/data\n"));
    EXPECT_EQ(some.readString("paths", "userdatapath", "."), "/data");  // case does not matter
    EXPECT_EQ(some.readString("Paths", "Other", "."), ".");
}

TEST(Settings, FirmwareKeyUsesUpperCaseHexAndItsLowEightBits) {
    TempDir dir;
    const Settings s(dir.write("settings.ini", "[Firmware]\n0x01=105\n0x0A=261\n0x02=0x6A\n0x03=junk\n"));
    EXPECT_EQ(requiredFirmware(s, 0x01), 105);
    // 261 is 256 + 5, so only the low byte, 5, is kept; the key is looked up as "0x0A", in upper
    // case.
    EXPECT_EQ(requiredFirmware(s, 0x0A), 5);
    EXPECT_EQ(requiredFirmware(s, 0x02), 0x6A);
    // A value that cannot be parsed and a missing key both give 0.
    EXPECT_EQ(requiredFirmware(s, 0x03), 0);
    EXPECT_EQ(requiredFirmware(s, 0x04), 0);
}

TEST(Settings, EachReadSeesTheFileAsItIsNow) {
    TempDir dir;
    const Settings s(dir.write("settings.ini", "[Parameters]\nMinSupplyVoltage=100\n"));
    EXPECT_EQ(s.readInt("Parameters", "MinSupplyVoltage", 0), 100);
    dir.write("settings.ini", "[Parameters]\nMinSupplyVoltage=200\n");
    // No value is cached: rewriting the file changes the next read.
    EXPECT_EQ(s.readInt("Parameters", "MinSupplyVoltage", 0), 200);
}

TEST(IniFile, ListsSectionsAndKeysInFileOrder) {
    IniFile ini;
    ASSERT_TRUE(ini.loadFromString("[Zeta]\nb=1\na=2\n[Alpha]\nz=3\n"));
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"Zeta", "Alpha"}));
    // The section lookup ignores case, so "zeta" finds [Zeta].
    EXPECT_EQ(ini.keys("zeta"), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(ini.getInt("Zeta", "a", -1), 2);
}

// Values are single lines, and a section written twice is flagged for the
// readers that replay keys in order; lookups take the later value.
TEST(IniFile, ReadsTheFileAsItIsWritten) {
    IniFile ini;
    ASSERT_TRUE(ini.loadFromString("[A]\nv=<<<END\nw=1\nEND\n[B]\nx=1\n[ a ]\nw=2\n"));
    // "<<<END" is an ordinary value, so "w=1" and "END" are read as lines of [A] on their own.
    EXPECT_EQ(ini.getString("A", "v", ""), "<<<END");
    // "[ a ]" is trimmed and case-folded into [A], and the later w=2 wins over w=1.
    EXPECT_EQ(ini.getInt("A", "w", 0), 2);
    // The repeated section is reported in its folded form.
    EXPECT_EQ(ini.repeatedSection(), "a");
    ASSERT_TRUE(ini.loadFromString("[A]\nx=1\n[B]\n"));
    // Loading again clears the flag that the earlier text set.
    EXPECT_EQ(ini.repeatedSection(), std::nullopt);
}

TEST(Settings, AFileThatIsNoRegularFileGivesTheDefaultsAtOnce) {
    TempDir dir;
    const auto fifo = dir.path() / "settings.ini";
    // Opening a FIFO for reading would block until a writer appears; both readers refuse it
    // without opening it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(Settings(fifo).readString("Paths", "UserDataPath", "."), ".");  // never waits for a writer
    IniFile ini;
    EXPECT_FALSE(ini.load(fifo));
    EXPECT_EQ(ini.error(), "cannot read '" + fifo.string() + "': it is a FIFO");
}

TEST(ActivityLog, StampHasTwoDigitFieldsAndThreeDigitMilliseconds) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    // tm_isdst = -1 lets mktime decide whether daylight time applies, so the local 09:05:07 is
    // kept on either side of a change.
    t.tm_isdst = -1;
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&t)) + std::chrono::milliseconds(5);
    // The 5 ms added to the time shows as ".005", padded to three digits.
    EXPECT_EQ(formatLogStamp(when), "09:05:07.005 : ");
}
