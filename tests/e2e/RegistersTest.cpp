// The register model against the simulated kit: the description loaded on
// connect, "Read all EEPROM registers", "Write all EEPROM registers" and
// "Compare with chip" with their guards, through the real threads.
#include <gtest/gtest.h>

#include <algorithm>

#include "Process.h"
#include "RecordingHost.h"
#include "TempDir.h"
#include "registers/Transfers.h"
#include "sim/SimBridge.h"

using namespace voltaris;
using namespace voltaris::sim;
using namespace std::chrono_literals;
using voltaris::test::Process;
using voltaris::test::RecordingHost;
using voltaris::test::TempDir;

namespace {

// A connected AppCore on a simulated kit for the register tests. `core` is declared last, so it is
// destroyed first and never outlives the `host` and `kit` it was built from.
struct Bench {
    std::shared_ptr<SimKit> kit;
    RecordingHost host;
    std::unique_ptr<AppCore> core;

    // The kit type defaults to the 6200. The constructor waits up to the pump's 5 s default for
    // the connection; a failed connect is reported without ending the constructor early.
    explicit Bench(KitType type = KitType::Qvkit6200) : kit(std::make_shared<SimKit>(type)) {
        CoreOptions o;
        o.settingsPath = "/nonexistent/settings.ini";
        o.timings.settleAfterOpen = 20ms;
        core = std::make_unique<AppCore>(host, std::make_unique<SimBridge>(kit), o);
        core->start();
        EXPECT_TRUE(host.pumpUntil(*core, [&] { return core->state().usbConnected; }));
    }
    // `shutdown` runs before any member is destroyed, so the core's threads stop while `host` and
    // the kit are still alive.
    ~Bench() { core->shutdown(); }
    RegisterTransfers& transfers() { return core->transfers(); }
    // Gives -1 for an address the tree has no register for, a value no register byte can hold.
    int value(int address) {
        const RegisterNode* n = findRegister(core->registers().tree, address);
        return n ? n->registerData()->value : -1;
    }
    // Request identifiers the kit received since the last call.
    std::vector<std::uint8_t> sent() {
        // `takeReceived` empties the kit's list, so each call sees only requests made since the
        // last one. Tests call `sent()` and drop the result to forget the requests made while
        // connecting.
        std::vector<std::uint8_t> ids;
        for (const auto& r : kit->takeReceived()) ids.push_back(r.id);
        return ids;
    }
    // Empties the received list as well, so a second check sees only later requests.
    bool sentAny(std::uint8_t id) {
        const auto ids = sent();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }
    // The bench starts in application mode, so one toggle leaves it. A second call would toggle
    // back, which the assertion would catch.
    void configureMode() {
        core->measurement().toggleMode();
        ASSERT_FALSE(core->state().applicationMode);
    }
};

}  // namespace

// Each kit type gets its own description on connect, with a register at 0x40 and no warning shown.
// Only the 6202 sets the host's variant-picture flag.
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
    // Drops the connect's requests so the counts at the end cover only the refused transfers.
    b.sent();
    EXPECT_FALSE(b.transfers().readAll());
    EXPECT_FALSE(b.transfers().writeAll());
    ASSERT_EQ(b.host.messages.size(), 2u);
    EXPECT_EQ(b.host.messages[0].text, kApplicationModeAccessText);
    // Nothing read yet: no register was ever set, and that guard comes first.
    EXPECT_TRUE(b.host.messages[1].text.starts_with("Write all EEPROM registers not possible: 15 EEPROM registers"))
        << b.host.messages[1].text;
    for (const auto& m : b.host.messages) EXPECT_EQ(m.caption, "Warning");
    // A clean tree in application mode meets the mode guard.
    const sim::RegisterFile defaults = sim::defaultRegisterFile(KitType::Qvkit6200);
    // Values are set for every address from 0x40 to 0x7F, so the never-set guard is passed. Only
    // the mode guard is left to refuse the second write.
    for (int a = 0x40; a <= 0x7F; ++a) setRegisterValue(b.core->registers().tree, a, defaults[a]);
    EXPECT_FALSE(b.transfers().writeAll());
    EXPECT_EQ(b.host.messages.back().text, kApplicationModeAccessText);
    // Neither refusal, nor the later one, got as far as sending a register frame.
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
    // Worked through: 0x37 is 55, and (55 + 1) × 0.073 = 4.088 V, the same figure `show` prints
    // for v_bat_max_hi.
    EXPECT_NEAR(b.core->registers().thresholdLevels[11], (0x37 + 1) * 0.073, 1e-9);

    // 0x36 stays below 0x40's 0x37, so the rule check lets the write through.
    setRegisterValue(b.core->registers().tree, 0x41, 0x36);  // v_bat_max_lo, still below v_bat_max_hi
    ASSERT_TRUE(b.transfers().writeAll());
    EXPECT_EQ(b.host.count("Write all EEPROM registers"), 1);
    // Clearing the tree's value first means the 0x36 seen after the read can only have come from
    // the chip.
    setRegisterValue(b.core->registers().tree, 0x41, 0x00);
    ASSERT_TRUE(b.transfers().readAll());
    EXPECT_EQ(b.value(0x41), 0x36);  // the chip holds what was written
    EXPECT_TRUE(b.host.messages.empty());
}

// Right after connecting the tree holds 0 for registers the chip was never
// read for; writing them would clear the chip's settings. Each register knows
// where its value came from, and the write waits until every one is known.
TEST(Registers, WriteAllRefusesWhileARegisterWasNeverSet) {
    Bench b;
    b.configureMode();
    b.sent();
    const auto source = [&b](int address) {
        return findRegister(b.core->registers().tree, address)->registerData()->source;
    };
    // Connecting loads the description but reads no values, so every register starts as NeverSet.
    EXPECT_EQ(source(0x40), ValueSource::NeverSet);
    EXPECT_FALSE(b.transfers().writeAll());
    ASSERT_EQ(b.host.messages.size(), 1u);
    EXPECT_EQ(b.host.messages[0].caption, "Warning");
    // All 15 registers are counted, but only ten are named before "and 5 more". The order follows
    // the description, not the addresses.
    EXPECT_EQ(b.host.messages[0].text,
              "Write all EEPROM registers not possible: 15 EEPROM registers were never set: reg_mppt_cfg [0x48], "
              "reg_v_hrv_min [0x49], reg_hrv_check [0x4D], reg_v_bat_max_hi [0x40], reg_v_bat_max_lo [0x41], "
              "reg_v_bat_min_hi_con [0x44], reg_v_bat_min_hi_dis [0x45], reg_v_bat_min_lo [0x46], "
              "reg_v_apl_max_hi [0x42], reg_v_apl_max_lo [0x43] and 5 more. Read all EEPROM registers first, or "
              "load a configuration file that lists them.");

    // A file sets what it lists, no more.
    TempDir dir;
    // The file lists only 0x41. That register becomes File-sourced, and the log names all 14
    // others in full with no cap.
    const auto file = dir.write("one.qv6200cfg", "[Global]\nHWType=0x55\n[Registers]\n0x41=0x36\n");
    ASSERT_EQ(b.core->loadConfiguration(file), ConfigLoad::Applied);
    EXPECT_EQ(source(0x41), ValueSource::File);
    EXPECT_EQ(b.host.count("The configuration file leaves out 14 EEPROM registers, which keep their values: "
                           "reg_mppt_cfg [0x48], reg_v_hrv_min [0x49], reg_hrv_check [0x4D], reg_v_bat_max_hi [0x40], "
                           "reg_v_bat_min_hi_con [0x44], reg_v_bat_min_hi_dis [0x45], reg_v_bat_min_lo [0x46], "
                           "reg_v_apl_max_hi [0x42], reg_v_apl_max_lo [0x43], reg_ldo_cfg [0x47], reg_stor_cfg "
                           "[0x4A], reg_options [0x4E], reg_lux_cfg [0x4B], reg_i2c_cfg [0x4C]"),
              1);
    // Still refused: 14 remain, so the message names ten and ends with "and 4 more".
    EXPECT_FALSE(b.transfers().writeAll());
    EXPECT_TRUE(b.host.messages.back().text.find("14 EEPROM registers were never set: reg_mppt_cfg [0x48], ") !=
                    std::string::npos &&
                b.host.messages.back().text.find("reg_ldo_cfg [0x47] and 4 more.") != std::string::npos)
        << b.host.messages.back().text;
    // The refusal comes before any frame, not even the status query that a write begins with.
    const auto ids = b.sent();
    for (std::uint8_t id : {COMMAND_GET_SYS_STATUS, COMMAND_SET_REGISTERS})
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0) << int(id);
    EXPECT_EQ(b.host.count("Write all EEPROM registers"), 0);

    // The read fills in the rest; an edit after it is the user's.
    ASSERT_TRUE(b.transfers().readAll());
    EXPECT_EQ(source(0x40), ValueSource::Chip);
    EXPECT_EQ(source(0x41), ValueSource::Chip);
    // Finds the first level-3 node that carries bit data, a field inside a register. Its dialog
    // answers 0, and the edit marks the parent register User-sourced.
    RegisterNode* bit = b.core->registers().tree.walk([](RegisterNode& n) { return n.level == 3 && n.bitData(); });
    ASSERT_NE(bit, nullptr);
    ASSERT_TRUE(b.core->editRegister(*bit, [](const ValueDialog&) { return std::optional<int>(0); }));
    EXPECT_EQ(bit->parent->registerData()->source, ValueSource::User);
    // Only the two refusals above were shown. The load, read and edit added no message.
    EXPECT_EQ(b.host.messages.size(), 2u);
}

namespace {

// The simulated kit behind a driver that refuses the register write's frame.
class RefusingBridge final : public UsbBridge {
public:
    // Every call is forwarded to a SimBridge on the same kit, except writes of the register frame.
    explicit RefusingBridge(std::shared_ptr<SimKit> kit) : inner_(std::move(kit)) {}
    FtStatus openEx(const std::string& d) override { return inner_.openEx(d); }
    FtStatus close() override { return inner_.close(); }
    bool isOpen() const override { return inner_.isOpen(); }
    FtStatus getDeviceInfo() override { return inner_.getDeviceInfo(); }
    FtStatus setBaudRate(std::uint32_t baud) override { return inner_.setBaudRate(baud); }
    FtStatus setLatencyTimer(std::uint8_t ms) override { return inner_.setLatencyTimer(ms); }
    FtStatus setFlowControl(std::uint16_t f, std::uint8_t on, std::uint8_t off) override {
        return inner_.setFlowControl(f, on, off);
    }
    FtStatus setUsbParameters(std::uint32_t in, std::uint32_t out) override { return inner_.setUsbParameters(in, out); }
    FtStatus setDataCharacteristics(std::uint8_t bits, std::uint8_t stop, std::uint8_t parity) override {
        return inner_.setDataCharacteristics(bits, stop, parity);
    }
    FtStatus setTimeouts(std::uint32_t r, std::uint32_t w) override { return inner_.setTimeouts(r, w); }
    FtStatus purge(std::uint32_t mask) override { return inner_.purge(mask); }
    FtStatus getQueueStatus(std::uint32_t& queued) override { return inner_.getQueueStatus(queued); }
    FtStatus read(std::uint8_t* buffer, std::uint32_t wanted, std::uint32_t& got) override {
        return inner_.read(buffer, wanted, got);
    }
    FtStatus write(const std::uint8_t* data, std::uint32_t count, std::uint32_t& written) override {
        // In this frame the command identifier sits at byte 4. The frame is refused with nothing
        // written, so it never reaches the kit.
        if (count > 4 && data[4] == COMMAND_SET_REGISTERS) {
            written = 0;
            return FT_IO_ERROR;
        }
        return inner_.write(data, count, written);
    }
    void setDataNotifier(std::function<void()> notify) override { inner_.setDataNotifier(std::move(notify)); }
    BridgeCounters counters() const override { return inner_.counters(); }
    std::optional<int> latencyTimerMs() const override { return inner_.latencyTimerMs(); }
    std::string lastErrorText() const override { return inner_.lastErrorText(); }
    std::string describe() const override { return inner_.describe(); }

private:
    SimBridge inner_;
};

}  // namespace

// A write the board cannot have received whole is a failure in red, never
// the green "Write all EEPROM registers".
TEST(Registers, AWriteThatCannotBeSentFailsInRed) {
    // The core is built here rather than with Bench, because each case needs a different bridge.
    struct Case {
        const char* what;
        bool refusingDriver;
        int extraRegisters;  // beyond the kit's 15
        ValueSource extraSource;
        const char* failure;
        bool framesSent;  // did the write get as far as the status commands
    };
    // The kit has 15 registers, so 240 extras make 255 and 241 make 256. The 256 case fails on its
    // size although its extras were never set, so the size check comes first.
    const Case cases[] = {
        {"255 registers fit", false, 240, ValueSource::User, nullptr, true},
        // No read can mend that, so it is said before that they were never set.
        {"256 registers do not", false, 241, ValueSource::NeverSet,
         "Write all EEPROM registers failed: the description has 256 registers, one write holds at most 255.", false},
        {"the driver refuses the frame", true, 0, ValueSource::User,
         "Write all EEPROM registers failed: the USB driver refused the registers' frame.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto kit = std::make_shared<SimKit>(KitType::Qvkit6200);
        RecordingHost host;
        CoreOptions o;
        o.settingsPath = "/nonexistent/settings.ini";
        o.timings.settleAfterOpen = 20ms;
        std::unique_ptr<UsbBridge> bridge;
        if (c.refusingDriver)
            bridge = std::make_unique<RefusingBridge>(kit);
        else
            bridge = std::make_unique<SimBridge>(kit);
        AppCore core(host, std::move(bridge), o);
        core.start();
        ASSERT_TRUE(host.pumpUntil(core, [&] { return core.state().usbConnected; }));
        // Leave application mode and read, so the kit's own 15 registers are Chip-sourced before
        // the extras are added.
        core.measurement().toggleMode();
        ASSERT_TRUE(core.transfers().readAll());
        RegisterTree& tree = core.registers().tree;
        RegisterNode& group = *tree.root()->children.front();
        for (int i = 0; i < c.extraRegisters; ++i) {
            MyRegisterData r;
            // Addresses wrap at 0x80 + 0x7F, so 240 extras cover 0x80–0xFF and then start again at
            // 0x80. Addresses repeat, and the test counts entries, not addresses.
            r.address = 0x80 + i % 0x80;
            r.name = "extra";
            r.eeprom = true;
            r.source = c.extraSource;
            tree.addChild(group, "extra", ImageRegister)->record = r;
        }
        // Drops the requests from connecting and reading, so `received` holds only the write's
        // requests.
        kit->takeReceived();
        const bool written = core.transfers().writeAll();
        EXPECT_EQ(written, c.failure == nullptr);
        // The green success line appears only for a write that succeeded.
        EXPECT_EQ(host.count("Write all EEPROM registers"), written ? 1 : 0);
        if (c.failure) {
            ASSERT_EQ(host.messages.size(), 1u);
            EXPECT_EQ(host.messages[0].text, c.failure);
            EXPECT_EQ(host.count(c.failure), 1);
            // A failure is both shown and logged, and its log line, the last one, is red.
            EXPECT_EQ(host.log.back().colour, LogColour::Red);
        }
        const auto received = kit->takeReceived();
        // Status queries are sent only by a write that got past its checks. None for the 256 case,
        // some for the refused frame.
        EXPECT_EQ(std::count_if(received.begin(), received.end(),
                                [](const auto& r) { return r.id == COMMAND_GET_SYS_STATUS; }) > 0,
                  c.framesSent);
        // The core here is a local variable, not a Bench, so it is shut down by hand before the
        // next case.
        core.shutdown();
    }
}

TEST(Registers, AFatalConfigurationIsNeverWritten) {
    Bench b;
    b.configureMode();
    ASSERT_TRUE(b.transfers().readAll());
    // With 0x41 at 0xFF and 0x40 at 0x37, the rule check reaches level 3, and no register frame
    // may be sent.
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
    // With the supply this low the board refuses the write. The message carries the board's reply
    // words as shown, and no success line is logged.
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
    // Right after a read the tree matches the chip, so the list of differences is empty, not
    // absent.
    const auto same = b.transfers().compareWithChip();
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->empty());
    EXPECT_EQ(b.host.count("Compare with chip: no difference"), 1);

    setRegisterValue(b.core->registers().tree, 0x41, 0x30);  // the chip keeps its 0x35
    const int level = b.core->state().ruleCheckLevel;
    const std::size_t lines = b.host.log.size();
    b.sent();
    // One entry is expected for 0x41, with the tree's 0x30 and the chip's 0x35. The tree keeps
    // 0x30, exactly one log line is added, and the rule level is unchanged.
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
    // Exactly one register read was sent, and no status command or other request.
    EXPECT_EQ(ids, std::vector<std::uint8_t>{COMMAND_GET_REGISTERS});
    EXPECT_TRUE(b.host.messages.empty());
}

TEST(Registers, CompareWithChipIsRefusedLikeTheRead) {
    Bench b;
    b.sent();
    // The first refusal comes from application mode. The second comes from an empty tree passed
    // in, which has no description to compare.
    EXPECT_FALSE(b.transfers().compareWithChip());  // application mode
    b.configureMode();
    EXPECT_FALSE(b.transfers().compareWithChip(RegisterTree{}));  // no description
    ASSERT_EQ(b.host.messages.size(), 2u);
    EXPECT_EQ(b.host.messages[0].text, kApplicationModeAccessText);
    EXPECT_EQ(b.host.messages[1].text, kNothingToCompareText);
    for (const auto& m : b.host.messages) EXPECT_EQ(m.caption, "Warning");
    EXPECT_FALSE(b.sentAny(COMMAND_GET_REGISTERS));
    // Unplugging is seen by the core's threads, so the test pumps until the state shows it
    // disconnected before trying a third time.
    b.kit->setPlugged(false);
    EXPECT_TRUE(b.host.pumpUntil(*b.core, [&] { return !b.core->state().usbConnected; }));
    EXPECT_FALSE(b.transfers().compareWithChip());
    EXPECT_EQ(b.host.messages.back().text, "Command GET REGISTERS failed !");
}

// A recording says which register values were read from the chip: `show`
// names each register from the kit's description and gives "not read" for
// the rest (never the tree's placeholder 0x00), and so for the thresholds
// computed from them; a rule check of placeholders is not run.
TEST(Registers, ARecordingTellsWhichRegistersWereReadFromTheChip) {
    TempDir dir;
    Bench b;
    // Starts and stops a recording at once, with no measuring; a nullopt result means success. It
    // then runs the CLI's `show` on the file and returns its standard output.
    const auto record = [&](const char* name) {
        const auto file = dir.path() / name;
        EXPECT_FALSE(b.core->startRecording(file));
        EXPECT_FALSE(b.core->stopRecording());
        Process show({VOLTARIS_CLI_PATH, "show", file.string()});
        EXPECT_EQ(show.wait(), 0) << show.err();
        return show.out();
    };
    // Made before any read, while every register is still NeverSet.
    const std::string unread = record("unread.h5");
    b.configureMode();
    ASSERT_TRUE(b.transfers().readAll());
    // After this edit 0x41 is User-sourced, so `show` reports it as "not read". Only Chip-sourced
    // values count as read.
    setRegisterValue(b.core->registers().tree, 0x41, 0x36);  // changed since the read
    const std::string read = record("read.h5");

    // Requiring a newline on both sides matches whole lines only, so a line is never found as the
    // start of a longer one.
    const auto has = [](const std::string& out, const std::string& line) {
        return out.find('\n' + line + '\n') != std::string::npos;
    };
    EXPECT_TRUE(has(unread, "  reg_v_bat_max_hi [0x40] = not read")) << unread;
    EXPECT_TRUE(has(unread, "  v_bat_max_hi = not known (from registers not read)")) << unread;
    EXPECT_TRUE(has(unread, "  v_cs_hi = 1.300 V")) << unread;  // fixed, from no register
    EXPECT_TRUE(has(unread, "rule_check_level: not run (registers not read from the chip)")) << unread;
    // The tree's placeholder zeros must not appear anywhere in the output of the unread recording.
    EXPECT_EQ(unread.find("0x00"), std::string::npos) << unread;
    EXPECT_EQ(unread.find("FATAL"), std::string::npos) << unread;

    EXPECT_TRUE(has(read, "  reg_v_bat_max_hi [0x40] = 0x37")) << read;
    EXPECT_TRUE(has(read, "  reg_v_bat_max_lo [0x41] = not read")) << read;
    // This is the 4.088 V worked out above from 0x37, the one threshold whose register was read.
    EXPECT_TRUE(has(read, "  v_bat_max_hi = 4.088 V")) << read;
    EXPECT_TRUE(has(read, "  v_bat_max_lo = not known (from registers not read)")) << read;
    EXPECT_TRUE(has(read, "rule_check_level: 0")) << read;
    EXPECT_NE(read.find(", names from '"), std::string::npos) << read;
}
