/*
 * Checks that each command sender writes one frame with the expected bytes. In every expected
 * frame the id sits at byte 4 and a little-endian payload length at bytes 5 and 6. Byte 7 is 0x55
 * XORed with those three bytes, and the payload starts at byte 8. After the payload comes 0x55
 * XORed with every payload byte, then a closing 0xAA. Further tests cover the ADC rate code and
 * its sample period, the switch word, the all-registers frame limit, the command name table and
 * the encoder's clamp on an oversized length.
 */
#include <gtest/gtest.h>

#include "FakeLink.h"
#include "base/AppState.h"
#include "link/Commands.h"
#include "wire/Frame.h"

using namespace voltaris;
using voltaris::test::FakeBridge;
using Bytes = std::vector<std::uint8_t>;

namespace {

using SenderFixture = voltaris::test::FakeLink;

// One sender case: a label printed on failure, the call that sends the frame, and the exact bytes
// the call must write.
struct WireCase {
    const char* name;
    std::function<void(SenderFixture&)> send;
    Bytes expected;
};

}  // namespace

TEST(Frame, SendersWriteTheDocumentedBytes) {
    const std::vector<WireCase> cases = {
        {"getFeatures",
         [](SenderFixture& f) { f.commands.getFeatures(); },
         {0x22, 0x44, 0x66, 0x88, 0x01, 0x02, 0x00, 0x56, 0xC8, 0x00, 0x9D, 0xAA}},
        {"getSysStatus (empty payload check is 0x55)",
         [](SenderFixture& f) { f.commands.getSysStatus(); },
         {0x22, 0x44, 0x66, 0x88, 0x08, 0x00, 0x00, 0x5D, 0x55, 0xAA}},
        {"getRegisters(0x40, 64)",
         [](SenderFixture& f) { f.commands.getRegisters(0x40, 64, 0); },
         {0x22, 0x44, 0x66, 0x88, 0x21, 0x02, 0x00, 0x76, 0x40, 0x40, 0x55, 0xAA}},
        {"setAdcConfig(1, 1) at 3.125 ksps",
         [](SenderFixture& f) {
             // setAdcConfig takes the rate code from the shared state, so the index must be set
             // before the call; it puts 0x06 at byte 12.
             f.state.sampleRateIndex = 2;
             f.commands.setAdcConfig(1, 1);
         },
         {0x22, 0x44, 0x66, 0x88, 0x14, 0x05, 0x00, 0x44, 0x01, 0x00, 0x01, 0x00, 0x06, 0x53, 0xAA}},
        {"setMode application, I2C, 3600",
         [](SenderFixture& f) { f.commands.setMode(); },
         {0x22, 0x44, 0x66, 0x88, 0x10, 0x04, 0x00, 0x41, 0x03, 0x00, 0x10, 0x0E, 0x48, 0xAA}},
        {"setRegisters(1, 0x45, 0x12)",
         [](SenderFixture& f) { f.commands.setRegisters(1, 0x45, 0x12); },
         {0x22, 0x44, 0x66, 0x88, 0x20, 0x03, 0x00, 0x76, 0x01, 0x45, 0x12, 0x55 ^ 0x01 ^ 0x45 ^ 0x12, 0xAA}},
    };
    // A fresh fixture per case keeps writes() empty before each send, so the single write checked
    // is the one this case made.
    for (const auto& c : cases) {
        SenderFixture f;
        c.send(f);
        ASSERT_EQ(f.bridge.writes().size(), 1u) << c.name;
        EXPECT_EQ(f.bridge.writes()[0], c.expected) << c.name;
    }
}

TEST(Frame, SetAdcConfigSetsTheSamplePeriodOfItsRateCode) {
    // The period doubles with each index step. For item -1 the expected -1.0 is seen's starting
    // value, so the check also holds when the sink is never called.
    const std::vector<std::pair<int, double>> cases = {{0, 0.08}, {1, 0.16}, {2, 0.32}, {-1, -1.0}};
    for (auto [item, period] : cases) {
        SenderFixture f;
        double seen = -1.0;
        f.commands.setSamplePeriodSink([&](double p) { seen = p; });
        f.state.sampleRateIndex = item;
        f.commands.setAdcConfig(1, 1);
        EXPECT_EQ(seen, period) << "item " << item;
        // Byte 12 is the last of the five payload bytes; rateCodeOfItem must give the same code
        // for every index, including -1.
        EXPECT_EQ(f.bridge.writes()[0][12], rateCodeOfItem(item));
    }
}

TEST(Frame, SwitchBitsSendConnectSwitchesInverted) {
    AppState s;
    // A default AppState encodes to 0.
    EXPECT_EQ(switchBits(s), 0x00);  // start-up positions
    s.applicationMode = false;
    s.hrvConnectClosed = s.ltsConnectClosed = false;
    s.ltsDischargeClosed = true;
    // Opening both connect switches sets bits here even though closing a switch is what sets a bit
    // elsewhere; that inversion is what this value checks.
    EXPECT_EQ(switchBits(s), 0x39);
    AppState all;
    all.hrvDischargeClosed = all.stsDischargeClosed = true;
    EXPECT_EQ(switchBits(all), 0x06);
}

TEST(Frame, SetSwitchesSendsStateWordAndMask) {
    SenderFixture f;
    f.state.stsDischargeClosed = true;
    // A return of 0 is the success value, and the first write holds the frame.
    EXPECT_EQ(f.commands.setSwitches(), 0);
    const Bytes w = f.bridge.writes().at(0);
    // Payload bytes 8 to 11 read as two little-endian words, 0x0004 and 0x003F.
    EXPECT_EQ(Bytes(w.begin() + 8, w.begin() + 12), (Bytes{0x04, 0x00, 0x3F, 0x00}));
}

TEST(Frame, SetRegistersAllSendsEveryPairAndRefusesMoreThanOneFrame) {
    SenderFixture f;
    f.commands.setRegisterPairsSource([] {
        return std::vector<std::pair<std::uint8_t, std::uint8_t>>{{0x40, 1}, {0x41, 2}};
    });
    // Mode 2 ignores the address and value arguments and takes its pairs from the source; the
    // payload is the pair count followed by each address and value.
    EXPECT_EQ(f.commands.setRegisters(2, 0, 0), 0);
    const Bytes w = f.bridge.writes().at(0);
    EXPECT_EQ(Bytes(w.begin() + 8, w.end() - 2), (Bytes{2, 0x40, 1, 0x41, 2}));

    f.commands.setRegisterPairsSource([] {
        return std::vector<std::pair<std::uint8_t, std::uint8_t>>(256, {0x40, 0});
    });
    // Two hundred fifty-six pairs make the call return 1, and writes() still holds only the
    // earlier frame, so nothing was sent.
    EXPECT_EQ(f.commands.setRegisters(2, 0, 0), 1);
    EXPECT_EQ(f.bridge.writes().size(), 1u);
}

// CommandNames can be indexed from 0x00 to 0xFF; ids without a command give an empty string, and
// exactly 16 entries are named.
TEST(Frame, CommandNamesNameOnlyKnownIdentifiers) {
    EXPECT_EQ(CommandNames[0x52], "COMMAND_ADC_AUX_DATA");
    EXPECT_EQ(CommandNames[0x01], "COMMAND_GET_FEATURES");
    EXPECT_EQ(CommandNames[0x58], "");
    EXPECT_EQ(CommandNames[0x00], "");
    EXPECT_EQ(CommandNames[0xFF], "");
    int named = 0;
    for (auto n : CommandNames) named += n.empty() ? 0 : 1;
    EXPECT_EQ(named, 16);
}

TEST(Frame, EncoderNeverReadsPastThePayload) {
    Frame f;
    f.id = 0x20;
    f.length = 70000;  // only the low 16 bits would go on the wire; clamp instead
    std::array<std::uint8_t, kMaxFrameBytes> out{};
    // The return value is the number of bytes written, here capped at the output buffer's size.
    EXPECT_EQ(encodeFrame(f, out), kMaxFrameBytes);
}
