// Configuration files against the simulated kit: the bench settings replayed
// through the Measure page's handlers, with their interlocks, and a save and
// load giving back what was saved.
#include <gtest/gtest.h>

#include <map>

#include "RecordingHost.h"
#include "TempDir.h"
#include "sim/SimBridge.h"

using namespace voltaris;
using namespace voltaris::sim;
using namespace std::chrono_literals;
using voltaris::test::RecordingHost;
using voltaris::test::TempDir;

namespace {

// A simulated kit behind a full AppCore, connected before any test step runs; the host records log
// lines, message boxes and chart selections.
struct Bench {
    std::shared_ptr<SimKit> kit = std::make_shared<SimKit>(KitType::Qvkit6200);
    RecordingHost host;
    std::unique_ptr<AppCore> core;

    Bench() {
        CoreOptions o;
        // A settings path that does not exist makes the core run on its defaults.
        o.settingsPath = "/nonexistent/settings.ini";
        // A short settle time after open keeps the connect wait brief.
        o.timings.settleAfterOpen = 20ms;
        core = std::make_unique<AppCore>(host, std::make_unique<SimBridge>(kit), o);
        core->start();
        EXPECT_TRUE(host.pumpUntil(*core, [&] { return core->state().usbConnected; }));
    }
    // Shutting the core down in the destructor stops its threads before the kit and host go away.
    ~Bench() { core->shutdown(); }

    MeasurementControl& page() { return core->measurement(); }
    // Collects address and value from the level-2 nodes, the only ones read here as carrying
    // register data.
    std::map<int, int> registers() const {
        std::map<int, int> values;
        core->registers().tree.walk([&values](const RegisterNode& n) {
            if (const auto* r = n.level == 2 ? n.registerData() : nullptr) values[r->address] = r->value;
            return false;
        });
        return values;
    }
    // The red lines logged since line `from`: the rule check's findings.
    std::vector<std::string> findingsSince(std::size_t from) const {
        std::vector<std::string> lines;
        for (std::size_t i = from; i < host.log.size(); ++i)
            if (host.log[i].colour == LogColour::Red) lines.push_back(host.log[i].text);
        return lines;
    }
};

// The bench state that a configuration file sets, compared as a whole so that one check covers
// mode, interface and all five switches.
struct BenchSettings {
    bool applicationMode;
    bool i2c;
    // HRV-Connect, LTS-Connect, HRV-Discharge, LTS-Discharge, STS-Discharge closed
    std::array<bool, 5> closed;
    bool operator==(const BenchSettings&) const = default;
};

// Lets failed comparisons print a BenchSettings in readable form.
std::ostream& operator<<(std::ostream& os, const BenchSettings& s) {
    os << (s.applicationMode ? "application" : "configure") << (s.i2c ? " I2C" : " SPI") << " closed:";
    for (bool c : s.closed) os << ' ' << c;
    return os;
}

BenchSettings settingsOf(AppCore& core) {
    const AppState& s = core.state();
    return {s.applicationMode,
            s.interfaceI2C,
            {s.hrvConnectClosed, s.ltsConnectClosed, s.hrvDischargeClosed, s.ltsDischargeClosed, s.stsDischargeClosed}};
}

// Builds a configuration file text with the HWType header the kit accepts. The [Registers] lines
// are given by the caller, and [Options] comes last.
std::string configuration(const std::string& options, const std::string& registers = "") {
    return "[Global]\nHWType=0x55\n[Registers]\n" + registers + "[Options]\n" + options;
}

}  // namespace

TEST(Configuration, SaveThenLoadGivesBackTheBench) {
    TempDir dir;
    const auto file = dir.path() / "bench.qv6200cfg";
    Bench b;
    // Registers are read in configure mode, so the mode is toggled before readAll.
    b.page().toggleMode();
    ASSERT_TRUE(b.core->transfers().readAll());
    setRegisterValue(b.core->registers().tree, 0x41, 0xFF);  // v_bat_max_lo above v_bat_max_hi
    setRegisterValue(b.core->registers().tree, 0x47, 0x12);
    const std::size_t checkFrom = b.host.log.size();
    // Setting 0x41 to 0xFF makes the rule check report level 3, with red findings logged.
    ASSERT_EQ(b.core->transfers().runRuleCheck(), 3);
    const auto findings = b.findingsSince(checkFrom);
    ASSERT_FALSE(findings.empty());

    b.page().toggleMode();                             // application mode
    b.page().toggleInterface();                        // SPI
    b.page().toggleSwitch(BoardSwitch::StsDischarge);  // closes, opening both connect switches
    b.page().toggleSwitch(BoardSwitch::LtsDischarge);  // closes too
    b.host.charts[0] = {};
    b.host.charts[0][0] = b.host.charts[0][18] = true;  // VHRV, v_cs_hi
    b.host.charts[1] = {};
    b.host.charts[1][7] = b.host.charts[1][19] = true;  // VAPP, v_bat_min_hi_dis
    const auto savedRegisters = b.registers();
    const BenchSettings savedSettings = settingsOf(*b.core);
    const auto savedCharts = b.host.charts;
    // An empty optional means the save succeeded.
    ASSERT_EQ(b.core->saveConfiguration(file), std::nullopt);
    EXPECT_EQ(b.host.count("File " + file.string() + " saved"), 1);

    // Everything elsewhere: the chip's values, configure mode, I2C, start-up charts.
    b.page().toggleInterface();
    b.page().toggleMode();
    ASSERT_TRUE(b.core->transfers().readAll());
    b.host.charts = {initialSeriesActivity(), initialSeriesActivity()};
    ASSERT_NE(b.registers(), savedRegisters);
    ASSERT_NE(settingsOf(*b.core), savedSettings);

    const std::size_t loadFrom = b.host.log.size();
    EXPECT_EQ(b.core->loadConfiguration(file), ConfigLoad::Applied);
    EXPECT_EQ(b.registers(), savedRegisters);
    EXPECT_EQ(settingsOf(*b.core), savedSettings);
    EXPECT_TRUE(b.core->state().switchesUnlocked);  // application mode
    EXPECT_EQ(b.host.charts, savedCharts);
    // The load reruns the rule check, and it logs the same findings as before the save.
    EXPECT_EQ(b.findingsSince(loadFrom), findings);
    EXPECT_EQ(b.core->state().ruleCheckLevel, 3);
    // No message box is shown for an applied load.
    EXPECT_TRUE(b.host.messages.empty());
}

// Each entry goes through its handler in file order: a mode entry puts the
// switches into that mode's positions, whatever came before it.
TEST(Configuration, OptionsReplayInFileOrderThroughTheHandlers) {
    struct Case {
        const char* options;
        BenchSettings expected;
        const char* logged;
    };
    const Case cases[] = {
        {"Switch_HRVdischarge=True\nSwitch_STSdischarge=True\nMainMode=ConfigurationMode\n",
         {false, true, {false, false, false, true, false}},
         "Switched to Configure Mode"},
        {"mainmode=configurationmode\ncommmode=spi\nswitch_ltsdischarge=false\nswitch_stsdischarge=TRUE\n",
         {false, false, {false, false, false, false, true}},
         "Selected SPI configuration interface"},
        // Already in application mode: its positions are set again; closing
        // HRV-Discharge then opens HRV-Connect.
        {"MainMode=ApplicationMode\nSwitch_HRVenable=True\nSwitch_HRVdischarge=True\nCommMode=I2C\n",
         {true, true, {false, true, true, false, false}},
         "Switched to Application Mode"},
    };
    // A new bench and file per case keep one case's switches and log out of the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        Bench b;
        TempDir dir;
        const auto file = dir.write("lab.qv6200cfg", configuration(c.options));
        // In case one, the closing MainMode entry puts back the configure-mode positions over the
        // switches set before it. In case two, lower-case keys and values are accepted.
        EXPECT_EQ(b.core->loadConfiguration(file), ConfigLoad::Applied);
        EXPECT_EQ(settingsOf(*b.core), c.expected);
        // Switches are unlocked exactly when the loaded mode is application mode.
        EXPECT_EQ(b.core->state().switchesUnlocked, c.expected.applicationMode);
        EXPECT_EQ(b.host.count(c.logged), 1);
        EXPECT_TRUE(b.host.messages.empty());
    }
}

TEST(Configuration, RuleCheckFollowsEveryLoadButAStoppedOne) {
    const char* kBatMax = "FATAL : v_bat_max_hi shall be strictly higher than v_bat_max_lo.";
    struct Case {
        std::string file;
        ConfigLoad result;
        // The rule check's level is preset to this value before each load, so an unchanged level
        // shows that no check ran.
        int level;  // 9: the rule check did not run
    };
    const Case cases[] = {
        {"[Global]\nHWType=0x65\n[Registers]\n0x41=0x36\n", ConfigLoad::Refused, 3},  // the tree as it was
        {configuration("", "0x41=0x36\n0x40=zz\n"), ConfigLoad::Stopped, 9},
        {configuration("", "0x41=0x36\n"), ConfigLoad::Applied, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Bench b;
        b.page().toggleMode();
        ASSERT_TRUE(b.core->transfers().readAll());
        // This value puts the v_bat_max finding into the tree before the load, so each case shows
        // whether the check ran on it.
        setRegisterValue(b.core->registers().tree, 0x41, 0xFF);
        b.core->state().ruleCheckLevel = 9;
        TempDir dir;
        EXPECT_EQ(b.core->loadConfiguration(dir.write("a.qv6200cfg", c.file)), c.result);
        EXPECT_EQ(b.core->state().ruleCheckLevel, c.level);
        EXPECT_EQ(b.host.count(kBatMax), c.level == 3 ? 1 : 0);
        // A refused or stopped load shows exactly one message box; an applied one shows none.
        EXPECT_EQ(b.host.messages.size(), c.result == ConfigLoad::Applied ? 0u : 1u);
    }
}
