// The simulated kit's analog side as the host sees it: switches, thresholds,
// status pins and registers.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/RegisterMap.h"
#include "tests/sim/SimTestSupport.h"

namespace voltaris::sim::test {
namespace {

using namespace std::chrono_literals;
using namespace switch_bits;
using Micros = std::chrono::microseconds;

// Switch words as the host's interlocks leave them.
constexpr std::uint16_t kNormal = 0;
constexpr std::uint16_t kHrvDischarged = kHrvConnectOpen | kHrvDischargeClosed;
constexpr std::uint16_t kLtsDischarged = kLtsConnectOpen | kLtsDischargeClosed;
constexpr std::uint16_t kStsDischarged = kHrvConnectOpen | kLtsConnectOpen | kStsDischargeClosed;
constexpr std::uint16_t kConfigure = kConfigureMode | kHrvConnectOpen | kLtsConnectOpen | kLtsDischargeClosed;

// Bits as the Measure page labels them.
constexpr std::uint8_t kStatusHrvLow = 0x20, kStatusBatLow = 0x10, kStatusDcdcToLts = 0x08, kStatusLtsOnSts = 0x04,
                       kStatusUsbOn = 0x02, kStatusLtsProtect = 0x01;
constexpr std::uint8_t kVldLtsMinHi = 0x80, kVldLtsMinLo = 0x40, kVldStsAplHi = 0x08, kVldStsAplLo = 0x04,
                       kVldStsMinHi = 0x02, kVldStsMinLo = 0x01, kVldAllSts = 0x3F;
constexpr std::uint8_t kChgDcdcOn = 0x01, kChgAplOn = 0x02;

class BoardTest : public KitTest {
protected:
    double volts(Channel ch) { return kit.channels()[ch] / kCountsPerVolt; }
    // Only the word's low byte goes out; the other three payload bytes are fixed.
    void setSwitches(std::uint16_t word) { ask(COMMAND_SET_SWITCHES, {static_cast<std::uint8_t>(word), 0, 0x3F, 0}); }
    void writeRegister(std::uint8_t address, std::uint8_t value) { ask(COMMAND_SET_REGISTERS, {1, address, value}); }
    // The first byte of the answer carries the status pins.
    std::uint8_t statPins() { return ask(COMMAND_GET_HRV_STATUS).at(0); }
    // Registers 0x1D..0x23 as the cyclic display reads them.
    Bytes statusRegisters() {
        // Skips the answer's first two bytes, then takes every other byte as one register's value.
        const Bytes a = ask(COMMAND_GET_REGISTERS, {kStatusFirst, kStatusCount});
        Bytes values;
        for (std::size_t i = 2; i < a.size(); i += 2) values.push_back(a[i]);
        return values;
    }
    // Highest value of a channel over the next `span`, looked at every 20 ms.
    double peak(Channel ch, Micros span) {
        double top = 0.0;
        // The first sample comes after 20 ms and the last at span, and the maximum starts at 0, so
        // readings below zero report as 0.
        for (Micros t{0}; t < span; t += 20ms) {
            kit.advance(20ms);
            top = std::max(top, volts(ch));
        }
        return top;
    }
};

TEST_F(BoardTest, PowerUpLooksLikeAWorkingBoard) {
    kit.advance(2s);
    EXPECT_GT(volts(VHRV), 1.0);
    EXPECT_LT(volts(VHRV), 3.0);
    EXPECT_NEAR(volts(VLTS), 3.7, 0.1);
    EXPECT_NEAR(volts(VSUP), 3.3, 0.01);
    EXPECT_NEAR(volts(VAPP), 1.8, 0.01);
    const double sts = volts(VSTS);
    kit.advance(10s);
    // The harvester is connected and lit, so the STS should gain more than 50 mV over ten seconds.
    EXPECT_GT(volts(VSTS), sts + 0.05) << "the harvester charges the STS";
}

TEST_F(BoardTest, HrvDischargeEmptiesTheInputAndConnectRestoresIt) {
    kit.advance(1s);
    setSwitches(kHrvDischarged);
    kit.advance(500ms);
    EXPECT_LT(volts(VHRV), 0.1);

    setSwitches(kNormal);
    kit.advance(500ms);
    EXPECT_GT(volts(VHRV), 1.0);
}

TEST_F(BoardTest, LtsDischargePullsTheLtsDown) {
    setSwitches(kLtsDischarged);
    kit.advance(5s);
    const double early = volts(VLTS);
    EXPECT_LT(early, 3.5);
    kit.advance(30s);
    EXPECT_LT(volts(VLTS), 0.3);
}

struct PlateauCase {
    const char* name;
    // Any time of 180 s or more skips the write; only the unwritten power-up thresholds then
    // apply.
    Micros writeAt;  // when the lowered thresholds go in; past the run: never
    std::uint8_t maxHi, maxLo;
    friend void PrintTo(const PlateauCase& c, std::ostream* os) { *os << c.name; }
};

class PlateauTest : public BoardTest, public ::testing::WithParamInterface<PlateauCase> {};

TEST_P(PlateauTest, StsStopsChargingAtTheMaxThreshold) {
    const PlateauCase& c = GetParam();
    // For the 1000 s case the kit runs 1000 s here and the next step adds nothing, because min
    // clamps the remainder to 0.
    kit.advance(c.writeAt);
    if (c.writeAt < 180s) {
        writeRegister(addressOf(KitType::Qvkit6200, "reg_v_bat_max_hi"), c.maxHi);
        writeRegister(addressOf(KitType::Qvkit6200, "reg_v_bat_max_lo"), c.maxLo);
    }
    // The other cases end up at 180 s in total, so the STS has settled before the peak is taken.
    kit.advance(180s - std::min<Micros>(c.writeAt, 180s));
    // For maxHi 50 the plateau is 51×0.073 = 3.723 V; for 55 it is 56×0.073 = 4.088 V.
    const double plateau = (c.maxHi + 1) * 0.073;
    const double top = peak(VSTS, 60s);
    // The peak may overshoot by at most 10 mV but fall short by up to 30 mV.
    EXPECT_LE(top, plateau + 0.01);
    EXPECT_GE(top, plateau - 0.03);
}

INSTANTIATE_TEST_SUITE_P(Board, PlateauTest,
                         ::testing::Values(PlateauCase{"PowerUpThresholds", 1000s, 55, 53},
                                           PlateauCase{"LoweredAtStart", 0s, 50, 48},
                                           PlateauCase{"LoweredWhileFull", 60s, 50, 48}),
                         [](const auto& test) { return std::string(test.param.name); });

struct StatusCase {
    const char* name;
    std::uint16_t switches;
    double light;
    double supply;
    Micros after;
    std::uint8_t pins;
    // Each mask picks the bits a case checks and the value next to it is what those bits must
    // read, so unrelated bits are free.
    std::uint8_t statusMask, status;  // reg_status
    std::uint8_t vldMask, vld;        // reg_vld_status
    std::uint8_t chgMask, chg;        // reg_chg_status
    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
};

class StatusTest : public BoardTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, PinsAndRegistersFollowTheBoard) {
    const StatusCase& c = GetParam();
    kit.setLight(c.light);
    kit.setSupplyVolts(c.supply);
    // The mode request goes first, so configure mode is set before the switch word that needs it.
    if (c.switches & kConfigureMode) ask(COMMAND_SET_MODE, {1, 0, 0x10, 0x0E});
    setSwitches(c.switches);
    kit.advance(c.after);

    EXPECT_EQ(statPins(), c.pins);
    const Bytes r = statusRegisters();
    ASSERT_EQ(r.size(), kStatusCount);
    // Registers are indexed by address minus kStatusFirst, matching the start of the read.
    EXPECT_EQ(r[0x22 - kStatusFirst] & c.statusMask, c.status);
    EXPECT_EQ(r[0x23 - kStatusFirst] & c.vldMask, c.vld);
    EXPECT_EQ(r[0x21 - kStatusFirst] & c.chgMask, c.chg);
    // The lux meter reads above zero exactly when there is light and the harvester connect switch
    // is not open.
    EXPECT_EQ(r[0x1D - kStatusFirst] > 0, c.light > 0 && !(c.switches & kHrvConnectOpen)) << "lux meter";
}

// Bits most cases check together; cases add more bits through their own masks.
constexpr std::uint8_t kAlarms = kStatusHrvLow | kStatusBatLow | kStatusLtsProtect | kStatusUsbOn;

INSTANTIATE_TEST_SUITE_P(
    Board, StatusTest,
    ::testing::Values(StatusCase{"Charging", kNormal, 1.0, 3.3, 2s, 0x00, kAlarms, kStatusUsbOn,
                                 kVldLtsMinHi | kVldLtsMinLo | kVldStsMinHi | kVldStsMinLo,
                                 kVldLtsMinHi | kVldLtsMinLo | kVldStsMinHi | kVldStsMinLo, kChgDcdcOn | kChgAplOn,
                                 kChgDcdcOn | kChgAplOn},
                      StatusCase{"StsFullNeedsNoBackup", kNormal, 1.0, 3.3, 45s, 0x00, kStatusLtsOnSts, 0,
                                 kVldStsAplHi | kVldStsAplLo, kVldStsAplHi | kVldStsAplLo, kChgAplOn, kChgAplOn},
                      StatusCase{"Darkness", kNormal, 0.0, 3.3, 2s, 0x01, kAlarms | kStatusDcdcToLts,
                                 kStatusHrvLow | kStatusUsbOn, 0, 0, kChgDcdcOn, 0},
                      StatusCase{"LtsEmpty", kLtsDischarged, 1.0, 3.3, 60s, 0x02, kAlarms | kStatusLtsOnSts,
                                 kStatusBatLow | kStatusLtsProtect | kStatusUsbOn, kVldLtsMinHi | kVldLtsMinLo, 0, 0,
                                 0},
                      StatusCase{"StsEmpty", kStsDischarged, 1.0, 3.3, 10s, 0x03, kAlarms,
                                 kStatusHrvLow | kStatusBatLow | kStatusLtsProtect | kStatusUsbOn, kVldAllSts, 0,
                                 kChgDcdcOn | kChgAplOn, 0},
                      StatusCase{"ConfigureMode", kConfigure, 1.0, 3.3, 5s, 0x03, kStatusDcdcToLts | kStatusLtsOnSts, 0,
                                 0, 0, kChgDcdcOn | kChgAplOn, 0},
                      StatusCase{"UsbSupplyLost", kNormal, 1.0, 0.5, 1s, 0x00, kStatusUsbOn, 0, 0, 0, 0, 0}),
    [](const auto& test) { return std::string(test.param.name); });

// The model reads the ULP output and its cut-off level where the kit's own
// map keeps them; the same byte at the other kit's address does nothing to it.
class KitMapBoardTest : public BoardTest, public ::testing::WithParamInterface<KitType> {};

TEST_P(KitMapBoardTest, UlpOutputFollowsTheKitsOwnRegisters) {
    const KitType own = GetParam();
    // The other kit serves to prove that the model ignores a write at an address that is not its
    // own.
    const KitType other = own == KitType::Qvkit6200 ? KitType::Qvkit6202 : KitType::Qvkit6200;
    kit.setKit(own);
    const std::uint8_t minLo = addressOf(own, "reg_v_bat_min_lo");
    // Required, since with equal addresses the next writes could not tell the two kits apart.
    ASSERT_NE(addressOf(other, "reg_v_bat_min_lo"), minLo);
    kit.advance(1s);
    // 0.365 V is 5×0.073, the threshold for value 4.
    EXPECT_NEAR(volts(VAUX0), thresholdVolts(4), 0.01) << "power-up: 0.365 V";

    const BitField ulpVout = fieldNamed(own, "reg_ldo_cfg", "ulp_ldo_vout");
    const std::uint8_t ldo = registerNamed(own, "reg_ldo_cfg").defaultValue;
    // Read-modify-write on the default value: clears only ulp_ldo_vout and puts 7 there, which
    // gives 8×0.073 = 0.584 V.
    writeRegister(addressOf(own, "reg_ldo_cfg"), static_cast<std::uint8_t>((ldo & ~ulpVout.mask()) | ulpVout.put(7)));
    kit.advance(1s);
    EXPECT_NEAR(volts(VAUX0), 0.584, 0.01);

    // 4.453 V: above anything the STS reaches, so the ULP output stops.
    writeRegister(addressOf(other, "reg_v_bat_min_lo"), 60);
    kit.advance(1s);
    EXPECT_NEAR(volts(VAUX0), 0.584, 0.01) << "not this kit's threshold";
    writeRegister(minLo, 60);
    kit.advance(1s);
    EXPECT_LT(volts(VAUX0), 0.01);
}

INSTANTIATE_TEST_SUITE_P(Board, KitMapBoardTest, ::testing::Values(KitType::Qvkit6200, KitType::Qvkit6202),
                         [](const auto& test) { return test.param == KitType::Qvkit6200 ? "Qvkit6200" : "Qvkit6202"; });

TEST_F(BoardTest, ConfigureModeHoldsTheStsAndSwitchesTheApplicationOff) {
    // The same request is sent before configure mode in the status cases.
    ask(COMMAND_SET_MODE, {1, 0, 0x10, 0x0E});  // StsVoltage 3600 mV
    setSwitches(kConfigure);
    kit.advance(5s);
    // In configure mode the application output must drop below 50 mV while the STS is held near
    // 3.6 V.
    EXPECT_LT(volts(VAPP), 0.05);
    EXPECT_NEAR(volts(VSTS), 3.6, 0.02);

    setSwitches(kNormal);
    // Mode 3 with the same voltage bytes has to bring the application output back to 1.8 V.
    ask(COMMAND_SET_MODE, {3, 0, 0x10, 0x0E});
    kit.advance(1s);
    EXPECT_NEAR(volts(VAPP), 1.8, 0.01);
}

TEST_F(BoardTest, SupplyWordFollowsVsup) {
    kit.setSupplyVolts(0.8);
    // The supply word is the little-endian 16 bits at offset 5 of the answer.
    EXPECT_NEAR(le16(ask(COMMAND_GET_SYS_STATUS), 5) / kCountsPerVolt, 0.8, 0.01);
}

// The state depends on the inputs and their times only: a kit streaming at
// full rate and polled like the program does ends where an unwatched one does.
TEST_F(BoardTest, StateDoesNotDependOnHowOftenItIsSampled) {
    // A second kit on a manual clock that never streams and is never polled; it receives only the
    // state-changing requests.
    SimKit quiet{KitType::Qvkit6200, SimClock::manual()};
    auto both = [&](auto&& action) {
        action(kit);
        action(quiet);
    };
    // Each request drains the kit's output afterwards, so unread answers do not pile up between
    // steps.
    auto request = [](std::uint8_t id, Bytes payload) {
        return [id, payload](SimKit& k) {
            const Bytes b = wire(id, payload);
            k.receive(b.data(), b.size());
            takeAll(k);
        };
    };
    // Streaming runs only on the fixture's kit, which makes the two kits differ in how often they
    // are sampled.
    startStream(4);
    auto watch = [&](Micros span) {
        // Both kits advance by the same 300 ms steps, but only the streaming kit is polled the way
        // the program polls.
        for (Micros t{0}; t < span; t += 300ms) {
            kit.advance(300ms);
            quiet.advance(300ms);
            request(COMMAND_GET_HRV_STATUS, {})(kit);
            request(COMMAND_GET_REGISTERS, {kStatusFirst, kStatusCount})(kit);
        }
    };

    watch(600ms);
    both(request(COMMAND_SET_SWITCHES, {kHrvDischarged, 0, 0x3F, 0}));
    watch(900ms);
    both(request(COMMAND_SET_REGISTERS, {1, addressOf(KitType::Qvkit6200, "reg_v_bat_max_hi"), 50}));
    both(request(COMMAND_SET_SWITCHES, {kNormal, 0, 0x3F, 0}));
    watch(1500ms);
    both([](SimKit& k) { k.setLight(0.3); });
    watch(3s);

    // Equal channels show that polling and streaming left the analog state unchanged.
    EXPECT_EQ(kit.channels(), quiet.channels());
    const Bytes statusRequest = wire(COMMAND_GET_REGISTERS, {kStatusFirst, kStatusCount});
    // Stream output already waiting is drained first, so the answer compared next is the status
    // read alone.
    takeAll(kit);
    for (SimKit* k : {&kit, &quiet}) k->receive(statusRequest.data(), statusRequest.size());
    HostSide other;
    const auto a = answers();
    // A fresh HostSide decodes the quiet kit's output, so both answers are parsed the same way
    // before they are compared.
    const auto b = other.feed(takeAll(quiet));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace voltaris::sim::test
