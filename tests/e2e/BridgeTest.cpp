// The link through an emulated bridge chip: qvkit-sim with --bridge on a
// pseudo-terminal, the program's serial backend and receive thread in process.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <thread>

#include "Process.h"
#include "RecordingHost.h"
#include "link/usb_bridge/SerialBridge.h"

using namespace voltaris;
using namespace std::chrono_literals;
using voltaris::test::Process;
using voltaris::test::RecordingHost;

// A chart refill or a compaction can hold the sample store's lock for a long
// time, and the receive thread waits for it. The bridge's FIFO holds only a
// fraction of a millisecond of a 12.5 ksps stream and the kernel's buffer
// (16 KiB here) about 80 ms, so the backend must drain the tty on a thread of
// its own: then no frame is lost, and the samples follow each other without a
// gap.
TEST(BridgeEmulation, StalledStoreReaderLosesNoFrame) {
    Process sim({QVKIT_SIM_PATH, "--bridge", "--latency", "2", "--tty-buffer", "16384"});
    const std::string pty = sim.readLine();
    ASSERT_FALSE(pty.empty());

    RecordingHost host;
    CoreOptions options;
    options.settingsPath = "/nonexistent/settings.ini";
    options.timings.settleAfterOpen = 20ms;
    auto core = std::make_unique<AppCore>(host, std::make_unique<SerialBridge>(pty), options);
    core->start();
    ASSERT_TRUE(host.pumpUntil(*core, [&] { return core->state().usbConnected; }));

    core->state().sampleRateIndex = 0;  // 12.5 ksps
    host.measureButtonDown = true;
    core->measurement().measureStartClick(true);
    ASSERT_TRUE(host.pumpUntil(*core, [&] { return core->sampleStore().count() > 2500; }));
    for (int stall = 0; stall < 3; ++stall) {
        core->sampleStore().read([](std::span<const Sample>, std::uint32_t) { std::this_thread::sleep_for(200ms); });
        host.pumpUntil(
            *core, [] { return false; }, 100ms);
    }
    core->measurement().measureStartClick(false);

    const double period = core->sampleStore().samplePeriodMs();
    std::size_t gaps = 0;
    std::uint32_t samples = 0;
    core->sampleStore().read([&](std::span<const Sample> s, std::uint32_t) {
        samples = static_cast<std::uint32_t>(s.size());
        for (std::size_t i = 1; i < s.size(); ++i)
            if (std::abs(s[i].timeMs - s[i - 1].timeMs - period) > 1e-6) ++gaps;
    });
    core->shutdown();
    EXPECT_GT(samples, 12'500u);  // about a second of stream, stalls included
    EXPECT_EQ(gaps, 0u);
    EXPECT_EQ(core->bridge().counters(), BridgeCounters{});
    EXPECT_EQ(core->linkCounters().framesDropped(), 0u);
    EXPECT_EQ(core->linkCounters().bytesSkipped, 0u);

    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(), 0);
    EXPECT_NE(sim.err().find("bridge FIFO overruns: 0 bytes lost"), std::string::npos) << sim.err();
}
