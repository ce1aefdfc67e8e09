// Long runs and faults through the real threads: the simulated kit on a
// manual clock runs as fast as the host takes its bytes, so minutes of
// measurement take seconds and every figure is exact.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "RecordingHost.h"
#include "Sanitizers.h"
#include "TempDir.h"
#include "recording/CsvWriter.h"
#include "recording/Reader.h"
#include "registers/Transfers.h"
#include "sim/SimBridge.h"

using namespace voltaris;
using voltaris::recording::CsvWriter;
using voltaris::recording::kRecordHeader;
using voltaris::recording::recordLine;
using namespace voltaris::sim;
using namespace std::chrono_literals;
using voltaris::test::RecordingHost;
using voltaris::test::TempDir;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;  // its quarantine holds freed memory on purpose
#else
constexpr bool kAddressSanitizer = false;
#endif
// Ten to fifteen times slower under the sanitizers: the recorded hour runs
// ten minutes there, the same paths with a spike at the same share of the run.
constexpr int kRecordedSeconds = voltaris::test::kSanitized ? 600 : 3600;

struct Bench {
    std::shared_ptr<SimKit> kit;
    RecordingHost host;
    std::unique_ptr<AppCore> core;

    explicit Bench(SimClock clock = SimClock{}, const LinkNoise& noise = {})
        : kit(std::make_shared<SimKit>(KitType::Qvkit6200, clock)) {
        kit->setNoise(noise);  // before the first byte, so the tally covers the whole connection
        CoreOptions o;
        o.settingsPath = "/nonexistent/settings.ini";
        o.timings.settleAfterOpen = 20ms;
        core = std::make_unique<AppCore>(host, std::make_unique<SimBridge>(kit), o);
        core->start();
        EXPECT_TRUE(connect());
    }
    ~Bench() { core->shutdown(); }

    bool connect() {
        return host.pumpUntil(*core, [&] { return core->state().usbConnected; });
    }
    bool disconnect() {
        return host.pumpUntil(*core, [&] { return !core->state().usbConnected; });
    }
    void startMeasuring12k5() {
        core->state().sampleRateIndex = 0;  // 12.5 ksps
        core->measurement().measureStartClick(true);
        ASSERT_TRUE(core->state().measuring);
    }
    void stopMeasuring() { core->measurement().measureStartClick(false); }
    // Moves the kit's clock on and plays the window until the host has taken
    // every byte the kit produced.
    bool run(std::chrono::microseconds d) {
        kit->advance(d);
        return host.pumpUntil(*core, [&] { return kit->available() == 0; });
    }
};

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t threadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Samples in the store in strictly rising time, as far apart as its thinning says.
void expectStoreInOrder(SampleStore& store) {
    store.read([](std::span<const Sample> samples, std::uint32_t keepEvery) {
        ASSERT_FALSE(samples.empty());
        const double step = 0.08 * keepEvery;
        std::size_t bad = 0;
        for (std::size_t i = 1; i < samples.size(); ++i)
            if (samples[i].timeMs <= samples[i - 1].timeMs) ++bad;
        EXPECT_EQ(bad, 0u) << "samples out of order";
        EXPECT_NEAR(samples.back().timeMs - samples[samples.size() - 2].timeMs, step, 1e-6);
    });
}

}  // namespace

// Bit flips, lost and doubled bytes, stray bytes with partial preambles and
// one-byte reads at 12.5 ksps: each damaged frame is dropped and counted once,
// and every frame the kit sent intact arrives, its samples in order.
TEST(Soak, NoisyLinkKeepsEveryIntactFrame) {
    const LinkNoise noise{.damagedFrames = 0.05, .strayBytes = 0.05, .oneByteReads = 0.2, .seed = 7};
    Bench b(SimClock::manual(), noise);
    b.startMeasuring12k5();
    constexpr int kSteps = 200;  // 20 s of measurement
    for (int i = 0; i < kSteps; ++i) ASSERT_TRUE(b.run(100ms)) << "step " << i;
    b.stopMeasuring();
    ASSERT_TRUE(b.host.pumpUntil(*b.core, [&] {
        const LinkTally t = b.kit->tally();
        const LinkCounters c = b.core->linkCounters();
        return b.kit->idle() && b.kit->available() == 0 && c.framesReceived + c.framesDropped() == t.framesSent;
    })) << b.kit->tally().framesSent;

    const LinkTally sent = b.kit->tally();
    const LinkCounters got = b.core->linkCounters();
    EXPECT_EQ(got.framesReceived, sent.framesIntact());
    EXPECT_EQ(got.framesDropped(), sent.framesDamaged);
    EXPECT_GE(sent.framesDamaged, 300u);  // about 5 % of 10,000
    EXPECT_GE(got.bytesSkipped, sent.strayBytes);
    // Only measurement frames are damaged: each intact one is 25 samples.
    constexpr std::uint64_t kFramesStreamed = 20'000 / 2;  // one every 2 ms
    EXPECT_EQ(b.core->sampleStore().count(), (kFramesStreamed - sent.framesDamaged) * 25);
    expectStoreInOrder(b.core->sampleStore());
    std::printf(
        "[ figures  ] %llu frames sent, %llu damaged, %llu stray bytes; received %llu, dropped %llu "
        "(header %llu, payload %llu, end byte %llu, length %llu), %llu bytes skipped\n",
        static_cast<unsigned long long>(sent.framesSent), static_cast<unsigned long long>(sent.framesDamaged),
        static_cast<unsigned long long>(sent.strayBytes), static_cast<unsigned long long>(got.framesReceived),
        static_cast<unsigned long long>(got.framesDropped()), static_cast<unsigned long long>(got.droppedHeader),
        static_cast<unsigned long long>(got.droppedPayload), static_cast<unsigned long long>(got.droppedEndByte),
        static_cast<unsigned long long>(got.droppedLength), static_cast<unsigned long long>(got.bytesSkipped));
}

// 1000 s at 12.5 ksps with recording on: two compactions of the store, the
// samples in order throughout, memory flat once the store has been full, and
// the file holding every sample the kit sent, without a gap.
TEST(Soak, RecordingAcrossTwoCompactions) {
    TempDir dir;
    const auto file = dir.path() / "soak.csv";
    Bench b(SimClock::manual());
    ASSERT_FALSE(b.core->startRecording(file));
    b.startMeasuring12k5();
    SampleStore& store = b.core->sampleStore();
    const std::size_t atStart = residentBytes();
    std::size_t whenFull = 0;
    int seconds = 0;
    // Until the second compaction, then on for a while behind it.
    for (int after = 0; after < 20; after += store.keepEvery() == 100 ? 1 : 0, ++seconds) {
        ASSERT_LT(seconds, 1200);
        ASSERT_TRUE(b.run(1s)) << "second " << seconds;
        if (whenFull == 0 && store.keepEvery() == 10) whenFull = residentBytes();
        if (seconds % 100 == 0) {
            ASSERT_FALSE(b.core->recordingFailure());
        }
    }
    b.stopMeasuring();
    ASSERT_TRUE(b.host.pumpUntil(*b.core, [&] { return b.kit->idle() && b.kit->available() == 0; }));
    const std::size_t atEnd = residentBytes();
    expectStoreInOrder(store);
    double lastStored = 0;
    store.read([&](std::span<const Sample> s, std::uint32_t) { lastStored = s.back().timeMs; });
    ASSERT_FALSE(b.core->stopRecording());

    std::printf(
        "[ figures  ] %d s at 12.5 ksps: %llu samples sent, %u kept in the store (1 in %u); resident "
        "%.1f MB at start, %.1f MB when the store was full, %.1f MB at the end\n",
        seconds, static_cast<unsigned long long>(seconds) * 12'500, store.count(), store.keepEvery(),
        static_cast<double>(atStart) / 1e6, static_cast<double>(whenFull) / 1e6, static_cast<double>(atEnd) / 1e6);
    if (!kAddressSanitizer) {
        EXPECT_LT(atEnd, whenFull + (16u << 20));
    }

    // Every line 0.08 ms after the one before, also once the store keeps one
    // sample in ten or a hundred: every sample the kit sent, nothing twice.
    std::ifstream in(file, std::ios::binary);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line + "\n", kRecordHeader);
    std::uint64_t lines = 0;
    double previous = -1;
    while (std::getline(in, line)) {
        ASSERT_FALSE(line.empty() || line.back() != '\r') << "line " << lines;
        const double t = std::stod(line.substr(0, line.find(',')));
        if (previous >= 0) {
            ASSERT_NEAR(t - previous, 0.08, 1e-6) << "after " << previous << " ms, line " << lines;
        }
        previous = t;
        ++lines;
    }
    EXPECT_EQ(lines, b.kit->tally().samplesSent);
    EXPECT_GE(previous, lastStored);
    std::printf("[ figures  ] %llu lines recorded\n", static_cast<unsigned long long>(lines));
}

// One hour at 12.5 ksps into an HDF5 recording: the file holds every sample
// the kit sent, and a one-sample spike at 50 minutes is found
// by the statistics of the whole file and of a second around it, and is in
// the whole-file view.
TEST(Soak, AnHourLongRecordingKeepsEverySample) {
    TempDir dir;
    const auto h5 = dir.path() / "hour.h5";
    Bench b(SimClock::manual());
    constexpr std::uint64_t kSpikeAt = kRecordedSeconds * 5ull / 6 * 12'500 + 1234;  // sample number, at 50 of 60 min
    constexpr std::uint16_t kSpike = 64000;                                          // VHRV, 9.7656 V
    b.kit->injectSpike(kSpikeAt, 0, kSpike);
    b.core->state().sampleRateIndex = 0;  // chosen before the recording starts, so no rate change is marked
    ASSERT_FALSE(b.core->startRecording(h5));
    b.startMeasuring12k5();
    for (int second = 1; second <= kRecordedSeconds; ++second) {
        ASSERT_TRUE(b.run(1s)) << "second " << second;
        if (second % 100 == 0) {
            ASSERT_FALSE(b.core->recordingFailure());
        }
    }
    b.stopMeasuring();
    ASSERT_TRUE(b.host.pumpUntil(*b.core, [&] { return b.kit->idle() && b.kit->available() == 0; }));
    ASSERT_FALSE(b.core->stopRecording());

    std::string error;
    const auto reader = recording::Reader::open(h5, error);
    ASSERT_TRUE(reader) << error;
    const LinkTally sent = b.kit->tally();
    EXPECT_EQ(sent.framesDamaged, 0u);
    EXPECT_EQ(reader->sampleCount(), sent.samplesSent);
    EXPECT_GE(reader->durationS(), kRecordedSeconds - 0.1);
    EXPECT_TRUE(reader->marks().empty()) << reader->marks().size() << " marks, the first of kind "
                                         << static_cast<int>(reader->marks().front().kind);

    const double at = static_cast<double>(kSpikeAt) / 12'500;
    const auto whole = reader->stats(0, 1e9);
    const auto second = reader->stats(at - 0.5, at + 0.5);
    ASSERT_TRUE(whole && second);
    EXPECT_EQ(whole->samples, sent.samplesSent);
    EXPECT_EQ(whole->channels[voltaris::VHRV].max, kSpike * kCountsToVolts);
    EXPECT_EQ(second->channels[voltaris::VHRV].max, kSpike * kCountsToVolts);
    EXPECT_LT(reader->stats(0, at - 1)->channels[voltaris::VHRV].max, 5.0);
    const int vhrv[] = {voltaris::VHRV};
    const auto view = reader->view(0, 1e9, vhrv, 1000);
    ASSERT_TRUE(view);
    EXPECT_EQ(*std::max_element(view->max[0].begin(), view->max[0].end()), kSpike * kCountsToVolts);
}

// Unplugged in the middle of register reads, waiting senders and
// measurements, 200 times: every wait ends, every reconnect rebuilds the
// tree, the log tells each event, and no thread is left behind.
TEST(Soak, ReplugDuringReadsWaitsAndMeasurements) {
    Bench b;
    b.host.pumpUntil(
        *b.core, [] { return false; }, 50ms);
    const std::size_t threadsBefore = threadCount();
    const int treesBefore = b.host.treeShown;
    constexpr int kCycles = 200;
    int readsDone = 0, waitsFailed = 0, measurementsStopped = 0;
    for (int i = 0; i < kCycles; ++i) {
        const auto delay = std::chrono::milliseconds(i * 7 % 23);
        switch (i % 3) {
            case 0: {  // a register read
                if (b.core->state().applicationMode) b.core->measurement().toggleMode();
                std::jthread unplug([&] {
                    std::this_thread::sleep_for(delay);
                    b.kit->setPlugged(false);
                });
                readsDone += b.core->transfers().readAll() ? 1 : 0;
                break;
            }
            case 1: {  // a waiting sender
                std::jthread unplug([&] {
                    std::this_thread::sleep_for(delay);
                    b.kit->setPlugged(false);
                });
                int n = 0;
                while (b.core->commands().getSysStatus() == 0) ASSERT_LT(++n, 100) << "cycle " << i;
                ++waitsFailed;
                break;
            }
            default: {  // a measurement
                if (!b.core->state().applicationMode) b.core->measurement().toggleMode();
                b.startMeasuring12k5();
                ASSERT_TRUE(b.host.pumpUntil(*b.core, [&] { return b.core->sampleStore().count() > 0; }));
                std::this_thread::sleep_for(delay);
                b.kit->setPlugged(false);
                break;
            }
        }
        ASSERT_TRUE(b.disconnect()) << "cycle " << i;
        if (i % 3 == 2) measurementsStopped += b.core->state().measuring ? 0 : 1;
        b.kit->setPlugged(true);
        ASSERT_TRUE(b.connect()) << "cycle " << i;
    }
    EXPECT_EQ(waitsFailed, (kCycles + 1) / 3);
    EXPECT_EQ(measurementsStopped, kCycles / 3);
    EXPECT_EQ(b.host.count("USB disconnected"), kCycles);
    EXPECT_EQ(b.host.count("USB connected"), kCycles + 1);
    EXPECT_EQ(b.host.treeShown - treesBefore, kCycles);
    b.host.pumpUntil(
        *b.core, [] { return false; }, 50ms);
    EXPECT_EQ(threadCount(), threadsBefore);
    // Still a working link.
    EXPECT_EQ(b.core->commands().getSysStatus(), 0);
    std::printf("[ figures  ] %d replug cycles; %d of %d reads finished before the unplug\n", kCycles, readsDone,
                (kCycles + 2) / 3);
}

// A board that answers late, never, or with half its payload, for every
// command: waiting senders fail and say so, the others do not wait, nothing
// blocks, and once the board behaves again every command works.
TEST(Faults, LateMissingAndShortAnswersForEveryCommand) {
    Bench b;
    Commands& c = b.core->commands();
    struct Command {
        const char* name;
        std::function<int()> send;
        int waitMs;  // 0: sends without waiting
    };
    const std::vector<Command> commands = {
        {"GET_FEATURES", [&] { return c.getFeatures(); }, kWaitGetFeaturesMs},
        {"GET_SYS_STATUS", [&] { return c.getSysStatus(); }, kWaitGetSysStatusMs},
        {"GET_MODE", [&] { return c.getMode(); }, kWaitGetModeMs},
        {"GET_ADC_CONFIG", [&] { return c.getAdcConfig(); }, kWaitGetAdcConfigMs},
        {"GET_HRV_STATUS", [&] { return c.getHrvStatus(); }, kWaitGetHrvStatusMs},
        {"GET_REGISTERS", [&] { return c.getRegisters(0x40, 32, 100); }, 100},
        {"SET_MODE", [&] { return c.setMode(); }, 0},
        {"SET_SWITCHES", [&] { return c.setSwitches(); }, 0},
        {"SET_ADC_CONFIG", [&] { return c.setAdcConfig(0, 1); }, 0},
        {"SET_REGISTERS", [&] { return c.setRegisters(1, 0x40, 0x37); }, 0},
        {"WAKEUP", [&] { return c.wakeup(); }, 0},
        {"INIT_SEQUENCE", [&] { return c.initSequence(); }, 0},
    };
    enum Fault { Late, Never, Short };
    for (const Fault fault : {Late, Never, Short}) {
        for (const auto& cmd : commands) {
            const char* faultName = fault == Late ? "late" : fault == Never ? "never" : "short";
            b.kit->setAnswerDelay(fault == Late ? std::chrono::milliseconds(2 * cmd.waitMs + 50) : 0ms);
            b.kit->setMute(fault == Never);
            b.kit->setShortAnswers(fault == Short);
            EXPECT_EQ(cmd.send(), cmd.waitMs > 0 ? 1 : 0) << cmd.name << ", " << faultName;
            b.kit->setMute(false);
            b.kit->setShortAnswers(false);
            b.kit->setAnswerDelay(0ms);
            // Late answers come in before the next round; then it works again.
            ASSERT_TRUE(b.host.pumpUntil(
                *b.core, [&] { return b.kit->idle(); }, 2s))
                << cmd.name;
            std::this_thread::sleep_for(20ms);
            int again = cmd.send();
            // Under a sanitizer a wait of a few ms can miss its answer, which
            // then lands in the next wait.
            for (int retry = 0; voltaris::test::kSanitized && again != 0 && retry < 3; ++retry) again = cmd.send();
            EXPECT_EQ(again, 0) << cmd.name << " after " << faultName;
            EXPECT_TRUE(b.core->state().usbConnected) << cmd.name << ", " << faultName;
        }
    }
    // What the board answered in the end is what the window shows.
    EXPECT_EQ(b.core->device().snapshot().features.hw_type, kHwTypeQvkit6200);
    EXPECT_EQ(b.core->device().snapshot().registers.count, 32);

    // The user's operations on top report the failure instead of a success.
    b.core->measurement().toggleMode();
    ASSERT_TRUE(b.core->transfers().readAll());
    for (const Fault fault : {Never, Short}) {
        b.kit->setMute(fault == Never);
        b.kit->setShortAnswers(fault == Short);
        b.host.messages.clear();
        EXPECT_FALSE(b.core->transfers().readAll()) << fault;
        ASSERT_EQ(b.host.messages.size(), 1u) << fault;
        EXPECT_EQ(b.host.messages[0].text, "Command GET REGISTERS failed !");
        EXPECT_FALSE(b.core->transfers().writeAll()) << fault;
        ASSERT_EQ(b.host.messages.size(), 2u) << fault;
        EXPECT_EQ(b.host.messages[1].text, "Write all EEPROM registers failed (3).") << fault;
    }
}
