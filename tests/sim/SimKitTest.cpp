/*
 * Tests SimKit through the KitTest fixture, which sends requests, advances the manual clock and
 * decodes the kit's output. Table-driven cases check each command's answer layout, register reads
 * and writes, and that malformed requests get no answer. Rate-parameterised cases check stream
 * timing and sample ranges. The rest cover fault settings (mute, answer delay, chunking,
 * corruption, injected noise), replug resetting the firmware, a concurrent writer and reader, and
 * SimClock's speed scaling.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "sim/SimKit.h"
#include "tests/sim/SimTestSupport.h"

namespace voltaris::sim::test {
namespace {

using namespace std::chrono_literals;

using SimKitTest = KitTest;

// --- commands ----------------------------------------------------------------

struct Step {
    // Command id and request payload to send.
    std::uint8_t id;
    Bytes request;
    // An empty Bytes expects an answer frame with no payload, unlike nullopt, which expects no
    // frame at all.
    std::optional<Bytes> answer;  // nothing: the kit must stay silent
};

struct CommandCase {
    const char* name;
    std::vector<Step> steps;
    // Lets gtest print a case by its name in failure messages.
    friend void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }
};

class CommandTest : public SimKitTest, public ::testing::WithParamInterface<CommandCase> {};

// Each step sends its request, then expects either no frames or exactly one frame with the same id
// and the expected payload.
TEST_P(CommandTest, AnswersWithTheSameIdAndLayout) {
    for (const Step& s : GetParam().steps) {
        SCOPED_TRACE(CommandNames[s.id]);
        send(s.id, s.request);
        const auto got = answers();
        if (!s.answer) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], (ReceivedFrame{s.id, *s.answer}));
    }
}

// The expected payload of commands that acknowledge with an empty answer.
const Bytes kEmpty{};

// Steps run in order on one kit, so each case's later reads see its earlier writes.
INSTANTIATE_TEST_SUITE_P(
    SimKit, CommandTest,
    ::testing::Values(
        CommandCase{"Features",
                    {{COMMAND_GET_FEATURES, {0xC8, 0x00}, Bytes{0x55, 0x01, 105, 0x00, 0x34, 0x12, 1, 2, 3, 4, 5, 6}}}},
        CommandCase{"Mode",
                    {{COMMAND_GET_MODE, {}, Bytes{3, 0}},  // power-up: application mode, I2C
                     {COMMAND_SET_MODE, {1, 1, 0x10, 0x0E}, kEmpty},
                     {COMMAND_GET_MODE, {}, Bytes{1, 1}}}},
        CommandCase{"SwitchesHonourTheMask",
                    {{COMMAND_GET_SWITCHES, {}, Bytes{0x00, 0x00}},
                     {COMMAND_SET_SWITCHES, {0x39, 0x00, 0x3F, 0x00}, kEmpty},
                     {COMMAND_GET_SWITCHES, {}, Bytes{0x39, 0x00}},
                     {COMMAND_SET_SWITCHES, {0x00, 0x00, 0x01, 0x00}, kEmpty},
                     {COMMAND_GET_SWITCHES, {}, Bytes{0x38, 0x00}}}},
        CommandCase{"AdcConfigKeepsKnownRatesOnly",
                    {{COMMAND_GET_ADC_CONFIG, {}, Bytes{0, 0, 6}},
                     {COMMAND_SET_ADC_CONFIG, {0, 0, 1, 0, 4}, kEmpty},
                     {COMMAND_GET_ADC_CONFIG, {}, Bytes{0, 0, 4}},
                     {COMMAND_SET_ADC_CONFIG, {0, 0, 1, 0, 3}, kEmpty},
                     {COMMAND_GET_ADC_CONFIG, {}, Bytes{0, 0, 4}}}},
        CommandCase{"RegistersWriteAndReadBack",
                    {{COMMAND_SET_REGISTERS, {2, 0x45, 0x12, 0x7F, 0x34}, kEmpty},
                     {COMMAND_SET_REGISTERS, {1, 0x80, 0x99}, kEmpty},  // outside the file: ignored
                     {COMMAND_GET_REGISTERS, {0x45, 1}, Bytes{1, 0x45, 0x12}},
                     {COMMAND_GET_REGISTERS, {0x7F, 5}, Bytes{1, 0x7F, 0x34}},
                     {COMMAND_GET_REGISTERS, {0x80, 1}, Bytes{0}}}},
        CommandCase{"WakeupAndInit", {{COMMAND_WAKEUP, {}, kEmpty}, {COMMAND_INIT_SEQUENCE, {}, kEmpty}}},
        CommandCase{"MalformedOrUnknownRequestsAreIgnored",
                    {{COMMAND_SET_MODE, {1, 1}, std::nullopt},
                     {COMMAND_SET_REGISTERS, {3, 0x40, 0x01}, std::nullopt},
                     {COMMAND_GET_REGISTERS, {0x40}, std::nullopt},
                     {0x77, {}, std::nullopt},
                     {COMMAND_GET_MODE, {}, Bytes{3, 0}}}}),
    [](const auto& test) { return std::string(test.param.name); });

// The pair count is clipped at the end of the file and capped at 80. For example, 0x70 plus 64
// gives 16 pairs (0x70..0x7F), and 0x00 plus 200 gives 80.
TEST_F(SimKitTest, RegisterReadsStayInsideTheFileAndEightyPairs) {
    struct Case {
        std::uint8_t start, count;
        std::size_t pairs;
    };
    for (const Case c : {Case{0x40, 64, 64}, Case{0x1D, 7, 7}, Case{0x70, 64, 16}, Case{0x00, 200, 80}}) {
        const Bytes a = ask(COMMAND_GET_REGISTERS, {c.start, c.count});
        ASSERT_EQ(a.size(), 1 + 2 * c.pairs) << int(c.start);
        EXPECT_EQ(a[0], c.pairs);
        // Addresses come back consecutively from start.
        for (std::size_t i = 0; i < c.pairs; ++i) EXPECT_EQ(a[1 + 2 * i], c.start + i);
    }
}

TEST_F(SimKitTest, PowerUpRegistersHoldEepromAndStatusDefaults) {
    const Bytes eeprom = ask(COMMAND_GET_REGISTERS, {0x40, 64});
    const Bytes status = ask(COMMAND_GET_REGISTERS, {0x1D, 7});
    auto anySet = [](const Bytes& a) {
        // In the answer, values sit at even offsets from 2, after the count byte and each address.
        for (std::size_t i = 2; i < a.size(); i += 2)
            if (a[i]) return true;
        return false;
    };
    EXPECT_TRUE(anySet(eeprom));
    EXPECT_TRUE(anySet(status));
}

TEST_F(SimKitTest, FeaturesReportKitTypeAndFirmware) {
    kit.setKit(KitType::Qvkit6202);
    kit.setFirmwareVersion(100);
    const Bytes a = ask(COMMAND_GET_FEATURES, {0xC8, 0x00});
    ASSERT_EQ(a.size(), 12u);
    // Byte 0 is the kit byte, 0x65 on a 6202, and byte 2 is the firmware version.
    EXPECT_EQ(a[0], 0x65);
    EXPECT_EQ(a[2], 100);
}

TEST_F(SimKitTest, SysStatusReportsHealthyBoardAndSupply) {
    const Bytes a = ask(COMMAND_GET_SYS_STATUS);
    ASSERT_EQ(a.size(), 7u);
    // The 7-byte answer is a status byte, two zero 16-bit words (the first is error_comm) and the
    // supply in ADC counts, which must convert to about 3.3 V.
    EXPECT_EQ(a[0], 0x05);
    EXPECT_EQ(le16(a, 1), 0);
    EXPECT_EQ(le16(a, 3), 0);
    EXPECT_NEAR(le16(a, 5) / kCountsPerVolt, 3.3, 0.01);
}

TEST_F(SimKitTest, HrvStatusFollowsInterfaceAndSwitches) {
    Bytes a = ask(COMMAND_GET_HRV_STATUS);
    ASSERT_EQ(a.size(), 4u);
    // Byte 0 flags the battery, byte 1 is the I2C address, and bytes 2..3 are the LTS voltage in
    // counts.
    EXPECT_EQ(a[0] & 0x02, 0) << "battery is full at power-up";
    EXPECT_EQ(a[1], kI2cAddress);
    EXPECT_GT(le16(a, 2) / kCountsPerVolt, 0.9);

    // In SPI mode no I2C address is found, so the answer carries 0xFF.
    ask(COMMAND_SET_MODE, {3, 1, 0x10, 0x0E});  // SPI: nothing to discover
    // Closing both discharge switches under a mask of all six bits lets the LTS run down.
    ask(COMMAND_SET_SWITCHES, {switch_bits::kHrvDischargeClosed | switch_bits::kLtsDischargeClosed, 0, 0x3F, 0});
    kit.advance(60s);  // the LTS empties through its discharge resistor
    a = ask(COMMAND_GET_HRV_STATUS);
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0], 0x03);
    EXPECT_EQ(a[1], 0xFF);
    EXPECT_LT(le16(a, 2) / kCountsPerVolt, 0.1);
}

TEST_F(SimKitTest, RequestsArriveInPiecesAndAfterNoise) {
    // Feeds noise and a broken preamble one byte at a time ahead of two valid requests; the kit
    // must resynchronise and answer both in order.
    Bytes bytes{0x00, 0x13, 0x22, 0x44, 0x00};  // noise, then a broken preamble
    const Bytes features = wire(COMMAND_GET_FEATURES, {0xC8, 0x00});
    const Bytes mode = wire(COMMAND_GET_MODE);
    bytes.insert(bytes.end(), features.begin(), features.end());
    bytes.insert(bytes.end(), mode.begin(), mode.end());
    for (std::uint8_t b : bytes) kit.receive(&b, 1);

    const auto got = answers();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, COMMAND_GET_FEATURES);
    EXPECT_EQ(got[1].id, COMMAND_GET_MODE);
    // Only the two valid requests are logged, not the noise.
    EXPECT_EQ(kit.takeReceived(),
              (std::vector<ReceivedFrame>{{COMMAND_GET_FEATURES, {0xC8, 0x00}}, {COMMAND_GET_MODE, {}}}));
}

// --- register maps -----------------------------------------------------------

class KitRegistersTest : public SimKitTest, public ::testing::WithParamInterface<KitType> {
protected:
    // Registers 0x40..0x7F as "Read all EEPROM registers" gets them.
    RegisterFile readEeprom() {
        // Pairs start at index 1; addresses not returned stay 0 in the file.
        const Bytes a = ask(COMMAND_GET_REGISTERS, {kEepromFirst, 64});
        RegisterFile file{};
        for (std::size_t i = 1; i + 1 < a.size(); i += 2) file[a[i]] = a[i + 1];
        return file;
    }
};

INSTANTIATE_TEST_SUITE_P(SimKit, KitRegistersTest, ::testing::Values(KitType::Qvkit6200, KitType::Qvkit6202),
                         [](const auto& test) { return test.param == KitType::Qvkit6200 ? "Qvkit6200" : "Qvkit6202"; });

// The kit powers up with its map's defaults, stores every EEPROM value written and ignores writes
// to status registers.
TEST_P(KitRegistersTest, PowersUpWithItsMapAndKeepsWhatIsWritten) {
    kit.setKit(GetParam());
    EXPECT_EQ(readEeprom(), defaultRegisterFile(GetParam()));

    // Every register of the map in one frame, as "Write all EEPROM registers" sends them.
    Bytes write{0};
    RegisterFile expected = defaultRegisterFile(GetParam());
    for (const RegisterInfo& r : registerMap(GetParam())) {
        // XOR with 0xA5 changes every default, so a value left unwritten is caught; a default of
        // 0x3C becomes 0x99.
        const auto value = static_cast<std::uint8_t>(r.defaultValue ^ 0xA5);
        write.insert(write.end(), {r.address, value});
        // The leading count byte grows by one per address/value pair appended.
        ++write[0];
        if (r.kind == RegisterKind::Eeprom) expected[r.address] = value;
    }
    // The write is acknowledged with an empty payload.
    EXPECT_EQ(ask(COMMAND_SET_REGISTERS, write), Bytes{});
    EXPECT_EQ(readEeprom(), expected);
    EXPECT_EQ(le16(ask(COMMAND_GET_SYS_STATUS), 1), 0) << "error_comm";
    // Status registers ignore writes: the model never sets eeprom_data_busy.
    const BitField busy = fieldNamed(GetParam(), "reg_status", "eeprom_data_busy");
    // at(2) is the value of the first returned pair.
    EXPECT_EQ(busy.get(ask(COMMAND_GET_REGISTERS, {reg::kStatus, 1}).at(2)), 0);
}

// Below kEepromMinSupplyVolts, a register write is acknowledged but not stored and sets error_comm
// to kErrorCommEepromSupply; only a later successful write clears it.
TEST_F(SimKitTest, EepromWriteFailsWithoutVsupAndSaysSoInTheSysStatus) {
    const std::uint8_t maxHi = addressOf(KitType::Qvkit6200, "reg_v_bat_max_hi");
    auto errorComm = [&] { return le16(ask(COMMAND_GET_SYS_STATUS), 1); };
    auto stored = [&] { return ask(COMMAND_GET_REGISTERS, {maxHi, 1}).at(2); };

    kit.setSupplyVolts(kEepromMinSupplyVolts - 0.1);
    EXPECT_EQ(ask(COMMAND_SET_REGISTERS, {1, maxHi, 0x30}), Bytes{}) << "acknowledged all the same";
    EXPECT_EQ(errorComm(), kErrorCommEepromSupply);
    EXPECT_EQ(stored(), registerNamed(KitType::Qvkit6200, "reg_v_bat_max_hi").defaultValue);

    kit.setSupplyVolts(kEepromMinSupplyVolts);
    EXPECT_EQ(errorComm(), kErrorCommEepromSupply) << "only a write that succeeds clears it";
    ask(COMMAND_SET_REGISTERS, {1, maxHi, 0x30});
    EXPECT_EQ(errorComm(), 0);
    EXPECT_EQ(stored(), 0x30);
}

// --- streaming ---------------------------------------------------------------

struct RateCase {
    // A rate code and the frame rate it must produce.
    std::uint8_t code;
    unsigned framesPerSecond;
    friend void PrintTo(const RateCase& c, std::ostream* os) { *os << "rate code " << int(c.code); }
};

class StreamTest : public SimKitTest, public ::testing::WithParamInterface<RateCase> {};

// Starts the stream 1234 ms into board time and reads it in ten 100 ms pieces. The timestamps must
// step by 1000 / fps ms with no gaps, and every sample must stay in its voltage range.
TEST_P(StreamTest, OneSecondGivesTheRateWithContiguousTimestamps) {
    const auto [code, fps] = GetParam();
    kit.advance(1234ms);  // the board clock has been running before sampling starts
    startStream(code);

    std::vector<ReceivedFrame> frames;
    for (int step = 0; step < 10; ++step) {  // read in pieces, the way a host polls
        kit.advance(100ms);
        for (auto& f : answers()) frames.push_back(std::move(f));
    }
    ASSERT_EQ(frames.size(), fps);
    const std::uint32_t stepMs = 1000 / fps;
    std::uint16_t previousVhrv = 0;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const Bytes& p = frames[k].payload;
        ASSERT_EQ(frames[k].id, COMMAND_ADC_MAIN_DATA);
        ASSERT_EQ(p.size(), kMainDataPayload);
        // With code 5, at 250 fps, the timestamps run 1234, 1238, 1242 and so on.
        EXPECT_EQ(le32(p, 0), 1234 + k * stepMs);
        for (std::size_t i = 0; i < kSamplesPerFrame; ++i) {
            // Each sample is 16 bytes from offset 4, with one 16-bit reading per channel at 2 *
            // ch.
            auto volts = [&](Channel ch) { return le16(p, 4 + 16 * i + 2 * ch) / kCountsPerVolt; };
            EXPECT_GE(volts(VHRV), 0.99);
            EXPECT_LE(volts(VHRV), 3.01);
            EXPECT_GE(volts(VSTS), 3.3);
            EXPECT_LE(volts(VSTS), 4.2);
            EXPECT_NEAR(volts(VSUP), 3.3, 0.01);
            EXPECT_NEAR(volts(VAPP), 1.8, 0.01);
            EXPECT_LT(volts(VAUX0), 1.0);
            // Smooth: no jumps between neighbouring samples.
            const std::uint16_t vhrv = le16(p, 4 + 16 * i);
            // Skips only the very first sample, so the limit of 12 counts also applies across
            // frame boundaries.
            if (k + i > 0) {
                EXPECT_LE(std::abs(vhrv - previousVhrv), 12);
            }
            previousVhrv = vhrv;
        }
    }
}

// Code 4 gives 500 fps, 5 gives 250 and 6 gives 125.
INSTANTIATE_TEST_SUITE_P(SimKit, StreamTest, ::testing::Values(RateCase{4, 500}, RateCase{5, 250}, RateCase{6, 125}),
                         [](const auto& test) { return "Code" + std::to_string(test.param.code); });

TEST_F(SimKitTest, StopEndsTheStreamAfterFramesAlreadyDue) {
    startStream(6);
    // At code 6, frames are 8 ms apart, so 20 ms completes the frames at 8 and 16 ms.
    kit.advance(20ms);  // two frames complete, a third under way
    // A first byte of 0 stops the stream; frames already due are sent first, then the
    // acknowledgement, and nothing else follows.
    send(COMMAND_SET_ADC_CONFIG, {0, 0, 1, 0, 6});
    const auto got = answers();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].id, COMMAND_ADC_MAIN_DATA);
    EXPECT_EQ(got[1].id, COMMAND_ADC_MAIN_DATA);
    EXPECT_EQ(got[2].id, COMMAND_SET_ADC_CONFIG);
    EXPECT_FALSE(kit.streaming());

    kit.advance(1s);
    EXPECT_EQ(kit.available(), 0u);
}

// Two kits given the same request and the same time must emit identical bytes.
TEST_F(SimKitTest, StreamIsReproducible) {
    SimKit twin{KitType::Qvkit6200, SimClock::manual()};
    for (SimKit* k : {&kit, &twin}) {
        const Bytes start = wire(COMMAND_SET_ADC_CONFIG, {1, 0, 1, 0, 4});
        k->receive(start.data(), start.size());
        k->advance(50ms);
    }
    EXPECT_EQ(takeAll(kit), takeAll(twin));
}

// An hour of unread 500 fps data must stay buffered below 5 MiB, without being dropped entirely.
TEST_F(SimKitTest, UnreadStreamIsCappedNotHoarded) {
    startStream(4);
    kit.advance(std::chrono::hours(1));
    EXPECT_LT(kit.available(), 5u << 20);
    EXPECT_GT(kit.available(), 0u);
}

TEST_F(SimKitTest, SingleSampleFrame) {
    kit.sendSingleSample();
    const auto got = answers();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, COMMAND_ADC_MAIN_DATA_SINGLE);
    // The single-sample payload is 20 bytes, with channels from offset 4 as in the stream.
    ASSERT_EQ(got[0].payload.size(), 20u);
    EXPECT_NEAR(le16(got[0].payload, 4 + 2 * VSUP) / kCountsPerVolt, 3.3, 0.01);
}

// --- faults ------------------------------------------------------------------

TEST_F(SimKitTest, MuteLogsRequestsButSendsNothing) {
    // While muted, requests are still logged but nothing is sent, the stream included.
    startStream(4);
    kit.setMute(true);
    send(COMMAND_SET_MODE, {1, 1, 0, 0});
    kit.advance(100ms);
    EXPECT_EQ(kit.available(), 0u);
    EXPECT_EQ(kit.takeReceived().back(), (ReceivedFrame{COMMAND_SET_MODE, {1, 1, 0, 0}}));

    kit.setMute(false);
    // The mode stays at its power-up value, so a muted request was not acted on.
    EXPECT_EQ(ask(COMMAND_GET_MODE), (Bytes{3, 0})) << "a hung board did not act on the request";
    kit.advance(2ms);
    EXPECT_EQ(answers().size(), 1u) << "stream resumes";
}

TEST_F(SimKitTest, AnswerDelayHoldsAnswersBack) {
    // An answer is held until exactly 50 ms of kit time have passed.
    kit.setAnswerDelay(50ms);
    send(COMMAND_GET_MODE);
    kit.advance(49ms);
    EXPECT_EQ(kit.available(), 0u);
    kit.advance(1ms);
    EXPECT_EQ(answers().size(), 1u);
}

TEST_F(SimKitTest, LateAnswerTakesItsPlaceInTheStream) {
    startStream(4);  // a frame every 2 ms
    kit.setAnswerDelay(3ms);
    kit.advance(1500us);
    send(COMMAND_GET_MODE);  // due at 4.5 ms
    kit.advance(9ms);
    std::vector<std::uint8_t> ids;
    for (const auto& f : answers()) ids.push_back(f.id);
    EXPECT_EQ(ids, (std::vector<std::uint8_t>{COMMAND_ADC_MAIN_DATA, COMMAND_ADC_MAIN_DATA, COMMAND_GET_MODE,
                                              COMMAND_ADC_MAIN_DATA, COMMAND_ADC_MAIN_DATA, COMMAND_ADC_MAIN_DATA}));
}

// With a chunk limit of 3, available and each take report at most 3 bytes; the 22 bytes reassemble
// into one valid frame.
TEST_F(SimKitTest, MaxChunkFragmentsDelivery) {
    kit.setMaxChunk(3);
    send(COMMAND_GET_FEATURES, {0xC8, 0x00});
    EXPECT_EQ(kit.available(), 3u);
    std::array<std::uint8_t, 64> buf;
    Bytes all;
    // The loop ends when take returns 0.
    while (const std::size_t n = kit.take(buf.data(), buf.size())) {
        EXPECT_LE(n, 3u);
        all.insert(all.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
    EXPECT_EQ(all.size(), 22u);
    EXPECT_EQ(host.feed(all).size(), 1u);
}

// Every second answer is corrupted, so of 4 answers 2 decode and 2 count as a bad header or a bad
// payload.
TEST_F(SimKitTest, CorruptEveryNthFrameFailsItsChecks) {
    kit.setCorruptEvery(2);
    for (int i = 0; i < 4; ++i) send(COMMAND_GET_FEATURES, {0xC8, 0x00});
    EXPECT_EQ(answers().size(), 2u);
    const auto& c = host.parser.counters();
    EXPECT_EQ(c.badHeader + c.badPayload, 2u);
}

TEST_F(SimKitTest, InjectedNoiseSitsBetweenFrames) {
    send(COMMAND_WAKEUP);
    // Four junk bytes go out between the WAKEUP answer and the GET_MODE answer, and the parser
    // drops exactly those four.
    kit.injectOutput(Bytes{0x22, 0x44, 0x01, 0xFF});
    send(COMMAND_GET_MODE);
    const auto got = answers();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].id, COMMAND_GET_MODE);
    EXPECT_EQ(host.parser.counters().droppedBytes, 4u);
}

TEST_F(SimKitTest, ReplugRebootsTheFirmware) {
    ask(COMMAND_SET_REGISTERS, {1, 0x40, 0xEE});
    startStream(6);
    kit.advance(500ms);

    // Unplugging discards queued output, and requests sent while unplugged produce nothing.
    kit.setPlugged(false);
    EXPECT_EQ(kit.available(), 0u) << "unread bytes went with the cable";
    send(COMMAND_GET_MODE);
    kit.advance(500ms);
    EXPECT_EQ(kit.available(), 0u);

    kit.setPlugged(true);
    EXPECT_FALSE(kit.streaming());
    // Replug restores the power-up register values, so the 0xEE written before is gone.
    EXPECT_NE(ask(COMMAND_GET_REGISTERS, {0x40, 1}), (Bytes{1, 0x40, 0xEE}));
    startStream(6);
    // At code 6, the first frame completes at 8 ms and carries timestamp 0.
    kit.advance(8ms);
    const auto got = answers();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(le32(got[0].payload, 0), 0u) << "board clock restarts at power-up";
}

// Host writes and reads on two threads, as the program does; run under TSan.
TEST_F(SimKitTest, ConcurrentWriterAndReader) {
    constexpr int kRequests = 300;
    // The jthread joins at the end of the test, after the reader loop.
    std::jthread writer([this] {
        for (int i = 0; i < kRequests; ++i) send(COMMAND_GET_MODE);
    });
    std::size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Reads until all 300 answers arrive or 10 s of real time pass.
    while (got < kRequests && std::chrono::steady_clock::now() < deadline) {
        got += answers().size();
        std::this_thread::yield();
    }
    EXPECT_EQ(got, static_cast<std::size_t>(kRequests));
}

TEST(SimClockTest, SpeedScalesRealTime) {
    // At speed 1000, 2 ms of real time adds at least 2 s, on top of the 5 s advanced by hand.
    SimClock fast(1000.0);
    fast.advance(5s);
    std::this_thread::sleep_for(2ms);
    EXPECT_GE(fast.now(), 7s);

    // A manual clock ignores real time and stays at zero until advanced.
    SimClock manual = SimClock::manual();
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(manual.now(), 0us);
}

}  // namespace
}  // namespace voltaris::sim::test
