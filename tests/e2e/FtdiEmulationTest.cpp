// The libftdi backend against an emulated bridge chip that ends bulk requests
// as the real one does, with the simulated kit streaming at its fastest rate,
// and with the faults real chips and busy desktops bring. Each behaviour is
// also run with a reader shaped the way that fails, where there is one, to
// show that the emulation can see the fault at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

#include "EmulatedFtdiChip.h"
#include "RecordingHost.h"
#include "Sanitizers.h"
#include "TempDir.h"
#include "link/usb_bridge/AutoBridge.h"
#include "link/usb_bridge/FtdiBridge.h"
#include "link/usb_bridge/SerialBridge.h"

using namespace voltaris;
using namespace std::chrono_literals;
using voltaris::test::EmulatedFtdiChip;
using voltaris::test::EmulatedFtdiOptions;
using voltaris::test::RecordingHost;
using voltaris::test::TempDir;

namespace {

// One request of 64 KiB that only its 100 ms timeout ends, as D2XX's
// transfer size and read timeout would make it.
constexpr FtdiRequests kOneLargeRequest{1, 65536, 100};
// What the reader kept queued before: about 20 ms of the fastest stream.
constexpr FtdiRequests kEightRequests{8, 512, 0};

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

    // viaAuto: behind `auto`, with a tty that is not there as its other choice.
    explicit Rig(FtdiRequests requests, EmulatedFtdiOptions chipOptions = {}, bool viaAuto = false) {
        chipOptions.sysfsRoot = root.path();  // found, and checked for, as in sysfs
        auto api = std::make_unique<EmulatedFtdiChip>(kit, chipOptions);
        chip = api.get();
        CoreOptions options;
        options.settingsPath = "/nonexistent/settings.ini";
        options.timings.settleAfterOpen = 20ms;
        std::unique_ptr<UsbBridge> bridge = std::make_unique<FtdiBridge>(
            std::move(api), FtdiBridge::KernelDriver::Detach, hostAt(root.path()), requests);
        if (viaAuto) {
            bridge = std::make_unique<AutoBridge>(std::move(bridge),
                                                  std::make_unique<SerialBridge>("/dev/ttyVOLTARIS_NO_SUCH_PORT"));
        }
        core = std::make_unique<AppCore>(host, std::move(bridge), options);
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

// The sanitizers slow the reader several times over, so on a loaded machine
// it falls behind the stream with or without a pause: there the pauses run
// for the races they may show, and the losses are checked in the default and
// Release builds.
constexpr auto kReaderPause = voltaris::test::kSanitized ? 60ms : 100ms;
constexpr bool kReaderKeepsUp = !voltaris::test::kSanitized;

// A desktop under load holds a thread up for tens of milliseconds; the
// chip's FIFO holds about one.
TEST(FtdiEmulation, AReaderHeldUpFor100MsLosesNoByte) {
    struct Case {
        const char* name;
        FtdiRequests requests;
        EmulatedFtdiOptions chip;
        bool lossless;
    };
    const Case cases[] = {
        {"FT232R, the requests kept queued", FtdiRequests{}, EmulatedFtdiOptions::ft232r(), true},
        {"high-speed chip, 512-byte packets", FtdiRequests{}, EmulatedFtdiOptions::highSpeed(), true},
        {"FT232R, eight requests", kEightRequests, EmulatedFtdiOptions::ft232r(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.requests, c.chip);
        ASSERT_TRUE(rig.startMeasuring());
        rig.chip->stallReader(5, kReaderPause);
        // About a second of stream, however slowly the test machine runs it.
        rig.host.pumpUntil(
            *rig.core, [&] { return rig.core->sampleStore().count() > 12'000; }, 20s);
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
        if (c.lossless && !kReaderKeepsUp) {
            // Whatever it lost, each loss is seen once.
            EXPECT_GT(samples, 12'000u);
            EXPECT_LE(counters.chipOverruns, rig.chip->overrunBytes());
        } else if (c.lossless) {
            EXPECT_GT(samples, 12'000u);
            EXPECT_EQ(gaps, 0u);
            EXPECT_EQ(rig.chip->overrunBytes(), 0u);
            EXPECT_EQ(counters, BridgeCounters{});
            EXPECT_EQ(rig.core->linkCounters().bytesSkipped, 0u);
            EXPECT_EQ(bridgeLine.text, "Bridge: 0 chip overruns, 0 bytes over the queue, 0 read timeouts");
        } else {
            // Counted at the stop; the stream's tail may add to it since.
            EXPECT_TRUE(bridgeLine.text.starts_with("Bridge: ")) << bridgeLine.text;
            EXPECT_NE(bridgeLine.text, "Bridge: 0 chip overruns, 0 bytes over the queue, 0 read timeouts");
            EXPECT_EQ(bridgeLine.colour, LogColour::Red);
            EXPECT_GT(rig.chip->overrunBytes(), 0u);
            // Each loss is seen once, on the packet with data after it.
            EXPECT_GT(counters.chipOverruns, 0u);
            EXPECT_LE(counters.chipOverruns, rig.chip->overrunBytes());
            EXPECT_GT(gaps + rig.core->linkCounters().framesDropped(), 0u);
        }
    }
}

bool logged(const RecordingHost& host, const std::string& part) {
    return std::any_of(host.log.begin(), host.log.end(),
                       [&](const auto& l) { return l.text.find(part) != std::string::npos; });
}

// A chip that stops ending requests is a lost link, even though control
// transfers time out rather than fail; and the kit, still streaming, is heard
// at the chip's reset rate of 9600 baud until the new open sets 3 Mbaud.
void hungChipRound(bool viaAuto) {
    Rig rig(FtdiRequests{}, {}, viaAuto);
    ASSERT_TRUE(rig.startMeasuring());
    rig.host.pumpUntil(
        *rig.core, [] { return false; }, 100ms);
    rig.chip->hang(true);
    ASSERT_TRUE(rig.host.pumpUntil(
        *rig.core, [&] { return !rig.core->state().usbConnected; }, 5s));
    EXPECT_TRUE(logged(rig.host, "stopped answering")) << "the reason is logged";
    rig.chip->hang(false);
    ASSERT_TRUE(rig.host.pumpUntil(
        *rig.core, [&] { return rig.core->state().usbConnected; }, 10s));

    // What came at the wrong rate was purged before the link counted
    // anything: no false frame, and nothing skipped but the rest of the
    // frame the purge cut into (414 bytes at 12.5 ksps).
    rig.host.pumpUntil(
        *rig.core, [] { return false; }, 300ms);
    EXPECT_GT(rig.chip->garbledBytes(), 0u);
    // A sanitizer's slowed reader may let the chip's FIFO overrun, which
    // drops frames of its own.
    if (voltaris::test::kSanitized && rig.chip->overrunBytes() > 0) return;
    EXPECT_EQ(rig.core->linkCounters().framesDropped(), 0u);
    EXPECT_LT(rig.core->linkCounters().bytesSkipped, 414u);
}

TEST(FtdiEmulation, AHungChipIsReconnectedAsAfterAnUnplug) {
    for (const bool viaAuto : {false, true}) {
        SCOPED_TRACE(viaAuto ? "behind auto" : "ftdi");
        hungChipRound(viaAuto);
    }
}

// The backend on its own, over the emulated chip and its sysfs entry.
struct Chip {
    TempDir root;
    std::shared_ptr<sim::SimKit> kit = std::make_shared<sim::SimKit>(sim::KitType::Qvkit6200, sim::SimClock::manual());
    EmulatedFtdiChip* chip = nullptr;
    std::unique_ptr<FtdiBridge> bridge;

    explicit Chip(FtdiBridge::KernelDriver driver = FtdiBridge::KernelDriver::Detach,
                  EmulatedFtdiOptions options = {}) {
        options.sysfsRoot = root.path();
        auto api = std::make_unique<EmulatedFtdiChip>(kit, options);
        chip = api.get();
        bridge = std::make_unique<FtdiBridge>(std::move(api), driver, hostAt(root.path()));
    }
    // True once `done` holds, checked for up to two seconds.
    static bool eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(5ms);
        return done();
    }
};

TEST(FtdiEmulation, TheKernelDriverIsHandedBackOnEveryWayOut) {
    {
        SCOPED_TRACE("the open fails after libftdi claimed the chip");
        Chip c;
        c.chip->failOpenAfterClaim(-7);
        EXPECT_EQ(c.bridge->openEx(kDeviceDescription), FT_DEVICE_NOT_OPENED);
        EXPECT_TRUE(c.chip->kernelDriverBound());
        EXPECT_NE(c.bridge->lastErrorText().find("handed back to the kernel's serial driver"), std::string::npos)
            << c.bridge->lastErrorText();
    }
    {
        SCOPED_TRACE("closed after use");
        Chip c;
        ASSERT_EQ(c.bridge->openEx(kDeviceDescription), FT_OK);
        EXPECT_FALSE(c.chip->kernelDriverBound());
        c.bridge->close();
        EXPECT_TRUE(c.chip->kernelDriverBound());
    }
    {
        // `auto` keeps the kernel driver; a kit an earlier, killed run left
        // detached is given back to it rather than opened.
        SCOPED_TRACE("left detached by a killed run");
        Chip c(FtdiBridge::KernelDriver::Keep);
        c.chip->leaveDetached();
        EXPECT_EQ(c.bridge->openEx(kDeviceDescription), FT_DEVICE_NOT_FOUND);
        EXPECT_TRUE(c.chip->kernelDriverBound());
        EXPECT_FALSE(c.chip->isOpen());
    }
}

// A cancel that takes longer than the read timeout: the requests are waited
// for, never freed or submitted again in flight, and what they bring back
// from before the purge is not read.
TEST(FtdiEmulation, SlowCancelsAreWaitedForAndTheirBytesDropped) {
    EmulatedFtdiOptions options;
    options.cancelDelay = 300ms;
    options.controlLatency = 200us;
    Rig rig(FtdiRequests{}, options);
    ASSERT_TRUE(rig.startMeasuring());
    rig.host.pumpUntil(
        *rig.core, [] { return false; }, 200ms);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(rig.core->bridge().purge(FT_PURGE_RX), FT_OK);
        rig.host.pumpUntil(
            *rig.core, [] { return false; }, 100ms);
    }
    const std::size_t before = rig.core->sampleStore().count();
    rig.host.pumpUntil(
        *rig.core, [&] { return rig.core->sampleStore().count() > before + 2000; }, 5s);
    EXPECT_TRUE(rig.core->state().usbConnected);
    EXPECT_EQ(rig.core->bridge().getDeviceInfo(), FT_OK);
    EXPECT_GT(rig.core->sampleStore().count(), before + 2000) << "the stream goes on";
    EXPECT_EQ(rig.chip->busySubmits(), 0);
    EXPECT_EQ(rig.chip->freedInFlight(), 0);
}

TEST(FtdiEmulation, CompletionStatusesAreTakenForWhatTheyMean) {
    struct Case {
        const char* name;
        std::function<void(EmulatedFtdiChip&)> fault;
        bool gone;
        std::uint64_t overruns;
    };
    const Case cases[] = {
        {"a stall, cleared once", [](EmulatedFtdiChip& c) { c.stallEndpoint(false); }, false, 0},
        {"a stall for good", [](EmulatedFtdiChip& c) { c.stallEndpoint(true); }, true, 0},
        {"an overflow", [](EmulatedFtdiChip& c) { c.failTransfers(usb_error::kOverflow, 1); }, false, 1},
        {"bus errors", [](EmulatedFtdiChip& c) { c.failTransfers(usb_error::kIo, FtdiBridge::kBusErrorRetries); },
         false, 0},
        {"unplugged in the middle of a transfer", [](EmulatedFtdiChip& c) { c.unplug(); }, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Chip chip;
        ASSERT_EQ(chip.bridge->openEx(kDeviceDescription), FT_OK);
        ASSERT_EQ(chip.bridge->setLatencyTimer(2), FT_OK);  // idle requests end every 2 ms
        c.fault(*chip.chip);
        if (c.gone) {
            EXPECT_TRUE(Chip::eventually([&] { return chip.bridge->getDeviceInfo() != FT_OK; }));
        } else {
            Chip::eventually([&] { return chip.bridge->counters().chipOverruns >= c.overruns; });
            std::this_thread::sleep_for(100ms);  // many requests later
            EXPECT_EQ(chip.bridge->getDeviceInfo(), FT_OK);
        }
        EXPECT_EQ(chip.bridge->counters().chipOverruns, c.overruns);
        EXPECT_EQ(chip.bridge->close(), FT_OK);
        EXPECT_EQ(chip.chip->freedInFlight(), 0);
    }
}

// A hung chip holds a control call for its whole timeout: libftdi's 5 s
// would stall the connection manager and close().
TEST(FtdiEmulation, ControlCallsOnAHungChipGiveUpWithinHalfASecond) {
    Chip chip;
    ASSERT_EQ(chip.bridge->openEx(kDeviceDescription), FT_OK);
    chip.chip->hang(true);
    EXPECT_EQ(chip.bridge->setBaudRate(3000000), FT_IO_ERROR);
    EXPECT_LE(chip.chip->controlTimeoutMs(), 500u);
    chip.chip->hang(false);
    EXPECT_EQ(chip.bridge->close(), FT_OK);
}

}  // namespace
