// Bench control against the simulated kit: switch interlocks, mode and
// interface sequences, measurement start and stop, the cyclic display.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "RecordingHost.h"
#include "TempDir.h"
#include "measure/CyclicDisplay.h"
#include "recording/CsvWriter.h"
#include "sim/SimBridge.h"

using namespace voltaris;
using voltaris::recording::CsvWriter;
using voltaris::recording::inProgressPath;
using voltaris::recording::kRecordHeader;
using voltaris::recording::recordLine;
using namespace voltaris::sim;
using namespace std::chrono_literals;
using voltaris::test::RecordingHost;
using voltaris::test::TempDir;

namespace {

// Test fixture that wires an AppCore to a simulated kit through a SimBridge and records everything
// the core shows in a RecordingHost. The constructor waits for the USB connection and then
// discards the connect traffic and log, so each test sees only the frames and lines its own
// actions cause.
struct Kit {
    // Held as shared_ptr because the SimBridge gets a copy while the test keeps one to unplug the
    // kit and drain what it received.
    std::shared_ptr<SimKit> kit = std::make_shared<SimKit>(KitType::Qvkit6200);
    RecordingHost host;
    // Created in the constructor body, after the settings file is written, because AppCore reads
    // its settings from that path.
    std::unique_ptr<AppCore> core;
    std::filesystem::path settings;

    // With the default empty text the settings file exists but holds nothing.
    explicit Kit(const std::string& ini = "") {
        // Named after the running test so tests do not share a settings file; this only works
        // inside a test body, where current_test_info is set.
        settings = std::filesystem::temp_directory_path() /
                   ("voltaris-measure-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                    ".ini");
        // The temporary stream is flushed and closed at the end of the statement, before AppCore
        // opens the file.
        std::ofstream(settings) << ini;
        CoreOptions o;
        o.settingsPath = settings;
        // Shortens the settle delay after the port opens so each fixture connects quickly.
        o.timings.settleAfterOpen = 20ms;
        core = std::make_unique<AppCore>(host, std::make_unique<SimBridge>(kit), o);
        core->start();
        // EXPECT rather than ASSERT because a constructor cannot return early through ASSERT; a
        // failed connect still lets the test report its own failures.
        EXPECT_TRUE(host.pumpUntil(*core, [&] { return core->state().usbConnected; }));
        // Drains the frames sent while connecting so the first sent() in a test returns only what
        // that test caused.
        kit->takeReceived();
        host.log.clear();
    }
    // Shuts the core down before the settings file is removed; tests that already called shutdown
    // rely on a second call being harmless.
    ~Kit() {
        core->shutdown();
        std::filesystem::remove(settings);
    }
    MeasurementControl& m() { return core->measurement(); }
    AppState& state() { return core->state(); }
    // Copies only the texts so a test can compare the whole log with one vector literal.
    std::vector<std::string> logTexts() const {
        std::vector<std::string> out;
        for (const auto& l : host.log) out.push_back(l.text);
        return out;
    }
    // Identifiers the kit received since the last call.
    std::vector<std::uint8_t> sent() {
        // takeReceived drains the kit, so successive calls never report the same frame twice.
        std::vector<std::uint8_t> ids;
        for (const auto& r : kit->takeReceived()) ids.push_back(r.id);
        return ids;
    }
    // Writes the core's idea of the positions directly, without sending any frame, to set up a
    // case's starting state.
    void setSwitches(bool hrvC, bool hrvD, bool ltsC, bool ltsD, bool stsD) {
        state().hrvConnectClosed = hrvC;
        state().hrvDischargeClosed = hrvD;
        state().ltsConnectClosed = ltsC;
        state().ltsDischargeClosed = ltsD;
        state().stsDischargeClosed = stsD;
    }
};

// Short name used to build expected frame lists.
constexpr std::uint8_t SW = COMMAND_SET_SWITCHES;

}  // namespace

// Each case sets the five positions, clicks one switch and checks three things: the log lines in
// order, that every one is Blue, and that exactly one SET_SWITCHES frame goes out per log line.
TEST(Switches, ClosingOpensTheInterlockedSwitchesFirst) {
    struct Case {
        const char* name;
        std::array<bool, 5> before;  // HRV-C, HRV-D, LTS-C, LTS-D, STS-D
        BoardSwitch click;
        std::vector<std::string> log;
    };
    // All cases share one Kit, but setSwitches rewrites all five positions first, so no case
    // depends on the one before it.
    const std::vector<Case> cases = {
        {"HRV-Connect",
         {false, true, false, false, true},
         BoardSwitch::HrvConnect,
         {"HRV-Discharge switch opened", "STS-Discharge switch opened", "HRV-Connect switch closed"}},
        {"STS-Discharge",
         {true, false, true, false, false},
         BoardSwitch::StsDischarge,
         {"LTS-Connect switch opened", "HRV-Connect switch opened", "STS-Discharge switch closed"}},
        {"LTS-Connect",
         {false, false, false, true, false},
         BoardSwitch::LtsConnect,
         {"LTS-Discharge switch opened", "LTS-Connect switch closed"}},
        {"HRV-Discharge",
         {true, false, true, false, false},
         BoardSwitch::HrvDischarge,
         {"HRV-Connect switch opened", "HRV-Discharge switch closed"}},
        {"LTS-Discharge",
         {true, false, true, false, false},
         BoardSwitch::LtsDischarge,
         {"LTS-Connect switch opened", "LTS-Discharge switch closed"}},
        {"opening has no interlock",
         {true, false, true, false, false},
         BoardSwitch::HrvConnect,
         {"HRV-Connect switch opened"}},
    };
    // Application mode after connect, so switches can be toggled.
    Kit k;
    for (const auto& c : cases) {
        k.setSwitches(c.before[0], c.before[1], c.before[2], c.before[3], c.before[4]);
        // Clearing the log and draining the kit before the click leaves only the click's own
        // effects to compare.
        k.host.log.clear();
        k.sent();
        k.m().toggleSwitch(c.click);
        EXPECT_EQ(k.logTexts(), c.log) << c.name;
        for (const auto& l : k.host.log) EXPECT_EQ(l.colour, LogColour::Blue);
        // Example: the HRV-Connect case logs three lines, so three SET_SWITCHES frames are
        // expected.
        EXPECT_EQ(k.sent(), std::vector<std::uint8_t>(c.log.size(), SW)) << c.name;
    }
    // The last SET_SWITCHES carries the final positions (HRV-Connect open: bit 0).
    EXPECT_EQ(k.host.switchPictures[0], 0);
}

// The kit starts in application mode, so one toggleMode enters configure mode and a second one
// comes back.
TEST(Switches, LockedInConfigureModeAndModeSequences) {
    Kit k;
    k.m().toggleMode();  // to configure mode
    EXPECT_FALSE(k.state().applicationMode);
    EXPECT_FALSE(k.state().switchesUnlocked);
    EXPECT_TRUE(k.state().registerPollEnabled);
    EXPECT_EQ(k.host.modePicture, 120);
    EXPECT_EQ(k.logTexts().back(), "Switched to Configure Mode");
    // Five forced switches, then the mode.
    const auto ids = k.sent();
    // Five forced switch positions plus the mode frame give at least six frames.
    ASSERT_GE(ids.size(), 6u);
    EXPECT_EQ(ids.back(), COMMAND_SET_MODE);
    // Every frame but the last is SET_SWITCHES.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), SW), static_cast<long>(ids.size()) - 1);
    // Configure positions: every switch open but LTS-Discharge.
    EXPECT_FALSE(k.state().hrvConnectClosed || k.state().hrvDischargeClosed || k.state().ltsConnectClosed ||
                 k.state().stsDischargeClosed);
    EXPECT_TRUE(k.state().ltsDischargeClosed);
    EXPECT_EQ(switchBits(k.state()), 0x39);

    // Cleared so the refusal is the only message box to inspect.
    k.host.messages.clear();
    k.m().toggleSwitch(BoardSwitch::HrvConnect);
    ASSERT_EQ(k.host.messages.size(), 1u);
    EXPECT_EQ(k.host.messages[0].text, "Switch cannot be modified during Configure mode.");
    EXPECT_EQ(k.host.messages[0].caption, "Measurement not running");
    // A refused toggle sends nothing to the kit.
    EXPECT_TRUE(k.sent().empty());

    // Measuring is refused in configure mode and the button comes back up.
    k.host.measureButtonDown = true;
    k.m().measureStartClick(true);
    EXPECT_EQ(k.host.messages.back().text, "Measure is not available in Configure mode.");
    EXPECT_FALSE(k.host.measureButtonDown);
    EXPECT_FALSE(k.state().measuring);

    // Reset so the "---" checked below can only come from the mode change.
    k.host.cyclic = {};
    k.m().toggleMode();  // back to application mode
    EXPECT_TRUE(k.state().applicationMode);
    EXPECT_TRUE(k.state().switchesUnlocked);
    EXPECT_FALSE(k.state().registerPollEnabled);
    EXPECT_EQ(k.host.modePicture, 121);
    EXPECT_EQ(k.logTexts().back(), "Switched to Application Mode");
    EXPECT_EQ(switchBits(k.state()), 0x00);
    EXPECT_EQ(k.host.cyclic.luxMeterResult, "---");
    EXPECT_EQ(k.sent().back(), COMMAND_SET_MODE);
}

// The kit starts on I2C: the first toggle goes to SPI without a question, and going back to I2C
// asks first and adds an Init sequence when the answer is yes.
TEST(Interface, SpiNeedsNoQuestionI2cAsksThenInits) {
    Kit k;
    k.m().toggleInterface();
    EXPECT_FALSE(k.state().interfaceI2C);
    EXPECT_EQ(k.logTexts().back(), "Selected SPI configuration interface");
    EXPECT_EQ(k.host.interfacePicture, 131);
    // Only the mode frame; SPI needs no Init.
    auto received = k.kit->takeReceived();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].id, COMMAND_SET_MODE);
    EXPECT_EQ(received[0].payload[1], 1);  // SPI
    EXPECT_TRUE(k.host.questions.empty());

    // The question is asked and declined, so neither the state nor the kit changes.
    k.host.answer = false;  // No: nothing changes
    k.m().toggleInterface();
    EXPECT_FALSE(k.state().interfaceI2C);
    EXPECT_TRUE(k.kit->takeReceived().empty());

    k.host.answer = true;
    // Accepted: the mode frame is sent first, then the Init sequence.
    k.m().toggleInterface();
    EXPECT_TRUE(k.state().interfaceI2C);
    EXPECT_EQ(k.host.questions.back(),
              "Switching communication from SPI to I2C \nrequires performing an Init sequence. \n\nExecute Init ?");
    received = k.kit->takeReceived();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].id, COMMAND_SET_MODE);
    EXPECT_EQ(received[0].payload[1], 1);  // still SPI when sent
    EXPECT_EQ(received[1].id, COMMAND_INIT_SEQUENCE);
    EXPECT_EQ(k.host.interfacePicture, 130);
}

// Starts a measurement, lets samples stream, checks the cyclic display and the refusals while
// measuring, then stops it through the mode switch.
TEST(Measurement, StartStreamsStopsAndTheDisplayFollows) {
    // A minimum supply above what the simulated kit reports, so starting raises exactly one
    // warning.
    Kit k("[Parameters]\nMinSupplyVoltage=60000\n");
    k.host.measureButtonDown = true;
    k.m().measureStartClick(true);
    EXPECT_TRUE(k.state().measuring);
    EXPECT_TRUE(k.host.visualsShown);
    EXPECT_TRUE(k.host.sampleRateLocked);
    EXPECT_EQ(k.logTexts().back(), "Measurement started");
    EXPECT_EQ(k.host.log.back().colour, LogColour::Green);
    // The kit's supply word is below 60000: warned, started all the same.
    ASSERT_EQ(k.host.messages.size(), 1u);
    EXPECT_EQ(k.host.messages[0].caption, "Warning");
    const auto ids = k.sent();
    ASSERT_FALSE(ids.empty());
    // The status is read first, which is where the supply check comes from, and the ADC
    // configuration that starts streaming is sent last.
    EXPECT_EQ(ids.front(), COMMAND_GET_SYS_STATUS);
    EXPECT_EQ(ids.back(), COMMAND_SET_ADC_CONFIG);

    // Samples arrive; the cyclic display shows volts and the harvester status.
    ASSERT_TRUE(k.host.pumpUntil(*k.core, [&] { return k.core->sampleStore().count() > 1000; }));
    // timerCyclic returns what the cyclic display would show at this moment.
    const CyclicStatus shown = k.core->timerCyclic();
    ASSERT_TRUE(shown.voltages.has_value());
    // Assumes each voltage text has at least two characters.
    for (const auto& v : *shown.voltages) EXPECT_EQ(v.substr(v.size() - 2), " V");
    EXPECT_TRUE(shown.hrvLow.has_value());
    EXPECT_FALSE(shown.regStatus.has_value());  // no register polling while measuring

    k.m().toggleInterface();  // refused while measuring
    EXPECT_EQ(k.host.messages.back().text, "Please stop the actual measurement to toggle this switch.");

    // The mode switch asks first while measuring; answering no leaves both the measurement and the
    // mode as they were.
    k.host.answer = false;  // the mode switch asks first; Cancel keeps measuring
    k.m().toggleMode();
    EXPECT_TRUE(k.state().measuring);
    EXPECT_TRUE(k.state().applicationMode);

    k.host.answer = true;
    // Answering yes stops the measurement, releases the button and then changes the mode, so the
    // stop line comes before the mode line.
    k.m().toggleMode();
    EXPECT_FALSE(k.state().measuring);
    EXPECT_FALSE(k.host.measureButtonDown);
    EXPECT_FALSE(k.state().applicationMode);
    const auto log = k.logTexts();
    EXPECT_NE(std::find(log.begin(), log.end(), "Measurement stopped"), log.end());
    EXPECT_EQ(log.back(), "Switched to Configure Mode");
    // Count taken right after the stop; the sleep and the 30 ms pump let any frames still on the
    // way arrive.
    const std::uint32_t kept = k.core->sampleStore().count();
    std::this_thread::sleep_for(50ms);
    k.host.pumpUntil(
        *k.core, [] { return false; }, 30ms);
    // Permits a small bounded number of late samples rather than none, since frames already sent
    // may still be stored.
    EXPECT_LE(k.core->sampleStore().count(), kept + 25 * 5);  // streaming has stopped
}

// Unplugging while measuring must log the stop and its counters before the disconnect line, and
// leave the display and registers blank.
TEST(Measurement, UnplugStopsTheMeasurementBeforeTheDisconnect) {
    Kit k;
    k.host.measureButtonDown = true;
    k.m().measureStartClick(true);
    k.kit->setPlugged(false);
    // The disconnect is noticed through the core's event loop, so the test pumps until
    // usbConnected drops.
    ASSERT_TRUE(k.host.pumpUntil(*k.core, [&] { return !k.state().usbConnected; }));
    const auto log = k.logTexts();
    ASSERT_GE(log.size(), 4u);
    EXPECT_TRUE(log[log.size() - 4].starts_with("Bridge: ")) << log[log.size() - 4];  // what the stop tells
    EXPECT_EQ(log[log.size() - 3], "Measurement stopped");
    EXPECT_TRUE(log[log.size() - 2].starts_with("Link: ")) << log[log.size() - 2];  // the connection's counters
    EXPECT_EQ(log.back(), "USB disconnected");
    EXPECT_FALSE(k.state().measuring);
    EXPECT_FALSE(k.host.visualsShown);
    // Assumes regStatus holds a value after the disconnect; "---" marks a blank register field.
    EXPECT_EQ(k.host.cyclic.regStatus->at(0), "---");
}

// A box or question runs a nested event loop, in which the disconnect hand-off
// runs. The handler that opened it must not carry on as if nothing happened.
TEST(Measurement, UnplugWhileTheLowSupplyBoxIsOpenAbandonsTheStart) {
    // Forces the low-supply warning box, whose nested event loop the test uses to unplug the kit.
    Kit k("[Parameters]\nMinSupplyVoltage=60000\n");
    // Called by the host while a box is open: it unplugs and pumps until the disconnect has been
    // handled inside that nested loop.
    k.host.whileBoxOpen = [&] {
        k.kit->setPlugged(false);
        ASSERT_TRUE(k.host.pumpUntil(*k.core, [&] { return !k.state().usbConnected; }));
    };
    k.host.measureButtonDown = true;
    k.m().measureStartClick(true);
    // Cleared so no later box unplugs again.
    k.host.whileBoxOpen = nullptr;
    ASSERT_EQ(k.host.messages.size(), 1u);
    EXPECT_FALSE(k.state().measuring);
    // Both the core's own button state and the host's button must be up.
    EXPECT_FALSE(k.m().measureButtonDown());
    EXPECT_FALSE(k.host.measureButtonDown);
    EXPECT_FALSE(k.host.visualsShown);
    EXPECT_FALSE(k.host.sampleRateLocked);
    // count returns how many log lines have this text; zero proves the start was abandoned after
    // the box closed.
    EXPECT_EQ(k.host.count("Measurement started"), 0);

    // After a replug nothing pretends to be live.
    k.kit->setPlugged(true);
    ASSERT_TRUE(k.host.pumpUntil(*k.core, [&] { return k.state().usbConnected; }));
    EXPECT_FALSE(k.state().measuring);
    EXPECT_FALSE(k.core->timerCyclic().voltages.has_value());
}

// The disconnect during the mode question stops the measurement; after the answer the mode change
// must not stop it a second time.
TEST(Measurement, UnplugWhileTheModeQuestionIsOpenStopsOnlyOnce) {
    Kit k;
    k.host.measureButtonDown = true;
    k.m().measureStartClick(true);
    ASSERT_TRUE(k.state().measuring);
    k.host.whileBoxOpen = [&] {
        k.kit->setPlugged(false);
        ASSERT_TRUE(k.host.pumpUntil(*k.core, [&] { return !k.state().usbConnected; }));
    };
    // This call asks the question, which runs whileBoxOpen, which unplugs.
    k.m().toggleMode();
    k.host.whileBoxOpen = nullptr;
    ASSERT_EQ(k.host.questions.size(), 1u);
    EXPECT_EQ(k.host.count("Measurement stopped"), 1);
    EXPECT_FALSE(k.state().measuring);
    EXPECT_FALSE(k.m().measureButtonDown());
    EXPECT_FALSE(k.state().applicationMode);  // the user asked for configure mode
    EXPECT_EQ(k.host.modePicture, 120);
}

// Checks against the simulated electronics that closing HRV-Discharge pulls the harvester voltage
// down and closing HRV-Connect brings it back.
TEST(Measurement, HrvDischargeDrivesTheHarvesterVoltageDown) {
    Kit k;
    k.host.measureButtonDown = true;
    k.m().measureStartClick(true);
    // Converts the newest sample's VHRV channel from counts to volts.
    auto vhrv = [&] { return k.core->sampleStore().latest()[voltaris::VHRV] * kCountsToVolts; };
    // Waits for a charged harvester first, so the drop below 0.1 V means something.
    ASSERT_TRUE(k.host.pumpUntil(*k.core, [&] { return vhrv() > 0.5; }));
    k.host.log.clear();
    k.m().toggleSwitch(BoardSwitch::HrvDischarge);
    EXPECT_EQ(k.logTexts(), (std::vector<std::string>{"HRV-Connect switch opened", "HRV-Discharge switch closed"}));
    EXPECT_TRUE(k.host.pumpUntil(*k.core, [&] { return vhrv() < 0.1; }));
    // And back: closing HRV-Connect opens the discharge switch first.
    k.m().toggleSwitch(BoardSwitch::HrvConnect);
    EXPECT_TRUE(k.host.pumpUntil(*k.core, [&] { return vhrv() > 0.5; }));
}

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Measures until `atLeast` samples are stored, stops, and waits for the last
// frames; returns the stored samples as record lines.
std::string measureAndStop(Kit& k, std::uint32_t atLeast) {
    // Starts streaming and pumps until at least atLeast samples are stored.
    k.m().measureStartClick(true);
    EXPECT_TRUE(k.host.pumpUntil(*k.core, [&] { return k.core->sampleStore().count() >= atLeast; }));
    k.m().measureStartClick(false);
    // Starting at ~0u makes the first pass run; the loop ends once a 150 ms pump adds no sample,
    // so every late frame is stored before reading.
    for (std::uint32_t before = ~0u; before != k.core->sampleStore().count();) {
        before = k.core->sampleStore().count();
        k.host.pumpUntil(
            *k.core, [] { return false; }, 150ms);
    }
    std::string lines;
    // The second callback argument is not needed here.
    k.core->sampleStore().read([&](std::span<const Sample> samples, std::uint32_t) {
        // recordLine is the same formatting the CSV writer uses, so the result can be compared
        // with the file byte for byte.
        for (const Sample& s : samples) lines += recordLine(s);
    });
    return lines;
}

}  // namespace

// One recording spans two measurements: the file must hold the header and exactly the samples
// stored by both, in time order.
TEST(Recording, EveryStoredSampleAcrossMeasurementsIntoOneFile) {
    TempDir dir;
    Kit k;
    const auto file = dir.path() / "run.csv";
    // A missing folder is refused at once, with the reason logged as an ERROR line and no
    // recording left running.
    const auto refused = k.core->startRecording(dir.path() / "gone" / "run.csv");
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(k.host.log.back().text, "ERROR: " + *refused);
    EXPECT_FALSE(k.core->recording());

    // nullopt means the recording started.
    ASSERT_EQ(k.core->startRecording(file), std::nullopt);
    EXPECT_EQ(k.state().recordFileName, file.string());
    EXPECT_EQ(k.host.log.back().text, "Saving measurement data to file " + file.string() + " started");
    EXPECT_EQ(k.host.log.back().colour, LogColour::Fuchsia);
    // Two flush intervals give the writer time to write the header.
    std::this_thread::sleep_for(2 * CsvWriter::kFlushEvery);
    // While recording, data goes to the in-progress name; the final name is written only when the
    // recording stops.
    EXPECT_EQ(readFile(inProgressPath(file)), kRecordHeader);  // nothing measured yet

    // The sample store is read after each stop, so first and second together must equal everything
    // written.
    const std::string first = measureAndStop(k, 2000);
    const std::string second = measureAndStop(k, 1000);
    ASSERT_EQ(k.core->stopRecording(), std::nullopt);
    EXPECT_EQ(k.host.log.back().text, "Saving measurement data to file " + file.string() + " stopped");
    EXPECT_EQ(k.host.log.back().colour, LogColour::Fuchsia);
    EXPECT_TRUE(k.state().recordFileName.empty());
    EXPECT_FALSE(k.core->recording());

    const std::string text = readFile(file);
    // No line is lost, added or duplicated between the two measurements.
    EXPECT_EQ(text, std::string(kRecordHeader) + first + second);
    // The board's clock runs on between measurements.
    double last = -1e300;
    std::size_t lines = 0;
    for (std::size_t at = kRecordHeader.size(); at < text.size(); at = text.find('\n', at) + 1, ++lines) {
        const double t = std::stod(text.substr(at, text.find(',', at) - at));
        ASSERT_GT(t, last) << "line " << lines + 2;
        last = t;
    }
    // 2000 plus 1000 samples asked for at least.
    EXPECT_GE(lines, 3000u);
}

// Shutdown with a recording open must close it as stopRecording would: no in-progress file, and
// the final file holds every stored sample.
TEST(Recording, ShutdownFinishesAnOpenRecording) {
    TempDir dir;
    Kit k;
    const auto file = dir.path() / "run.csv";
    ASSERT_EQ(k.core->startRecording(file), std::nullopt);
    k.m().measureStartClick(true);
    ASSERT_TRUE(k.host.pumpUntil(*k.core, [&] { return k.core->sampleStore().count() >= 500; }));
    // Stops the measurement and the recording; the destructor's later shutdown runs on an already
    // stopped core.
    k.core->shutdown();
    EXPECT_FALSE(std::filesystem::exists(inProgressPath(file)));
    std::string stored;
    k.core->sampleStore().read([&](std::span<const Sample> samples, std::uint32_t) {
        for (const Sample& s : samples) stored += recordLine(s);
    });
    EXPECT_EQ(readFile(file), std::string(kRecordHeader) + stored);
}
