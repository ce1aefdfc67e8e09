// The device link end to end: AppCore with its real threads against the
// simulated kit, the test thread playing the user-interface thread.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "FakeBridge.h"
#include "RecordingHost.h"
#include "sim/SimBridge.h"

using namespace voltaris;
using namespace voltaris::sim;
using namespace std::chrono_literals;
using voltaris::test::RecordingHost;

namespace {

const std::string kNotAnswering = "ERROR: USB connected but board not answering.";

struct Bench {
    std::shared_ptr<SimKit> kit;
    SimBridge* bridge = nullptr;
    RecordingHost host;
    std::unique_ptr<AppCore> core;
    std::filesystem::path settingsPath;

    explicit Bench(KitType type = KitType::Qvkit6200, const std::string& settings = "",
                   std::chrono::milliseconds settle = 20ms) {
        kit = std::make_shared<SimKit>(type);
        auto b = std::make_unique<SimBridge>(kit);
        bridge = b.get();
        settingsPath =
            std::filesystem::temp_directory_path() /
            ("voltaris-e2e-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".ini");
        std::ofstream(settingsPath) << settings;
        CoreOptions options;
        options.settingsPath = settingsPath;
        options.timings.settleAfterOpen = settle;
        core = std::make_unique<AppCore>(host, std::move(b), options);
    }
    ~Bench() {
        core->shutdown();
        std::filesystem::remove(settingsPath);
    }
    bool connected() const { return core->state().usbConnected; }
    bool waitConnected() {
        return host.pumpUntil(*core, [&] { return connected(); });
    }
};

}  // namespace

TEST(Connection, StartsFindsTheKitAndIdentifiesIt) {
    Bench b;
    b.core->start();
    ASSERT_TRUE(b.waitConnected());
    ASSERT_GE(b.host.log.size(), 2u);
    EXPECT_EQ(b.host.log[0].text, "QV6200 Voltaris started");
    EXPECT_EQ(b.host.log[0].colour, LogColour::Fuchsia);
    EXPECT_EQ(b.host.log.back().text, "USB connected");
    // Just before, what the link runs on; this bridge cannot tell its latency timer.
    EXPECT_EQ(b.host.log[b.host.log.size() - 2].text, "USB bridge: sim QVKIT6200, latency timer not readable");
    EXPECT_EQ(b.host.connectionChanges, std::vector<bool>{true});
    EXPECT_TRUE(b.host.messages.empty());
    const auto received = b.kit->takeReceived();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received[0], (ReceivedFrame{COMMAND_GET_FEATURES, {0xC8, 0x00}}));
    EXPECT_EQ(b.core->device().snapshot().features.hw_type, kHwTypeQvkit6200);
    EXPECT_FALSE(b.core->state().registerPollEnabled);  // application mode
}

TEST(Connection, UnplugDisconnectsAndReplugConnectsAgain) {
    Bench b(KitType::Qvkit6202);
    b.core->start();
    ASSERT_TRUE(b.waitConnected());
    EXPECT_EQ(b.core->device().snapshot().features.hw_type, kHwTypeQvkit6202);

    b.kit->setPlugged(false);
    ASSERT_TRUE(b.host.pumpUntil(*b.core, [&] { return !b.connected(); }));
    EXPECT_EQ(b.host.log.back().text, "USB disconnected");
    EXPECT_EQ(b.host.log.back().colour, LogColour::Fuchsia);
    EXPECT_EQ(b.core->device().snapshot().features.hw_type, 0);
    for (std::uint8_t id : {COMMAND_GET_HRV_STATUS, COMMAND_ADC_MAIN_DATA_SINGLE, COMMAND_GET_REGISTERS})
        EXPECT_EQ(b.core->commandStatus().get(id), CommandStatus::Aborted) << int(id);
    // A waiting sender fails while unplugged.
    EXPECT_EQ(b.core->commands().getSysStatus(), 1);

    b.kit->setPlugged(true);
    ASSERT_TRUE(b.waitConnected());
    EXPECT_EQ(b.host.count("USB connected"), 2);
    EXPECT_EQ(b.host.connectionChanges, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(b.core->commands().getSysStatus(), 0);
}

// Noise and damaged answers are counted for the connection they arrive on,
// told in the log when it ends, and forgotten when the next one starts.
TEST(Connection, LinkCountersBelongToOneConnection) {
    Bench b;
    b.core->start();
    ASSERT_TRUE(b.waitConnected());
    b.kit->injectOutput(std::vector<std::uint8_t>{0x13, 0x22, 0x44, 0x00});
    b.kit->setCorruptEvery(1);
    EXPECT_EQ(b.core->commands().getSysStatus(), 1);  // its answer fails a check
    b.kit->setCorruptEvery(0);
    EXPECT_EQ(b.core->commands().getSysStatus(), 0);
    ASSERT_TRUE(b.host.pumpUntil(*b.core, [&] {
        const LinkCounters c = b.core->linkCounters();
        return c.framesDropped() >= 1 && c.bytesSkipped >= 4;
    }));

    b.kit->setPlugged(false);
    ASSERT_TRUE(b.host.pumpUntil(*b.core, [&] { return !b.connected(); }));
    const LinkCounters last = b.core->linkCounters();
    EXPECT_GE(last.framesReceived, 2u);  // the features and a status answer at least
    ASSERT_GE(b.host.log.size(), 3u);
    EXPECT_EQ(b.host.log[b.host.log.size() - 3].text,
              "Link: " + std::to_string(last.framesReceived) + " frames received, " +
                  std::to_string(last.framesDropped()) + " frames dropped (header " +
                  std::to_string(last.droppedHeader) + ", payload " + std::to_string(last.droppedPayload) +
                  ", end byte " + std::to_string(last.droppedEndByte) + ", length " +
                  std::to_string(last.droppedLength) + "), " + std::to_string(last.bytesSkipped) + " bytes skipped");
    EXPECT_EQ(b.host.log[b.host.log.size() - 3].colour, LogColour::Fuchsia);
    // And what the bridge lost below the frames: here nothing.
    EXPECT_EQ(b.host.log[b.host.log.size() - 2].text,
              "Bridge: 0 chip overruns, 0 bytes over the queue, 0 read timeouts");
    EXPECT_EQ(b.host.log.back().text, "USB disconnected");

    b.kit->setPlugged(true);
    ASSERT_TRUE(b.waitConnected());
    const LinkCounters fresh = b.core->linkCounters();
    EXPECT_GE(fresh.framesReceived, 1u);  // the features answer of this connection
    EXPECT_EQ(fresh.framesDropped(), 0u);
    EXPECT_EQ(fresh.bytesSkipped, 0u);
}

TEST(Connection, SilentBoardGivesTheErrorLineAgainAndAgain) {
    Bench b;
    b.kit->setMute(true);
    b.core->start();
    ASSERT_TRUE(b.host.pumpUntil(*b.core, [&] { return b.host.count(kNotAnswering) >= 3; }));
    EXPECT_FALSE(b.connected());
    EXPECT_EQ(b.host.count("USB connected"), 0);
    // It comes to life: the next identify succeeds.
    b.kit->setMute(false);
    ASSERT_TRUE(b.waitConnected());
}

TEST(Connection, LateAnswersFailTheirOwnWaitButLandInTheNext) {
    // An answer later than the 100 ms wait fails that identify; it then marks
    // the next identify's wait, so the board connects one round later.
    struct Case {
        std::chrono::milliseconds delay;
        bool errorLine;
    };
    for (const Case c : {Case{30ms, false}, Case{150ms, true}}) {
        Bench b;
        b.kit->setAnswerDelay(c.delay);
        b.core->start();
        ASSERT_TRUE(b.waitConnected()) << c.delay.count();
        EXPECT_EQ(b.host.count(kNotAnswering) > 0, c.errorLine) << c.delay.count();
    }
}

TEST(Connection, OlderFirmwareWarnsThenConnects) {
    struct Case {
        std::uint8_t firmware;
        bool warned;
    };
    for (const Case c : {Case{104, true}, Case{105, false}}) {
        Bench b(KitType::Qvkit6200, "[Firmware]\n0x01=105\n");
        b.kit->setFirmwareVersion(c.firmware);
        b.core->start();
        ASSERT_TRUE(b.waitConnected());
        ASSERT_EQ(b.host.messages.size(), c.warned ? 1u : 0u) << int(c.firmware);
        if (c.warned) {
            EXPECT_EQ(b.host.messages[0].caption, "QVKIT6200 Firmware");
            EXPECT_EQ(b.host.messages[0].icon, MessageIcon::Warning);
            EXPECT_EQ(b.host.messages[0].text.rfind("Newer ZOR Base Board Firmware available.", 0), 0u);
        }
    }
}

TEST(Connection, SurvivesCorruptedAndFragmentedBytes) {
    Bench b;
    b.kit->setMaxChunk(3);
    b.kit->setCorruptEvery(2);
    const std::vector<std::uint8_t> noise = {0x22, 0x44, 0x66, 0x88, 0x01, 0xFF, 0x03, 0x00, 0x22, 0x22, 0x13};
    b.kit->injectOutput(noise);
    b.core->start();
    ASSERT_TRUE(b.waitConnected());
    // Every second answer is damaged: of several requests some fail, none crash,
    // and the ones that pass carry the right data.
    int ok = 0;
    for (int i = 0; i < 6; ++i) ok += b.core->commands().getMode() == 0 ? 1 : 0;
    EXPECT_GT(ok, 0);
    EXPECT_LT(ok, 6);
    EXPECT_EQ(b.core->device().snapshot().mode.mode, 3);
}

TEST(Connection, ShutdownSendsTheStopCommandLast) {
    Bench b;
    b.core->start();
    ASSERT_TRUE(b.waitConnected());
    b.kit->takeReceived();
    b.core->shutdown();
    const auto received = b.kit->takeReceived();
    ASSERT_FALSE(received.empty());
    // Stop sampling: val 0, word2 1, rate code of "3.125 ksps".
    EXPECT_EQ(received.back(), (ReceivedFrame{COMMAND_SET_ADC_CONFIG, {0x00, 0x00, 0x01, 0x00, 0x06}}));
    EXPECT_FALSE(b.bridge->isOpen());
}

TEST(Connection, ClosingDuringTheSettleAfterAnOpenEndsCleanly) {
    // The stop wakes the connection manager from its settle; it then pauses the
    // receive thread while the user-interface thread is joining that thread.
    Bench b(KitType::Qvkit6200, "", 500ms);
    b.core->start();
    ASSERT_TRUE(b.host.pumpUntil(*b.core, [&] { return b.bridge->isOpen(); }));
    b.core->shutdown();
    EXPECT_FALSE(b.bridge->isOpen());
    EXPECT_FALSE(b.connected());
}

TEST(Connection, ShutdownWithoutAnyDeviceEndsCleanly) {
    Bench b;
    b.kit->setPlugged(false);
    b.core->start();
    b.host.pumpUntil(
        *b.core, [] { return false; }, 50ms);
    b.core->shutdown();
    EXPECT_EQ(b.host.log.size(), 1u);
    EXPECT_TRUE(b.core->isShutDown());
}

TEST(Connection, KitThatCannotBeOpenedIsReportedOnce) {
    RecordingHost host;
    auto fake = std::make_unique<voltaris::test::FakeBridge>();
    fake->openRefusal = "cannot open /dev/ttyUSB0: Permission denied. Add your user to the dialout group.";
    CoreOptions options;
    options.settingsPath = "/nonexistent/settings.ini";
    AppCore core(host, std::move(fake), options);
    core.start();
    host.pumpUntil(
        core, [] { return false; }, 200ms);  // many silent retries
    core.shutdown();
    EXPECT_EQ(host.count("cannot open /dev/ttyUSB0: Permission denied. Add your user to the dialout group."), 1);
    EXPECT_EQ(host.log.size(), 2u);
}
