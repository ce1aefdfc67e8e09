/*
 * Tests how CyclicDisplay turns one tick into display texts. A fixture wires the display to a fake
 * link and to a sample store fed with single data frames; the link's board answers HRV-status and
 * register requests from fields the test can change. Each test sets the connection, measuring and
 * register-poll flags in the shared state, calls tick() and checks the returned CyclicStatus
 * fields. An empty optional there means a label keeps its old text.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "FakeLink.h"
#include "RecordingHost.h"
#include "base/AppState.h"
#include "link/Commands.h"
#include "measure/CyclicDisplay.h"
#include "measure/SampleStore.h"

using namespace voltaris;
using voltaris::test::FakeBridge;
using voltaris::test::wire;

namespace {

// The display over a link whose board answers HRV status and status registers
// from what the test sets.
struct DisplayFixture : voltaris::test::FakeLink {
    SampleStore store{device};
    voltaris::test::RecordingHost host;
    CyclicDisplay display{state, commands, store, device, host};
    std::vector<std::uint8_t> hrvAnswer = {0x00, 0x0E, 0, 0};
    // Count 7, then address/value pairs; 0x22 holds 0xA5 and 0x23 holds 0x0F, which the register
    // test reads back as the bits 10100101 and 00001111, most significant bit first.
    std::vector<std::uint8_t> registerAnswer = {7, 0x1D, 0x2A, 0x1E, 0,    0x1F, 0,   0x20,
                                                0, 0x21, 0,    0x22, 0xA5, 0x23, 0x0F};
    bool answer = true;

    DisplayFixture() : FakeLink(true) {
        // w[4] is the command id, the byte after the four-byte preamble; an empty reply, or a
        // request for any other command, gives the display no answer.
        bridge.setResponder([this](const std::vector<std::uint8_t>& w) {
            if (!answer) return std::vector<std::uint8_t>{};
            if (w[4] == COMMAND_GET_HRV_STATUS) return wire(COMMAND_GET_HRV_STATUS, hrvAnswer);
            if (w[4] == COMMAND_GET_REGISTERS) return wire(COMMAND_GET_REGISTERS, registerAnswer);
            return std::vector<std::uint8_t>{};
        });
        state.usbConnected = true;
    }
    void setVsup(std::uint16_t counts) {
        std::vector<std::uint8_t> single(20, 0);
        // Word 6 lies at byte 4 + 2·6 = 16, low byte first.
        single[4 + 12] = static_cast<std::uint8_t>(counts);  // w6 is VSUP
        single[4 + 13] = static_cast<std::uint8_t>(counts >> 8);
        store.storeSingleDataFrame(single);
    }
};

}  // namespace

TEST(CyclicDisplay, VoltageAndHexTexts) {
    const std::pair<std::uint32_t, const char*> volts[] = {
        {0, "0.0000 V"}, {10923, "1.6667 V"}, {65535, "9.9998 V"}, {5898, "0.9000 V"}, {1024, "0.1563 V"}};
    // The expected texts fit counts × 10 / 65536 at four decimals: 1024 gives exactly 0.15625, a
    // tie that rounds up to 0.1563.
    for (auto [counts, text] : volts) EXPECT_EQ(voltageText(counts), text);
    EXPECT_EQ(hexByteText(0x2A), "2Ah");
    EXPECT_EQ(hexByteText(0x00), "00h");
}

TEST(CyclicDisplay, HarvesterStatusFollowsFlagsAboveTheSupplyThreshold) {
    struct Case {
        std::uint16_t vsup;
        std::uint8_t pins, i2c;
        const char *hrv, *bat, *address;
    };
    // 5898 counts is 0.9000 V and shows HiZ; from 5899 up, bit 0 of the pins drives hrvLow and bit
    // 1 drives batLow, and addresses above 7Fh show as ---.
    const Case cases[] = {
        {5898, 0x03, 0x0E, "HiZ", "HiZ", "0Eh"}, {5899, 0x03, 0x00, "YES", "YES", "00h"},
        {5899, 0x00, 0x7F, "NO", "NO", "7Fh"},   {20000, 0x01, 0x80, "YES", "NO", "---"},
        {20000, 0x02, 0xFF, "NO", "YES", "---"},
    };
    for (const auto& c : cases) {
        DisplayFixture f;
        f.setVsup(c.vsup);
        f.hrvAnswer = {c.pins, c.i2c, 0, 0};
        const CyclicStatus s = f.display.tick();
        EXPECT_EQ(s.hrvLow, c.hrv) << c.vsup << " " << int(c.pins);
        EXPECT_EQ(s.batLow, c.bat);
        EXPECT_EQ(s.i2cAddress, c.address);
        EXPECT_FALSE(s.voltages.has_value());  // not measuring
    }
}

TEST(CyclicDisplay, NothingAskedWhileDisconnectedAndNoAnswerKeepsOrClearsLabels) {
    DisplayFixture f;
    f.state.usbConnected = false;
    f.state.registerPollEnabled = true;
    f.answer = false;
    const CyclicStatus s = f.display.tick();
    EXPECT_FALSE(s.hrvLow.has_value());  // HRV labels keep their text
    EXPECT_EQ(s.luxMeterResult, "---");  // register labels are cleared
    EXPECT_EQ(s.regStatus->at(3), "---");
    for (const auto& w : f.bridge.writes()) EXPECT_NE(w[4], COMMAND_GET_HRV_STATUS);
}

TEST(CyclicDisplay, StatusRegisterBitsAndShortAnswers) {
    DisplayFixture f;
    f.state.registerPollEnabled = true;
    CyclicStatus s = f.display.tick();
    EXPECT_EQ(s.luxMeterResult, "2Ah");
    EXPECT_EQ(*s.regStatus, (std::array<std::string, 8>{"1", "0", "1", "0", "0", "1", "0", "1"}));
    EXPECT_EQ(*s.regVldStatus, (std::array<std::string, 8>{"0", "0", "0", "0", "1", "1", "1", "1"}));
    // Only two pairs: even though 0x1D is among them, the lux result falls back to ---.
    f.registerAnswer = {2, 0x1D, 0x2A, 0x1E, 0};
    s = f.display.tick();
    EXPECT_EQ(s.luxMeterResult, "---");
}

TEST(CyclicDisplay, MeasuringShowsTheLatestValuesInVolts) {
    DisplayFixture f;
    // Voltages appear while measuring and come from the store, even with USB disconnected.
    f.state.measuring = true;
    f.state.usbConnected = false;
    std::vector<std::uint8_t> single(20, 0);
    single[4] = 0xAB;  // VHRV = 10923
    single[5] = 0x2A;
    f.store.storeSingleDataFrame(single);
    const CyclicStatus s = f.display.tick();
    ASSERT_TRUE(s.voltages.has_value());
    EXPECT_EQ((*s.voltages)[VHRV], "1.6667 V");
    EXPECT_EQ((*s.voltages)[VAPP], "0.0000 V");
}
