// The register model against the simulated kit: the description loaded on
// connect, "Read all EEPROM registers", "Write all EEPROM registers" and
// "Compare with chip" with their guards, through the real threads.
#include <gtest/gtest.h>

#include <algorithm>

#include "RecordingHost.h"
#include "registers/Transfers.h"
#include "sim/SimBridge.h"

using namespace voltaris;
using namespace voltaris::sim;
using namespace std::chrono_literals;
using voltaris::test::RecordingHost;

namespace {

struct Bench {
    std::shared_ptr<SimKit> kit;
    RecordingHost host;
    std::unique_ptr<AppCore> core;

    explicit Bench(KitType type = KitType::Qvkit6200) : kit(std::make_shared<SimKit>(type)) {
        CoreOptions o;
        o.settingsPath = "/nonexistent/settings.ini";
        o.timings.settleAfterOpen = 20ms;
        core = std::make_unique<AppCore>(host, std::make_unique<SimBridge>(kit), o);
        core->start();
        EXPECT_TRUE(host.pumpUntil(*core, [&] { return core->state().usbConnected; }));
    }
    ~Bench() { core->shutdown(); }
    RegisterTransfers& transfers() { return core->transfers(); }
    int value(int address) {
        const RegisterNode* n = findRegister(core->registers().tree, address);
        return n ? n->registerData()->value : -1;
    }
    // Request identifiers the kit received since the last call.
    std::vector<std::uint8_t> sent() {
        std::vector<std::uint8_t> ids;
        for (const auto& r : kit->takeReceived()) ids.push_back(r.id);
        return ids;
    }
    bool sentAny(std::uint8_t id) {
        const auto ids = sent();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }
    void configureMode() {
        core->measurement().toggleMode();
        ASSERT_FALSE(core->state().applicationMode);
    }
};

}  // namespace

TEST(Registers, ConnectLoadsTheConnectedKitsDescription) {
    struct Case {
        KitType kit;
        bool variantPicture;
    };
    for (const Case c : {Case{KitType::Qvkit6200, false}, Case{KitType::Qvkit6202, true}}) {
        Bench b(c.kit);
        ASSERT_NE(b.core->registers().tree.root(), nullptr);
        EXPECT_NE(b.core->registers().chipName, "UNDEFINED");
        EXPECT_NE(findRegister(b.core->registers().tree, 0x40), nullptr);
        EXPECT_EQ(b.host.kitVariant6202, c.variantPicture);
        EXPECT_TRUE(b.host.messages.empty());
    }
}

TEST(Registers, ApplicationModeRefusesBothTransfersBeforeSendingAnything) {
    Bench b;
    b.sent();
    EXPECT_FALSE(b.transfers().readAll());
    EXPECT_FALSE(b.transfers().writeAll());
    ASSERT_EQ(b.host.messages.size(), 2u);
    EXPECT_EQ(b.host.messages[0].text, kApplicationModeAccessText);
    // Nothing read yet: every value is 0, which is FATAL, and that guard comes first.
    EXPECT_EQ(b.host.messages[1].text, kFatalAccessText);
    for (const auto& m : b.host.messages) EXPECT_EQ(m.caption, "Warning");
    // A clean tree in application mode meets the mode guard.
    const sim::RegisterFile defaults = sim::defaultRegisterFile(KitType::Qvkit6200);
    for (int a = 0x40; a <= 0x7F; ++a) setRegisterValue(b.core->registers().tree, a, defaults[a]);
    EXPECT_FALSE(b.transfers().writeAll());
    EXPECT_EQ(b.host.messages.back().text, kApplicationModeAccessText);
    const auto ids = b.sent();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), COMMAND_GET_REGISTERS), 0);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), COMMAND_SET_REGISTERS), 0);
}

TEST(Registers, ACleanConfigurationIsWrittenAndReadBack) {
    Bench b;
    b.configureMode();
    ASSERT_TRUE(b.transfers().readAll());
    EXPECT_EQ(b.value(0x40), 0x37);  // the kit's power-up value
    EXPECT_EQ(b.core->state().ruleCheckLevel, 0);
    EXPECT_EQ(b.host.count("Read all EEPROM registers"), 1);
    EXPECT_NEAR(b.core->registers().thresholdLevels[11], (0x37 + 1) * 0.073, 1e-9);

    setRegisterValue(b.core->registers().tree, 0x41, 0x36);  // v_bat_max_lo, still below v_bat_max_hi
    ASSERT_TRUE(b.transfers().writeAll());
    EXPECT_EQ(b.host.count("Write all EEPROM registers"), 1);
    setRegisterValue(b.core->registers().tree, 0x41, 0x00);
    ASSERT_TRUE(b.transfers().readAll());
    EXPECT_EQ(b.value(0x41), 0x36);  // the chip holds what was written
    EXPECT_TRUE(b.host.messages.empty());
}

TEST(Registers, AFatalConfigurationIsNeverWritten) {
    Bench b;
    b.configureMode();
    ASSERT_TRUE(b.transfers().readAll());
    setRegisterValue(b.core->registers().tree, 0x41, 0xFF);  // v_bat_max_lo above v_bat_max_hi
    b.sent();
    EXPECT_FALSE(b.transfers().writeAll());
    EXPECT_EQ(b.core->state().ruleCheckLevel, 3);
    ASSERT_EQ(b.host.messages.size(), 1u);
    EXPECT_EQ(b.host.messages[0].text, kFatalAccessText);
    EXPECT_EQ(b.host.count("FATAL : v_bat_max_hi shall be strictly higher than v_bat_max_lo."), 1);
    EXPECT_FALSE(b.sentAny(COMMAND_SET_REGISTERS));
}

TEST(Registers, AWriteTheBoardCannotDoShowsItsErrorWords) {
    Bench b;
    b.configureMode();
    ASSERT_TRUE(b.transfers().readAll());
    b.kit->setSupplyVolts(2.0);  // too little for EEPROM programming
    EXPECT_FALSE(b.transfers().writeAll());
    ASSERT_EQ(b.host.messages.size(), 1u);
    EXPECT_EQ(b.host.messages[0].text, "Write all EEPROM registers failed (1, 0x0010, 0x0000)");
    EXPECT_EQ(b.host.count("Write all EEPROM registers"), 0);
}

TEST(Registers, CompareWithChipReadsWithoutApplying) {
    Bench b;
    b.configureMode();
    ASSERT_TRUE(b.transfers().readAll());
    const auto same = b.transfers().compareWithChip();
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->empty());
    EXPECT_EQ(b.host.count("Compare with chip: no difference"), 1);

    setRegisterValue(b.core->registers().tree, 0x41, 0x30);  // the chip keeps its 0x35
    const int level = b.core->state().ruleCheckLevel;
    const std::size_t lines = b.host.log.size();
    b.sent();
    const auto differ = b.transfers().compareWithChip();
    ASSERT_TRUE(differ);
    ASSERT_EQ(differ->size(), 1u);
    EXPECT_EQ((*differ)[0].reg.node, findRegister(b.core->registers().tree, 0x41));
    EXPECT_EQ((*differ)[0].reg.tree, 0x30);
    EXPECT_EQ((*differ)[0].reg.chip, 0x35);
    EXPECT_EQ(b.value(0x41), 0x30);           // nothing applied
    ASSERT_EQ(b.host.log.size(), lines + 1);  // no read line, no rule check
    EXPECT_EQ(b.host.log.back().text, "Compare with chip: 1 register differs");
    EXPECT_EQ(b.core->state().ruleCheckLevel, level);
    const auto ids = b.sent();
    EXPECT_EQ(ids, std::vector<std::uint8_t>{COMMAND_GET_REGISTERS});
    EXPECT_TRUE(b.host.messages.empty());
}

TEST(Registers, CompareWithChipIsRefusedLikeTheRead) {
    Bench b;
    b.sent();
    EXPECT_FALSE(b.transfers().compareWithChip());  // application mode
    b.configureMode();
    EXPECT_FALSE(b.transfers().compareWithChip(RegisterTree{}));  // no description
    ASSERT_EQ(b.host.messages.size(), 2u);
    EXPECT_EQ(b.host.messages[0].text, kApplicationModeAccessText);
    EXPECT_EQ(b.host.messages[1].text, kNothingToCompareText);
    for (const auto& m : b.host.messages) EXPECT_EQ(m.caption, "Warning");
    EXPECT_FALSE(b.sentAny(COMMAND_GET_REGISTERS));
    b.kit->setPlugged(false);
    EXPECT_TRUE(b.host.pumpUntil(*b.core, [&] { return !b.core->state().usbConnected; }));
    EXPECT_FALSE(b.transfers().compareWithChip());
    EXPECT_EQ(b.host.messages.back().text, "Command GET REGISTERS failed !");
}
