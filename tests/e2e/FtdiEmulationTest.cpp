// The libftdi backend against an emulated bridge chip that ends bulk requests
// as the real one does, with the simulated kit streaming at its fastest rate.
// Each behaviour is also run with a reader shaped the way that fails, to show
// that the emulation can see the fault at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "EmulatedFtdiChip.h"
#include "RecordingHost.h"
#include "TempDir.h"
#include "link/usb_bridge/FtdiBridge.h"

using namespace voltaris;
using namespace std::chrono_literals;
using voltaris::test::EmulatedFtdiChip;
using voltaris::test::RecordingHost;
using voltaris::test::TempDir;

namespace {

// One request of 64 KiB that only its 100 ms timeout ends, as D2XX's
// transfer size and read timeout would make it.
constexpr FtdiRequests kOneLargeRequest{1, 65536, 100};

FtdiHost hostAt(const std::filesystem::path& root) {
    FtdiHost host;
    host.root = root;
    return host;
}

struct Rig {
    TempDir root;  // no sysfs in it: the bridge asks the emulated libusb
    RecordingHost host;
    std::shared_ptr<sim::SimKit> kit = std::make_shared<sim::SimKit>(sim::KitType::Qvkit6200, sim::SimClock::manual());
    EmulatedFtdiChip* chip = nullptr;
    std::unique_ptr<AppCore> core;

    explicit Rig(FtdiRequests requests) {
        auto api = std::make_unique<EmulatedFtdiChip>(kit);
        chip = api.get();
        CoreOptions options;
        options.settingsPath = "/nonexistent/settings.ini";
        options.timings.settleAfterOpen = 20ms;
        core = std::make_unique<AppCore>(host,
                                         std::make_unique<FtdiBridge>(std::move(api), FtdiBridge::KernelDriver::Detach,
                                                                      hostAt(root.path()), requests),
                                         options);
        core->start();
    }
    ~Rig() {
        if (core) core->shutdown();
    }

    bool startMeasuring() {
        if (!host.pumpUntil(*core, [&] { return core->state().usbConnected; })) return false;
        core->state().sampleRateIndex = 0;  // 12.5 ksps: 414-byte frames every 2 ms
        host.measureButtonDown = true;
        core->measurement().measureStartClick(true);
        return core->state().measuring;
    }
    // Samples that do not follow their predecessor by one period.
    std::size_t sampleGaps(std::uint32_t& samples) {
        const double period = core->sampleStore().samplePeriodMs();
        std::size_t gaps = 0;
        core->sampleStore().read([&](std::span<const Sample> s, std::uint32_t) {
            samples = static_cast<std::uint32_t>(s.size());
            for (std::size_t i = 1; i < s.size(); ++i)
                if (std::abs(s[i].timeMs - s[i - 1].timeMs - period) > 1e-6) ++gaps;
        });
        return gaps;
    }
};

TEST(FtdiEmulation, StatusWaitsAreAnsweredInTimeWhileTheKitStreams) {
    struct Case {
        const char* name;
        FtdiRequests requests;
        bool inTime;
    };
    const Case cases[] = {{"several small requests", FtdiRequests{}, true},
                          {"one large request", kOneLargeRequest, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.requests);
        ASSERT_TRUE(rig.startMeasuring());
        rig.host.pumpUntil(
            *rig.core, [] { return false; }, 200ms);  // the stream is under way

        // The cyclic display's GET_HRV_STATUS, each waiting 10 ms, in rounds
        // of 15 ticks. A loaded test machine may hold up a thread for longer
        // than a wait now and then, so a round may be repeated; a reader that
        // holds answers back fails every round.
        WaitTally round;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const WaitTally before = rig.core->commandsTally();
            for (int tick = 0; tick < 15; ++tick) {
                rig.core->timerCyclic();
                rig.host.pumpUntil(
                    *rig.core, [] { return false; }, 50ms);
            }
            const WaitTally after = rig.core->commandsTally();
            round = {after.answered - before.answered, after.late - before.late};
            if (round.late == 0) break;
        }
        if (c.inTime) {
            EXPECT_EQ(round.late, 0u);
            EXPECT_EQ(round.answered, 15u);
            // On the wire, whatever the test machine did: every answer within
            // a request or two of the stream, well inside a wait.
            EXPECT_LT(rig.chip->longestAnswer(), 8ms);
        } else {
            EXPECT_GE(round.late, 10u) << round.answered << " answered in time";
            EXPECT_GT(rig.chip->longestAnswer(), 50ms);
        }
    }
}

TEST(FtdiEmulation, AStalledReaderLosesNoByte) {
    struct Case {
        const char* name;
        FtdiRequests requests;
        bool lossless;
    };
    const Case cases[] = {{"several small requests", FtdiRequests{}, true},
                          {"one large request", kOneLargeRequest, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.requests);
        ASSERT_TRUE(rig.startMeasuring());
        rig.chip->stallReader(5, 5ms);
        // About a second of stream, however slowly the test machine runs it.
        rig.host.pumpUntil(
            *rig.core, [&] { return rig.core->sampleStore().count() > 12'000; }, 10s);
        rig.core->measurement().measureStartClick(false);
        EXPECT_GT(rig.chip->stalls(), 0);

        // The stop tells the activity log what the bridge lost.
        const auto stopped = std::find_if(rig.host.log.begin(), rig.host.log.end(),
                                          [](const auto& l) { return l.text == "Measurement stopped"; });
        ASSERT_NE(stopped, rig.host.log.end());
        ASSERT_NE(stopped, rig.host.log.begin());
        const auto& bridgeLine = *(stopped - 1);

        std::uint32_t samples = 0;
        const std::size_t gaps = rig.sampleGaps(samples);
        const BridgeCounters counters = rig.core->bridge().counters();
        if (c.lossless) {
            EXPECT_GT(samples, 12'000u);
            EXPECT_EQ(gaps, 0u);
            EXPECT_EQ(rig.chip->overrunBytes(), 0u);
            EXPECT_EQ(counters, BridgeCounters{});
            EXPECT_EQ(rig.core->linkCounters().bytesSkipped, 0u);
            EXPECT_EQ(bridgeLine.text, "Bridge: 0 chip overruns, 0 bytes over the queue, 0 read timeouts");
        } else {
            EXPECT_EQ(bridgeLine.text, "Bridge: " + bridgeCountersText(counters));
            EXPECT_EQ(bridgeLine.colour, LogColour::Red);
            EXPECT_GT(rig.chip->overrunBytes(), 0u);
            // Each loss is seen once, on the packet with data after it.
            EXPECT_GT(counters.chipOverruns, 0u);
            EXPECT_LE(counters.chipOverruns, rig.chip->overrunBytes());
            EXPECT_GT(gaps + rig.core->linkCounters().framesDropped(), 0u);
        }
    }
}

}  // namespace
