/*
 * Tests dispatchFrame, which decodes one received frame into the DeviceStateStore, marks its
 * command in the CommandStatusTable and passes ADC data frames to an AdcSink. It also tests the
 * receive thread's polling path, which finds frames in the byte stream and counts what it drops. A
 * fixture calls dispatchFrame directly with a counting sink. The receive-path test goes through
 * FakeLink instead, queuing bytes on the fake bridge and polling the receiver.
 */
#include <gtest/gtest.h>

#include "FakeLink.h"
#include "link/ReceiveThread.h"

using namespace voltaris;
using voltaris::test::wire;
using Bytes = std::vector<std::uint8_t>;

namespace {

Frame frameOf(std::uint8_t id, const Bytes& payload) { return makeFrame(id, payload); }

// Records how often each store method runs and the size of the last payload, so tests can see
// which kind of ADC frame reached it.
struct CountingSink : AdcSink {
    int main = 0, single = 0;
    std::size_t lastSize = 0;
    void storeMainDataFrame(std::span<const std::uint8_t> p) override {
        ++main;
        lastSize = p.size();
    }
    void storeSingleDataFrame(std::span<const std::uint8_t> p) override {
        ++single;
        lastSize = p.size();
    }
};

struct Fixture {
    DeviceStateStore device;
    CommandStatusTable status;
    CountingSink sink;
    // Passes the sink by pointer; dispatchFrame hands ADC frames to it and decodes the other
    // answers into device and status.
    void dispatch(std::uint8_t id, const Bytes& payload) { dispatchFrame(frameOf(id, payload), device, status, &sink); }
};

}  // namespace

namespace voltaris {
// Lets GoogleTest print every LinkCounters field when a counter comparison fails.
void PrintTo(const LinkCounters& c, std::ostream* os) {
    *os << "{frames " << c.framesReceived << ", header " << c.droppedHeader << ", payload " << c.droppedPayload
        << ", end byte " << c.droppedEndByte << ", length " << c.droppedLength << ", skipped " << c.bytesSkipped << "}";
}
}  // namespace voltaris

TEST(Dispatch, DecodesEveryAnswerLayout) {
    Fixture f;
    // Layout of 0x01: hw_type, hw_version, two-byte fw_version 0x0069 = 105, two-byte capability,
    // then six reserved bytes.
    f.dispatch(0x01, {0x55, 0x01, 0x69, 0x00, 0x34, 0x12, 1, 2, 3, 4, 5, 6});
    // Multi-byte fields are little-endian: 0x1A, 0x00 gives error_comm 0x1A, and 0x10, 0x27 is
    // 0x2710 = 10000 for the supply voltage.
    f.dispatch(0x08, {0x05, 0x1A, 0x00, 0x02, 0x00, 0x10, 0x27});
    f.dispatch(0x11, {0x03, 0x01});
    f.dispatch(0x13, {0x3F, 0x00});
    f.dispatch(0x15, {0x01, 0x00, 0x06});
    // A count byte, then address/value pairs.
    f.dispatch(0x21, {0x03, 0x1D, 0x10, 0x1E, 0x20, 0x1F, 0x30});
    f.dispatch(0x30, {0x03, 0x0E, 0x34, 0x12});
    const DeviceState s = f.device.snapshot();
    EXPECT_EQ(s.features.hw_type, 0x55);
    EXPECT_EQ(s.features.hw_version, 1);
    EXPECT_EQ(s.features.fw_version, 105);
    EXPECT_EQ(s.features.capability, 0x1234);
    EXPECT_EQ(s.features.reserved, (std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(s.sysStatus.vbus, 5);
    EXPECT_EQ(s.sysStatus.error_comm, 0x1A);
    EXPECT_EQ(s.sysStatus.error_sys, 2);
    EXPECT_EQ(s.sysStatus.supply_voltage, 10000);
    EXPECT_EQ(s.mode.mode, 3);
    EXPECT_EQ(s.mode.interface, 1);
    EXPECT_EQ(s.switches, 0x3F);
    EXPECT_EQ(s.adcConfig.val, 1);
    EXPECT_EQ(s.adcConfig.main_rate, 6);
    EXPECT_EQ(s.registers.count, 3);
    EXPECT_EQ((Bytes{s.registers.addresses[0], s.registers.addresses[1], s.registers.addresses[2]}),
              (Bytes{0x1D, 0x1E, 0x1F}));
    EXPECT_EQ((Bytes{s.registers.values[0], s.registers.values[1], s.registers.values[2]}), (Bytes{0x10, 0x20, 0x30}));
    EXPECT_EQ(s.hrvStatus.statpins, 3);
    EXPECT_EQ(f.device.statpins(), 3);
    EXPECT_EQ(s.hrvStatus.i2c_address, 0x0E);
    EXPECT_EQ(s.hrvStatus.hrv_word, 0x1234);
    // Every answer above is complete, so each command must be marked Answered.
    for (std::uint8_t id : {0x01, 0x08, 0x11, 0x13, 0x15, 0x21, 0x30})
        EXPECT_EQ(f.status.get(id), CommandStatus::Answered) << int(id);
}

TEST(Dispatch, RegisterAnswersNeverOverrunTheArraysOrThePayload) {
    Fixture f;
    // Announces 200 pairs, carries 100: at most 80 are kept.
    Bytes big = {200};
    for (int i = 0; i < 100; ++i) {
        big.push_back(static_cast<std::uint8_t>(i));
        big.push_back(static_cast<std::uint8_t>(0xFF - i));
    }
    f.dispatch(0x21, big);
    auto s = f.device.snapshot();
    // 80 is the capacity of the register arrays; the 100 carried pairs are cut to it, and
    // values[79] still comes from pair 79.
    EXPECT_EQ(s.registers.count, 80);
    EXPECT_EQ(s.registers.values[79], 0xFF - 79);
    // Announces 5 pairs, carries 2.
    f.dispatch(0x21, {5, 0x40, 0xAA, 0x41, 0xBB});
    s = f.device.snapshot();
    // The count follows the pairs actually carried, not the announced 5.
    EXPECT_EQ(s.registers.count, 2);
    EXPECT_EQ(s.registers.values[1], 0xBB);
}

// A short answer fills only what it carries and fails its sender's wait, so
// the fields it lacks cannot pass stale values off as the board's.
TEST(Dispatch, ShortAnswersFillOnlyWhatTheyCarryAndFailTheWait) {
    Fixture f;
    f.dispatch(0x01, {0x55, 0x01, 0x69, 0x00, 0x34, 0x12, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(f.status.get(0x01), CommandStatus::Answered);
    f.dispatch(0x01, {0x65});
    const auto s = f.device.snapshot();
    EXPECT_EQ(s.features.hw_type, 0x65);
    EXPECT_EQ(s.features.fw_version, 105);  // kept from the earlier answer
    EXPECT_EQ(f.status.get(0x01), CommandStatus::Incomplete);

    const struct Case {
        std::uint8_t id;
        Bytes complete;
    } cases[] = {
        {0x01, {0x55, 0x01, 0x69, 0x00, 0x34, 0x12, 1, 2, 3, 4, 5, 6}},
        {0x08, {1, 0, 0, 0, 0, 0x10, 0x27}},
        {0x11, {3, 1}},
        {0x13, {0x3F, 0}},
        {0x15, {1, 0, 6}},
        {0x21, {2, 0x40, 0x37, 0x41, 0x51}},
        {0x30, {3, 0x0E, 0x34, 0x12}},
    };
    for (const auto& c : cases) {
        f.dispatch(c.id, c.complete);
        EXPECT_EQ(f.status.get(c.id), CommandStatus::Answered) << int(c.id);
        // Dropping the last byte makes each answer short; for 0x21, count 2 is left with one whole
        // pair, which is kept.
        f.dispatch(c.id, Bytes(c.complete.begin(), c.complete.end() - 1));
        EXPECT_EQ(f.status.get(c.id), CommandStatus::Incomplete) << int(c.id);
    }
    f.dispatch(0x21, {});  // not even a count: the last answer's pair stays
    EXPECT_EQ(f.device.snapshot().registers.count, 1);
    EXPECT_EQ(f.status.get(0x21), CommandStatus::Incomplete);
}

TEST(Dispatch, AdcFramesGoToTheSinkAndAuxDataIsOnlyMarked) {
    Fixture f;
    // 404 bytes for 0x50 and 20 bytes for 0x51 each reach a different sink method, while 0x58
    // reaches neither.
    f.dispatch(0x50, Bytes(404, 0));
    f.dispatch(0x51, Bytes(20, 0));
    f.dispatch(0x58, Bytes(30, 0));
    EXPECT_EQ(f.sink.main, 1);
    EXPECT_EQ(f.sink.single, 1);
    EXPECT_EQ(f.status.get(0x58), CommandStatus::Answered);
    EXPECT_EQ(f.status.get(0x50), CommandStatus::Answered);
}

// Through the receive thread's loop body: each damaged frame counts once,
// under the first check it fails, and the good frame behind it is received.
TEST(ReceivePath, CountsDroppedFramesByReasonAndSkippedBytes) {
    // Byte 4 is the id, bytes 5 and 6 the length, byte 7 the header check, bytes 8 and 9 the
    // payload, byte 10 the payload check and byte 11 the end byte.
    const Bytes good = wire(0x40, {0xC8, 0x00});  // 22 44 66 88 40 02 00 17 C8 00 9D AA
    auto damaged = [&good](const std::vector<std::pair<std::size_t, std::uint8_t>>& changes) {
        Bytes b = good;
        for (const auto& [at, value] : changes) b.at(at) = value;
        return b;
    };
    // 1001 is 0x03E9, low byte first; the header check is computed to match, so only the length
    // test can reject this frame.
    Bytes oversize = {0x22, 0x44, 0x66, 0x88, 0x21, 0xE9, 0x03, headerCheck(0x21, 1001)};  // 1001 bytes announced
    oversize.resize(oversize.size() + 40, 0x00);                                           // skipped as noise

    struct Case {
        const char* name;
        Bytes before;
        LinkCounters expected;  // frames, header, payload, end byte, length, skipped
    };
    // Skipped counts every byte outside the good frame except a dropped frame's preamble: 12 − 4 =
    // 8 for a damaged frame, 8 + 40 − 4 = 44 for the oversize one, and all 5 noise bytes. A bad
    // payload check also hides a bad end byte.
    const Case cases[] = {
        {"clean", {}, {1, 0, 0, 0, 0, 0}},
        // Only the preamble goes; the other 8 bytes of that frame are skipped as noise.
        {"header check", damaged({{7, 0x57}}), {1, 1, 0, 0, 0, 8}},
        {"announced length changed", damaged({{5, 0x03}}), {1, 1, 0, 0, 0, 8}},
        {"payload byte", damaged({{8, 0xC9}}), {1, 0, 1, 0, 0, 8}},
        {"payload check", damaged({{10, 0x9E}}), {1, 0, 1, 0, 0, 8}},
        {"end byte", damaged({{11, 0xAB}}), {1, 0, 0, 1, 0, 8}},
        {"payload check and end byte", damaged({{10, 0x9E}, {11, 0xAB}}), {1, 0, 1, 0, 0, 8}},
        {"length", oversize, {1, 0, 0, 0, 1, 44}},
        {"noise", {0x13, 0x22, 0x44, 0x00, 0x22}, {1, 0, 0, 0, 0, 5}},
    };
    for (const auto& c : cases) {
        test::FakeLink f;
        Bytes stream = c.before;
        stream.insert(stream.end(), good.begin(), good.end());
        // A few bytes per poll: a frame waiting for its rest counts nothing yet.
        for (std::size_t at = 0; at < stream.size(); at += 5) {
            f.bridge.queueIncoming(
                Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                      stream.begin() + static_cast<std::ptrdiff_t>(std::min(at + 5, stream.size()))));
            f.receiver.pollOnce();
        }
        EXPECT_EQ(f.receiver.counters(), c.expected) << c.name;
        EXPECT_EQ(f.status.get(0x40), CommandStatus::Answered) << c.name;

        // A new connection starts from nothing.
        f.receiver.resetReceiveSide();
        EXPECT_EQ(f.receiver.counters(), LinkCounters{}) << c.name;
    }
}
