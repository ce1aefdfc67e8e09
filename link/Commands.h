#pragma once
// One sender per command. Senders that wait return 0 when the answer arrived
// and 1 otherwise; the others always return 0. A sender never repeats its frame.
#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "link/LinkContext.h"
#include "wire/Frame.h"

namespace voltaris {

struct AppState;

inline constexpr int kWaitGetFeaturesMs = 100;
inline constexpr int kWaitGetSysStatusMs = 800;
inline constexpr int kWaitGetModeMs = 100;
inline constexpr int kWaitGetAdcConfigMs = 100;
inline constexpr int kWaitGetHrvStatusMs = 10;
inline constexpr std::int32_t kDefaultStsVoltage = 3600;

// Rate code of the sample-rate selector item: "12.5 ksps" 4, "6.26 ksps" 5,
// "3.125 ksps" 6; no selection (-1) gives 3.
constexpr std::uint8_t rateCodeOfItem(int itemIndex) { return static_cast<std::uint8_t>(itemIndex + 4); }
// Milliseconds between two samples for a rate code; 0 for codes without one.
constexpr double samplePeriodOfRateCode(std::uint8_t code) {
    return code == 4 ? 0.08 : code == 5 ? 0.16 : code == 6 ? 0.32 : 0.0;
}

// Switch byte of COMMAND_SET_SWITCHES: connect switches inverted (bit set = open).
std::uint8_t switchBits(const AppState& s);

// How the waits of this program run went: answered within their wait, or not.
struct WaitTally {
    std::uint64_t answered = 0;
    std::uint64_t late = 0;
};

class Commands {
public:
    Commands(LinkContext& link, AppState& state) : link_(link), state_(state) {}

    // Where setMode takes the STS voltage from (the register description); 3600 until set.
    void setStsVoltageSource(std::function<std::int32_t()> source) { stsVoltage_ = std::move(source); }
    // Told the sample period whenever setAdcConfig sends a known rate code.
    void setSamplePeriodSink(std::function<void(double)> sink) { samplePeriodSink_ = std::move(sink); }
    // The (address, value) pairs of every register node, for setRegisters in "all" mode.
    void setRegisterPairsSource(std::function<std::vector<std::pair<std::uint8_t, std::uint8_t>>()> source) {
        registerPairs_ = std::move(source);
    }

    void writeFrame(const Frame& frame);
    int waitForResponse(std::uint8_t id, int waitMs);
    // Every wait so far, on any thread. A late one is what tells an engineer
    // that the USB setup (latency timer, buffering) does not keep up.
    WaitTally waitTally() const { return {waitsAnswered_.load(), waitsLate_.load()}; }

    int getFeatures();
    int getSysStatus();
    int setMode();
    int getMode();
    int setSwitches();
    int setAdcConfig(std::uint16_t val, std::uint16_t word2);
    int getAdcConfig();
    // mode 1: one register; any other mode: every register node. Refused (1)
    // when the registers do not fit one frame or the driver refused the frame.
    int setRegisters(std::uint8_t mode, std::uint8_t address, std::uint8_t value);
    int getRegisters(std::uint8_t start, std::uint8_t count, int waitMs);
    int getHrvStatus();
    int wakeup();
    int initSequence();

private:
    int sendAndWait(std::uint8_t id, std::initializer_list<std::uint8_t> payload, int waitMs);

    LinkContext& link_;
    AppState& state_;
    std::function<std::int32_t()> stsVoltage_;
    std::function<void(double)> samplePeriodSink_;
    std::function<std::vector<std::pair<std::uint8_t, std::uint8_t>>()> registerPairs_;
    std::atomic<std::uint64_t> waitsAnswered_{0};
    std::atomic<std::uint64_t> waitsLate_{0};
};

}  // namespace voltaris
