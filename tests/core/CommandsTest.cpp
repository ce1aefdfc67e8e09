/*
 * Checks how Commands waits on a per-command status table and how the receive thread fills in
 * device state. The first test drives the table by hand. The others use a fake bridge with a real
 * receive thread, whose responder answers some commands. A wait returns 0 only when the entry
 * reads Answered and 1 otherwise, and it always puts the entry back to Idle. With the bridge
 * closed, commands that wait for an answer fail, while the set commands return 0 and leave
 * WriteFailed behind.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "FakeLink.h"
#include "base/AppState.h"
#include "link/Commands.h"
#include "link/ReceiveThread.h"

using namespace voltaris;
using namespace std::chrono_literals;
using voltaris::test::FakeBridge;
using voltaris::test::wire;

namespace {

// With this as the wait, only a change of status can end the call, never the clock.
constexpr int kEndlessWaitMs = std::numeric_limits<int>::max();

// A link with a real receive thread over the fake bridge.
struct LinkFixture : voltaris::test::FakeLink {
    LinkFixture() : FakeLink(true) {}
};

}  // namespace

TEST(WaitForResponse, ZeroWaitSucceedsOnlyWhenTheAnswerIsThereAndAlwaysLeavesIdle) {
    CommandStatusTable status;
    DeviceStateStore device;
    LinkContext link;
    link.status = &status;
    link.device = &device;
    AppState state;
    Commands c(link, state);
    status.set(0x30, CommandStatus::Sent);
    // Sent with a zero wait fails at once, because no answer has arrived yet.
    EXPECT_EQ(c.waitForResponse(0x30, 0), 1);
    EXPECT_EQ(status.get(0x30), CommandStatus::Idle);
    status.set(0x30, CommandStatus::Answered);
    EXPECT_EQ(c.waitForResponse(0x30, 0), 0);
    EXPECT_EQ(status.get(0x30), CommandStatus::Idle);
    // Aborted and WriteFailed end a wait, as failures. The wait is endless, so
    // only the status can end it (a regression shows as the test's time-out).
    for (auto s : {CommandStatus::Aborted, CommandStatus::WriteFailed}) {
        status.set(0x21, s);
        EXPECT_EQ(c.waitForResponse(0x21, kEndlessWaitMs), 1);
        EXPECT_EQ(status.get(0x21), CommandStatus::Idle);
    }
}

TEST(WaitForResponse, AnsweredSendersSeeTheDecodedAnswer) {
    LinkFixture f;
    f.bridge.setResponder([](const std::vector<std::uint8_t>& w) {
        // The responder picks its answer by byte 4 of each written frame, the command code. In the
        // features answer, 0x65 becomes hw_type and 0x6E becomes fw_version 110.
        if (w[4] == COMMAND_GET_FEATURES) return wire(0x01, {0x65, 0x02, 0x6E, 0, 0x12, 0, 0, 0, 0, 0, 0, 0});
        if (w[4] == COMMAND_GET_MODE) return wire(0x11, {0x01, 0x01});
        return std::vector<std::uint8_t>{};
    });
    ASSERT_EQ(f.commands.getFeatures(), 0);
    EXPECT_EQ(f.device.snapshot().features.hw_type, 0x65);
    EXPECT_EQ(f.device.snapshot().features.fw_version, 110);
    ASSERT_EQ(f.commands.getMode(), 0);
    EXPECT_EQ(f.device.snapshot().mode.interface, 1);
    // No answer to GET_ADC_CONFIG: failure after the wait, entry back to Idle.
    EXPECT_EQ(f.commands.getAdcConfig(), 1);
    EXPECT_EQ(f.status.get(COMMAND_GET_ADC_CONFIG), CommandStatus::Idle);
}

TEST(WaitForResponse, LateAnswerStillUpdatesTheState) {
    LinkFixture f;
    // With no answer queued, getHrvStatus fails after its wait. The answer queued afterwards still
    // reaches the device state and marks the entry Answered.
    EXPECT_EQ(f.commands.getHrvStatus(), 1);
    f.bridge.queueIncoming(wire(0x30, {0x02, 0x0E, 0, 0}));
    // Polls for up to 200 × 5 ms, which is one second.
    for (int i = 0; i < 200 && f.status.get(0x30) != CommandStatus::Answered; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(f.status.get(0x30), CommandStatus::Answered);
    EXPECT_EQ(f.device.snapshot().hrvStatus.statpins, 2);
}

TEST(WaitForResponse, WithNoDeviceWaitingSendersFailAtOnceAndOthersReturnZero) {
    LinkFixture f;
    // Closing the bridge makes every write fail.
    f.bridge.close();
    EXPECT_EQ(f.commands.getSysStatus(), 1);
    EXPECT_EQ(f.commands.getFeatures(), 1);
    // An endless wait ends only because the write failed.
    EXPECT_EQ(f.commands.getRegisters(0x40, 64, kEndlessWaitMs), 1);
    EXPECT_EQ(f.status.get(COMMAND_GET_REGISTERS), CommandStatus::Idle);
    // The set commands return 0 even when their write fails. The failure shows only as WriteFailed
    // in the table and as a driver status other than FT_OK.
    EXPECT_EQ(f.commands.setMode(), 0);
    EXPECT_EQ(f.commands.setSwitches(), 0);
    EXPECT_EQ(f.commands.setAdcConfig(0, 1), 0);
    EXPECT_EQ(f.commands.wakeup(), 0);
    EXPECT_EQ(f.commands.initSequence(), 0);
    EXPECT_EQ(f.status.get(COMMAND_SET_MODE), CommandStatus::WriteFailed);
    EXPECT_NE(f.link.lastDriverStatus.load(), FT_OK);
}

TEST(ReceiveThread, PausedThreadReadsNothingAndResumesWhereItWas) {
    LinkFixture f;
    f.receiver.pauseReceiving();
    f.bridge.queueIncoming(wire(0x11, {1, 1}));
    // 30 ms gives an active thread ample time to read the queued answer, so an entry still Idle
    // shows the paused thread read nothing.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(f.status.get(0x11), CommandStatus::Idle);
    f.receiver.resumeReceiving();
    for (int i = 0; i < 200 && f.status.get(0x11) != CommandStatus::Answered; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(f.status.get(0x11), CommandStatus::Answered);
}
