#pragma once
// One tick of the 300 ms timer: live voltages while measuring, the harvester
// status while connected, the status registers while register polling is on.
#include <array>
#include <cstdint>
#include <string>

#include "base/Host.h"

namespace voltaris {

struct AppState;
class Commands;
class DeviceStateStore;
class SampleStore;

inline constexpr std::uint8_t kStatusRegisterFirst = 0x1D;
inline constexpr std::uint8_t kStatusRegisterCount = 7;
inline constexpr int kStatusRegisterWaitMs = 10;

// counts × 5/32768 as "#0.0000 V": 10923 gives "1.6667 V".
std::string voltageText(std::uint32_t counts);
// "2Ah"
std::string hexByteText(std::uint8_t value);
// The seventeen register labels at "---".
CyclicStatus unknownRegisterLabels();

// The Measure page's status labels as they stand after a run of ticks: a
// field a tick leaves empty keeps its text. They start as the window does.
struct StatusLabels {
    std::string hrvLow = "YES";
    std::string batLow = "---";
    std::string i2cAddress = "---";
    std::string luxMeterResult = "---";
    std::array<std::string, 8> regStatus{"---", "---", "---", "---", "---", "---", "---", "---"};  // bits 7..0
    std::array<std::string, 8> regVldStatus = regStatus;

    void apply(const CyclicStatus& s);
};

class CyclicDisplay {
public:
    CyclicDisplay(const AppState& state, Commands& commands, const SampleStore& store, const DeviceStateStore& device,
                  Host& host)
        : state_(state), commands_(commands), store_(store), device_(device), host_(host) {}

    // TimerCyclicTimer. Returns what it showed, for callers that print it.
    CyclicStatus tick();

private:
    const AppState& state_;
    Commands& commands_;
    const SampleStore& store_;
    const DeviceStateStore& device_;
    Host& host_;
};

}  // namespace voltaris
