// Configuration files without a board: what a load accepts, applies and
// refuses, what a save writes and keeps, and how a failed save ends. The bench
// replay itself, with its interlocks, is tested against the simulated kit in
// tests/e2e/ConfigurationTest.cpp.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "NullBridge.h"
#include "RecordingHost.h"
#include "TempDir.h"
#include "base/Format.h"
#include "base/IniFile.h"
#include "config/Configuration.h"
#include "measure/ChartData.h"

using namespace voltaris;
using voltaris::test::RecordingHost;
using voltaris::test::TempDir;

namespace {

// Reads the whole file in binary mode, so a saved text is compared byte for byte with nothing
// altered on the way in.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Stands in for the Measure page: a load that must not replay anything shows here.
struct Toggles : BenchToggles {
    int calls = 0;
    void toggleMode() override { ++calls; }
    void toggleInterface() override { ++calls; }
    void toggleSwitch(BoardSwitch) override { ++calls; }
};

// A QVKIT6200 register model and everything else a load touches.
struct Loader {
    RegisterModel model;
    AppState state;
    Toggles toggles;
    RecordingHost host;
    // The kit type a load compares the file's HWType against. 0x55 matches the tree the
    // constructor builds, and a test may set another value to play a different kit or one that has
    // not answered yet.
    std::uint8_t hwType = 0x55;

    Loader() {
        // Builds the register tree for type 0x55 from the data folder. Any problem it reports
        // fails the running test through ADD_FAILURE instead of stopping it.
        rebuildRegisterTree(model, 0x55, VOLTARIS_DATA_DIR, [](const std::string& m) { ADD_FAILURE() << m; });
    }
    // Bundles references to this Loader's tree, kit type, state, toggles and host, so the target
    // must not outlive the Loader. The log callback appends each line to host.log in the order the
    // load writes them, which lets tests check the first and last lines.
    ConfigurationTarget target() {
        return {model.tree, hwType,
                state,      toggles,
                host,       [this](const std::string& text, LogColour colour) { host.log.push_back({text, colour}); }};
    }
    // Every text load uses the same file name, and that name reappears in the first log line,
    // "Loading configuration file [lab.qv6200cfg]".
    ConfigLoad load(const std::string& text) { return loadConfigurationText(text, "lab.qv6200cfg", target()); }
    // The found register is dereferenced at once, so callers ask only for addresses the kit's tree
    // holds.
    int value(int address) const { return findRegister(model.tree, address)->registerData()->value; }
    // Nothing of the bench or the charts changed.
    void expectBenchUntouched() {
        // Both charts must still equal initialSeriesActivity, the state the host starts with, so
        // any replay of [Graph] sections would show here.
        EXPECT_EQ(toggles.calls, 0);
        EXPECT_EQ(host.charts[0], initialSeriesActivity());
        EXPECT_EQ(host.charts[1], initialSeriesActivity());
    }
};

// Only the HWType key goes into [Global]. The rest is appended as given, so it must carry its own
// section headers.
std::string withHwType(const std::string& hwType, const std::string& rest) {
    return "[Global]\nHWType=" + hwType + "\n" + rest;
}

// Turns a channel array into the set of its true indices. For example, series 0 and 18 set gives
// {0, 18}, so a test can compare against a short literal.
std::set<std::size_t> shown(const ChartChannels& active) {
    std::set<std::size_t> out;
    for (std::size_t i = 0; i < active.size(); ++i)
        if (active[i]) out.insert(i);
    return out;
}

}  // namespace

TEST(ConfigurationLoad, HardwareTypeMustBeTheConnectedKits) {
    struct Case {
        std::uint8_t kit;
        const char* hwType;  // nullptr: no [Global] at all
        bool accepted;
    };
    // The forms show the type is compared on its text. A 0x or 0X prefix is needed and blanks
    // after it are ignored, but an extra leading zero or a missing prefix refuses. A kit of 0x00,
    // meaning no board has answered, accepts only a file that says 0x00.
    const Case cases[] = {
        {0x55, "0x55", true},   {0x55, "0X55", true},   {0x55, "0x 55", true},
        {0x55, "0x055", false}, {0x55, "55", false},    {0x55, "0x65", false},
        {0x65, "0x65", true},   {0x55, nullptr, false}, {0x00, "0x55", false},  // no board has answered yet
        {0x00, "0x00", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hwType ? c.hwType : "(none)");
        Loader l;
        l.hwType = c.kit;
        // An accepted load shows by 0x41 becoming 0x22, and a refused one by 0x41 staying at 0.
        const std::string rest = "[Registers]\n0x41=0x22\n[Options]\nCommMode=SPI\n";
        const ConfigLoad result = l.load(c.hwType ? withHwType(c.hwType, rest) : rest);
        // The Fuchsia loading line comes first in every case, refused ones included, so it is
        // written before the type is checked.
        ASSERT_FALSE(l.host.log.empty());
        EXPECT_EQ(l.host.log.front().text, "Loading configuration file [lab.qv6200cfg]");
        EXPECT_EQ(l.host.log.front().colour, LogColour::Fuchsia);
        if (c.accepted) {
            EXPECT_EQ(result, ConfigLoad::Applied);
            EXPECT_EQ(l.value(0x41), 0x22);
            EXPECT_TRUE(l.host.messages.empty());
        } else {
            // A refused file brings exactly one message box: the invalid-configuration text, the
            // application title as caption, and no icon.
            EXPECT_EQ(result, ConfigLoad::Refused);
            EXPECT_EQ(l.value(0x41), 0);
            l.expectBenchUntouched();
            ASSERT_EQ(l.host.messages.size(), 1u);
            EXPECT_EQ(l.host.messages[0].text, kInvalidConfigurationText);
            EXPECT_EQ(l.host.messages[0].caption, kApplicationTitle);
            EXPECT_EQ(l.host.messages[0].icon, MessageIcon::None);
        }
    }
}

// Two kinds of failure give two texts. A file that cannot be opened or read gives "cannot read
// '<path>': <reason>". A file that reads but is not a configuration gives the
// invalid-configuration text, with a reason appended when there is one.
TEST(ConfigurationLoad, AFileThatCannotBeReadOrIsOfAnotherKindIsRefused) {
    TempDir dir;
    const auto fifo = dir.path() / "fifo.qv6200cfg";
    // The FIFO never gets a writer, so this case ends only if the load refuses it by its kind.
    // ASSERT stops the test if mkfifo cannot make it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string invalid = kInvalidConfigurationText;
    const auto cannotRead = [](const std::filesystem::path& f, const char* why) {
        return "cannot read '" + f.string() + "': " + why;
    };
    // Section names match without regard to letter case, so [options] after [Options] counts as
    // the same section twice. The message names the second one as it is written.
    const auto twice = dir.write("twice.qv6200cfg",
                                 "[Global]\nHWType=0x55\n[Options]\nMainMode=ApplicationMode\n"
                                 "[Graph1]\n[options]\nMainMode=ConfigurationMode\n");
    const struct {
        std::filesystem::path file;
        std::string message;
    } cases[] = {
        {dir.path() / "missing.qv6200cfg", cannotRead(dir.path() / "missing.qv6200cfg", "No such file or directory")},
        {std::filesystem::path(VOLTARIS_DATA_DIR) / "QVKIT6200.ard", invalid},
        {dir.write("binary.qv6200cfg", std::string("\x00\xff[Global\n\x01=HWType", 18)), invalid},
        {dir.path(), cannotRead(dir.path(), "it is a folder")},
        {fifo, cannotRead(fifo, "it is a FIFO")},  // at once: no writer is waited for
        {twice, invalid + ": section [options] appears twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Loader l;
        // These cases go through loadConfiguration with a path, not the text form. Each one must
        // end in Refused with exactly one message and an untouched bench.
        EXPECT_EQ(loadConfiguration(c.file, l.target()), ConfigLoad::Refused);
        ASSERT_EQ(l.host.messages.size(), 1u);
        EXPECT_EQ(l.host.messages[0].text, c.message);
        l.expectBenchUntouched();
    }
}

// The key and the value may each be decimal, 0x-hex or $-hex in any letter case, and the section
// name [registers] matches in any case too. Values are cut to 8 bits and then to the register's
// own bits. For example, 31 written to 0x4A keeps only bits 1:0, which gives 0x03.
TEST(ConfigurationLoad, RegisterEntriesInEveryNumberForm) {
    struct Case {
        const char* entry;
        int address;
        int value;
    };
    const Case cases[] = {
        {"0x46=31", 0x46, 0x1F},    // decimal value
        {"0x4a=31", 0x4A, 0x03},    // lower-case key; this kit's 0x4A keeps bits 1:0 only
        {"$41=$2A", 0x41, 0x2A},    // Pascal-style hex
        {"66=0x1FF", 0x42, 0xFF},   // cut to 8 bits
        {"0X43=0Xab", 0x43, 0xAB},  // upper-case prefix
        {"0x41 = 7", 0x41, 0x07},   // blanks around the '='
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        Loader l;
        EXPECT_EQ(l.load(withHwType("0x55", std::string("[registers]\n") + c.entry + "\n")), ConfigLoad::Applied);
        EXPECT_EQ(l.value(c.address), c.value);
        EXPECT_TRUE(l.host.messages.empty());
    }
    // An address the kit does not have is passed over without a word.
    Loader l;
    // 4294967361 is 2^32 + 0x41. If that key were cut to 32 bits it would land on 0x41 and set it
    // to 7, so 0x41 keeping 0x22 shows the key is passed over as an address the kit does not have.
    EXPECT_EQ(l.load(withHwType("0x55", "[Registers]\n0x41=0x22\n0x10=5\n0x1234=6\n4294967361=7\n")),
              ConfigLoad::Applied);
    EXPECT_EQ(l.value(0x41), 0x22);
    EXPECT_TRUE(l.host.messages.empty());
}

// The whole file is checked first: one wrong entry anywhere refuses it all,
// so no register changes and nothing of the bench is replayed.
TEST(ConfigurationLoad, AWrongEntryRefusesTheWholeFile) {
    // Unlike a wrong kit type, which gives Refused, a wrong entry gives Stopped.
    struct Case {
        const char* registers;
        const char* options;
        const char* shown;  // part of the box's text
    };
    const Case cases[] = {
        {"0x42=abc", "", "[Registers] 0x42=abc"},
        {"0x42=", "", "[Registers] 0x42="},
        {"0x42=-1", "", "[Registers] 0x42=-1"},
        {"0x42=0x", "", "[Registers] 0x42=0x"},
        {"0x42=$", "", "[Registers] 0x42=$"},
        {"0x4G=1", "", "[Registers] 0x4G=1"},
        {"x42=1", "", "[Registers] x42=1"},
        {"0x42=1 2", "", "[Registers] 0x42=1 2"},
        {"0x42=99999999999999999999999", "", "[Registers] 0x42=99999999999999999999999"},
        // A misspelt mode once switched the chip into the other one.
        {"", "MainMode=ApplicatoinMode\n", "'ApplicatoinMode' is neither ApplicationMode nor ConfigurationMode"},
        {"", "mainmode=\n", "'' is neither"},
        {"", "CommMode=I2C2\n", "'I2C2' is neither I2C nor SPI"},
        {"", "COMMMODE=USB\n", "'USB' is neither I2C nor SPI"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        Loader l;
        const std::string file = withHwType("0x55", std::string("[Registers]\n0x41=0x22\n") + c.registers +
                                                        "\n0x43=0x33\n[Options]\nMainMode=ConfigurationMode\n" +
                                                        c.options + "Switch_HRVenable=True\n[Graph1]\nVHRV=True\n");
        // A bad register entry or option value ends the load with Stopped. The good entries on
        // both sides of it stay unapplied, which shows that checking the whole file comes before
        // applying any of it.
        EXPECT_EQ(l.load(file), ConfigLoad::Stopped);
        EXPECT_EQ(l.value(0x41), 0);  // before it: not applied either
        EXPECT_EQ(l.value(0x43), 0);
        l.expectBenchUntouched();
        ASSERT_EQ(l.host.messages.size(), 1u);
        // Only a part of the text is checked here, so the wording around the quoted entry may
        // change without breaking these cases.
        EXPECT_NE(l.host.messages[0].text.find(c.shown), std::string::npos) << l.host.messages[0].text;
    }
    Loader l;
    l.load(withHwType("0x55", "[Registers]\n0x4A=abc\n"));
    ASSERT_EQ(l.host.messages.size(), 1u);
    // The full text quotes the bad value and then the section and the entry as written, so the key
    // keeps the file's own spelling 0x4A.
    EXPECT_EQ(l.host.messages[0].text, "Invalid number 'abc' in [Registers] 0x4A=abc");
    // Both names in any letter case are fine.
    Loader fine;
    // Option names and their values are both matched without regard to letter case.
    EXPECT_EQ(fine.load(withHwType("0x55", "[Options]\nmainmode=configurationmode\ncommmode=spi\n")),
              ConfigLoad::Applied);
}

// Registers the file leaves out keep their values, the chip's when it was
// read; one line names them all.
TEST(ConfigurationLoad, RegistersLeftOutKeepTheirValuesAndAreNamed) {
    Loader l;
    // Every register from 0x40 to 0x4E starts at 1, marked as read from the chip, so the test can
    // tell apart values the file wrote from values that were kept.
    for (int a = 0x40; a <= 0x4E; ++a) setRegisterValue(l.model.tree, a, 0x01, ValueSource::Chip);
    std::string listed;
    // The file gives 0x02 to each of those registers except 0x47 and 0x4C.
    for (int a = 0x40; a <= 0x4E; ++a)
        if (a != 0x47 && a != 0x4C) listed += hexText(static_cast<std::uint32_t>(a), 2) + "=0x02\n";
    // A file that leaves registers out is still applied; the gaps are only reported in the log.
    ASSERT_EQ(l.load(withHwType("0x55", "[Registers]\n" + listed)), ConfigLoad::Applied);
    const auto source = [&l](int a) { return findRegister(l.model.tree, a)->registerData()->source; };
    EXPECT_EQ(l.value(0x40), 0x02);
    EXPECT_EQ(source(0x40), ValueSource::File);
    EXPECT_EQ(l.value(0x47), 0x01);  // reg_ldo_cfg: the LDOs stay as the chip had them
    EXPECT_EQ(source(0x47), ValueSource::Chip);
    // Two log lines: the loading line, then one line that gives the count and names each left-out
    // register with its address, in address order.
    ASSERT_EQ(l.host.log.size(), 2u);
    EXPECT_EQ(l.host.log[1].text,
              "The configuration file leaves out 2 EEPROM registers, which keep their values: reg_ldo_cfg [0x47], "
              "reg_i2c_cfg [0x4C]");
    EXPECT_EQ(l.host.log[1].colour, LogColour::Fuchsia);
    // A file that lists them all says nothing more.
    Loader all;
    all.load(withHwType("0x55", "[Registers]\n" + listed + "0x47=1\n0x4C=1\n"));
    // With 0x47 and 0x4C listed as well, only the loading line remains.
    EXPECT_EQ(all.host.log.size(), 1u);
}

// Only the word true, in any letter case, turns a channel on. "yes", unknown names and a
// Placeholder key are ignored. When no channel of a chart is on, that chart shows only the
// placeholder series. Series indices are not the order of the keys in the file: V_BAT_MIN_HI_DIS
// is series 19.
TEST(ConfigurationLoad, ChartsShowTheChannelsSetTrue) {
    struct Case {
        const char* section;  // "" : no such section
        std::set<std::size_t> series;
    };
    const Case cases[] = {
        {"", {kPlaceholderSeries}},
        {"VHRV=False\nV_CS_HI=False\n", {kPlaceholderSeries}},
        {"vhrv=true\nV_CS_HI=TRUE\nVSTS=yes\nPlaceholder=True\nBOGUS=True\n", {0, 18}},
        {"V_BAT_MIN_HI_DIS=True\nV_BAT_MIN_LO=True\nBAT_LOW=True\n", {9, 17, 19}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        Loader l;
        l.host.charts[0] = {};  // whatever was shown before goes
        const std::string graph1 = *c.section ? std::string("[Graph1]\n") + c.section : "";
        ASSERT_EQ(l.load(withHwType("0x55", graph1 + "[Graph2]\nVAPP=True\n")), ConfigLoad::Applied);
        EXPECT_EQ(shown(l.host.charts[0]), c.series);
        // Every case gives [Graph2] VAPP=True, so chart 2 shows series 7 each time, whatever
        // [Graph1] holds.
        EXPECT_EQ(shown(l.host.charts[1]), std::set<std::size_t>{7});
    }
}

namespace {

// Two groups whose registers are not in address order: the file follows the tree.
const char* const kTwoRegisterArd = R"([Global]
Chip=QV6200
RegisterGroupCount=2
RegisterGroupName1=Later
RegisterGroupName2=Earlier

[0x4A]
RegisterGroup=1
RegisterName=reg_b
RegisterAttributeEeprom=True

[0x4A Bit7:0]
FieldName=b
Writable=True

[0x40]
RegisterGroup=2
RegisterName=reg_a
RegisterAttributeEeprom=True

[0x40 Bit7:0]
FieldName=a
Writable=True
)";

// Holds a model read from the two-register description, with 0x4A set to 0x1F and 0x40 set to
// 0xA0, a default AppState, and both charts in their initial state.
struct Saver {
    RegisterModel model;
    AppState state;
    std::array<ChartChannels, 2> charts{initialSeriesActivity(), initialSeriesActivity()};

    Saver() {
        loadArdText(model, kTwoRegisterArd, [](const std::string& m) { ADD_FAILURE() << m; });
        setRegisterValue(model.tree, 0x4A, 0x1F);
        setRegisterValue(model.tree, 0x40, 0xA0);
    }
    // The kit type 0x55 passed here is what the save writes as HWType.
    ConfigurationSource source() const { return {model, 0x55, state, charts}; }
};

}  // namespace

// Sections come in a fixed order, each followed by two blank lines except the last. Registers are
// written in tree order, so 0x4A comes before 0x40. An application mode of false is written as
// ConfigurationMode, and an interface that is not I2C as SPI.
TEST(ConfigurationSave, WritesEveryEntryInItsOrder) {
    TempDir dir;
    Saver s;
    s.state.applicationMode = false;
    s.state.interfaceI2C = false;
    s.state.hrvConnectClosed = false;
    s.state.ltsDischargeClosed = true;
    s.charts[0] = {};
    // The series indices differ from the key order. Series 19 is written as V_BAT_MIN_HI_DIS, the
    // seventeenth key in [Graph1].
    s.charts[0][0] = s.charts[0][19] = true;
    // Chart 2 keeps its initial placeholder series and gains series 9. Only BAT_LOW is written as
    // True, so the placeholder never becomes a key.
    s.charts[1][9] = true;
    const auto file = dir.path() / "a.qv6200cfg";
    ASSERT_EQ(saveConfiguration(file, s.source()), std::nullopt);
    const std::string graphKeys[] = {"VHRV",
                                     "VSTS",
                                     "VLTS",
                                     "VSUP",
                                     "VAUX0",
                                     "VAUX1",
                                     "VAUX2",
                                     "VAPP",
                                     "HRV_LOW",
                                     "BAT_LOW",
                                     "V_BAT_MAX_HI",
                                     "V_BAT_MAX_LO",
                                     "V_APL_MAX_HI",
                                     "V_APL_MAX_LO",
                                     "V_ULP_LDO",
                                     "V_BAT_MIN_HI_CON",
                                     "V_BAT_MIN_HI_DIS",
                                     "V_BAT_MIN_LO",
                                     "V_CS_HI"};
    auto graph = [&](const std::set<std::string>& on) {
        std::string text;
        for (const auto& k : graphKeys) text += k + (on.count(k) ? "=True\n" : "=False\n");
        return text;
    };
    const std::string expected =
        "[Global]\nChip=QV6200\nHWType=0x55\n\n\n"
        "[Registers]\n0x4A=0x1F\n0x40=0xA0\n\n\n"
        "[Options]\nMainMode=ConfigurationMode\nCommMode=SPI\nSwitch_HRVenable=False\nSwitch_HRVdischarge=False\n"
        "Switch_LTSenable=True\nSwitch_LTSdischarge=True\nSwitch_STSdischarge=False\n\n\n"
        "[Graph1]\n" +
        graph({"VHRV", "V_BAT_MIN_HI_DIS"}) + "\n\n[Graph2]\n" + graph({"BAT_LOW"});
    EXPECT_EQ(readFile(file), expected);
    // Only the file is left: the text went through a file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Saving over a file replaces the sections a save writes: another chip's
// registers and old channel entries do not survive. Other tools' sections do.
TEST(ConfigurationSave, ReplacesItsOwnSectionsAndKeepsOthers) {
    TempDir dir;
    // The old file holds a comment line, a lower-case [global] with another chip, register 0x10
    // which this tree lacks, a [Custom] section, a stale channel key and an unknown switch option.
    const auto file = dir.write("a.qv6200cfg",
                                "; tuned by hand\n[global]\nchip=QV9999\nHWType=0x77\n"
                                "[Registers]\n0x10=0x99\n0x40=0x01\n[Custom]\nX=1\n"
                                "[Graph1]\nOLD_CHANNEL=True\n[Options]\nSwitch_Extra=True\n");
    Saver s;
    ASSERT_EQ(saveConfiguration(file, s.source()), std::nullopt);
    IniFile ini;
    ASSERT_TRUE(ini.load(file));
    // Of the sections the save writes, only its own keys are left: two in Global, the tree's two
    // registers, 19 channel keys and 7 options. The stale register, channel key and option are
    // gone.
    EXPECT_EQ(ini.keys("Global"), (std::vector<std::string>{"Chip", "HWType"}));
    EXPECT_EQ(ini.getString("Global", "Chip", ""), "QV6200");
    EXPECT_EQ(ini.keys("Registers"), (std::vector<std::string>{"0x4A", "0x40"}));  // tree order
    EXPECT_EQ(ini.getString("Registers", "0x40", ""), "0xA0");
    EXPECT_EQ(ini.keys("Graph1").size(), 19u);
    EXPECT_EQ(ini.keys("Options").size(), 7u);
    // A section the save does not write survives, and so does the comment line at the top.
    EXPECT_EQ(ini.getString("Custom", "X", ""), "1");
    EXPECT_NE(readFile(file).find("; tuned by hand"), std::string::npos);
    Loader l;
    // The saved file loads back as Applied and 0x40 reads 0xA0, so a save followed by a load is a
    // round trip.
    EXPECT_EQ(loadConfiguration(file, l.target()), ConfigLoad::Applied);
    EXPECT_EQ(l.value(0x40), 0xA0);
}

namespace {

// Runs `body` on a thread without the file-access override root has, so a
// read-only folder refuses it too; capset changes only the calling thread.
template <typename Body>
void withoutFileAccessOverride(Body&& body) {
    // The body runs on a new thread that is joined before the function returns, so capturing body
    // by reference is enough.
    std::thread([&] {
        // Capability version 3 uses two data structs, which is why caps has two entries. Pid 0
        // names the calling thread.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2] = {};
        if (::syscall(SYS_capget, &header, caps) == 0) {
            // Capabilities 0 to 31 live in caps[0]. Clearing both bits from the effective set
            // makes the kernel check file modes for this thread as it would for any other user. If
            // capget fails, the body runs without the change.
            caps[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
            ::syscall(SYS_capset, &header, caps);
        }
        body();
    }).join();
}

CoreOptions options() {
    CoreOptions o;
    // Settings are read from a path inside a folder that does not exist, so no settings file on
    // the machine running the tests can affect the core.
    o.settingsPath = "/nonexistent/settings.ini";
    return o;
}

}  // namespace

// Through AppCore, as the Save button: the log line only for a saved file.
TEST(ConfigurationSave, AFailedSaveNamesTheFileAndLeavesItAsItWas) {
    struct Case {
        const char* name;
        std::function<std::filesystem::path(const TempDir&)> target;
        const char* reason;
    };
    const std::string old = "[Custom]\nX=1\n";
    // Each target builds its failing path inside a fresh TempDir, so the cases do not affect one
    // another.
    const Case cases[] = {
        {"missing folder", [](const TempDir& d) { return d.path() / "gone" / "a.qv6200cfg"; },
         "No such file or directory"},
        {"a folder as the file",
         [](const TempDir& d) {
             std::filesystem::create_directory(d.path() / "a.qv6200cfg");
             return d.path() / "a.qv6200cfg";
         },
         "it is a folder"},
        {"read-only folder",
         [&old](const TempDir& d) {
             const auto file = d.write("a.qv6200cfg", old);
             // The file itself stays writable; only the folder denies new entries. The save is
             // still expected to fail with Permission denied.
             std::filesystem::permissions(d.path(),
                                          std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
             return file;
         },
         "Permission denied"},
        {"read-only file",
         [&old](const TempDir& d) {
             const auto file = d.write("a.qv6200cfg", old);
             // Here the folder is writable but the file is read-only, and the save must still fail
             // on the file's own mode.
             std::filesystem::permissions(file, std::filesystem::perms::owner_read);
             return file;
         },
         "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = c.target(dir);
        RecordingHost host;
        AppCore core(host, std::make_unique<voltaris::test::NullBridge>(), options());
        std::optional<std::string> error;
        // The save runs on the thread without the override. error is set through the reference
        // before the join returns.
        withoutFileAccessOverride([&] { error = core.saveConfiguration(file); });
        ASSERT_TRUE(error.has_value());
        // Built with append: GCC 12 at -O3 warns falsely (-Wrestrict) on "'" + string.
        std::string quoted(1, '\'');
        quoted.append(file.string()).push_back('\'');
        // The error quotes the full path in single quotes and carries the system's reason.
        EXPECT_NE(error->find(quoted), std::string::npos) << *error;
        EXPECT_NE(error->find(c.reason), std::string::npos) << *error;
        EXPECT_EQ(host.count("File " + file.string() + " saved"), 0);
        // Where the target is still a regular file, its old text must be unchanged.
        if (std::filesystem::is_regular_file(file)) {
            EXPECT_EQ(readFile(file), old);
        }
        // Write permission is given back first so the folder can be listed and the TempDir can
        // remove it. Then any entry other than the target counts as a leftover.
        std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(e.path().filename(), "a.qv6200cfg") << "left behind";
    }
    TempDir dir;
    RecordingHost host;
    AppCore core(host, std::make_unique<voltaris::test::NullBridge>(), options());
    const auto file = dir.path() / "a.qv6200cfg";
    EXPECT_EQ(core.saveConfiguration(file), std::nullopt);
    ASSERT_FALSE(host.log.empty());
    // Only a successful save adds the green "File <path> saved" line, and it is the last line
    // logged.
    EXPECT_EQ(host.log.back().text, "File " + file.string() + " saved");
    EXPECT_EQ(host.log.back().colour, LogColour::Green);
}
