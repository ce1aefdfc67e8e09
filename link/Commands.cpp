/*
 * Builds command frames, writes them to the bridge and, for commands that expect an answer, polls
 * the shared status table until the receive thread marks the id Answered or the wait runs out.
 * Most senders go through sendAndWait: a negative wait only writes, and any other wait counts the
 * sender as waiting, writes, then waits. Each write leaves the id at Sent until a wait resets it
 * to Idle. Values the state does not hold come from the optional hooks.
 */
#include "link/Commands.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/AppState.h"

namespace voltaris {

using namespace std::chrono_literals;

// Closed connect switches and application mode clear their bits, while closed discharge switches
// set theirs; every switch open outside application mode gives 0x01|0x08|0x20 = 0x29.
std::uint8_t switchBits(const AppState& s) {
    std::uint8_t b = 0;
    if (!s.hrvConnectClosed) b |= 0x01;
    if (s.hrvDischargeClosed) b |= 0x02;
    if (s.stsDischargeClosed) b |= 0x04;
    if (!s.ltsConnectClosed) b |= 0x08;
    if (s.ltsDischargeClosed) b |= 0x10;
    if (!s.applicationMode) b |= 0x20;
    return b;
}

void Commands::writeFrame(const Frame& frame) {
    std::array<std::uint8_t, kMaxFrameBytes> wire{};
    const std::size_t n = encodeFrame(frame, wire);
    // Sent goes first so that an answer arriving during the write is not overwritten.
    link_.status->set(frame.id, CommandStatus::Sent);
    std::uint32_t written = 0;
    const FtStatus st = link_.bridge->write(wire.data(), static_cast<std::uint32_t>(n), written);
    link_.lastDriverStatus.store(st);
    if (st != FT_OK) link_.status->set(frame.id, CommandStatus::WriteFailed);
}

int Commands::waitForResponse(std::uint8_t id, int waitMs) {
    // Idle and Sent keep the loop going, while WriteFailed, Aborted and Incomplete lie above
    // Answered and end it at once. Each pass sleeps 1 ms, so waitMs counts passes rather than
    // exact milliseconds.
    while (waitMs > 0 && link_.status->raw(id) < static_cast<std::uint8_t>(CommandStatus::Answered)) {
        --waitMs;
        std::this_thread::sleep_for(1ms);
    }
    const bool answered = link_.status->get(id) == CommandStatus::Answered;
    // Resetting to Idle means the next frame with this id starts without a stale Answered or
    // failure. Only Answered returns 0; an Incomplete answer counts as late.
    link_.status->set(id, CommandStatus::Idle);
    (answered ? waitsAnswered_ : waitsLate_).fetch_add(1, std::memory_order_relaxed);
    return answered ? 0 : 1;
}

int Commands::sendAndWait(std::uint8_t id, std::initializer_list<std::uint8_t> payload, int waitMs) {
    // A negative wait writes and returns 0 whatever the write's status, leaving the id at Sent or
    // WriteFailed.
    if (waitMs < 0) {
        writeFrame(makeFrame(id, {payload.begin(), payload.size()}));
        return 0;
    }
    // Counted before the write, so the answer can never come first.
    struct Waiting {
        // Holds a count in link_.sendersWaiting while this call writes and waits; the destructor
        // gives it back on every exit, an exception included.
        std::atomic<int>& n;
        explicit Waiting(std::atomic<int>& count) : n(count) { ++n; }
        ~Waiting() { --n; }
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;
    } waiting(link_.sendersWaiting);
    writeFrame(makeFrame(id, {payload.begin(), payload.size()}));
    return waitForResponse(id, waitMs);
}

int Commands::getFeatures() { return sendAndWait(COMMAND_GET_FEATURES, {0xC8, 0x00}, kWaitGetFeaturesMs); }
int Commands::getSysStatus() { return sendAndWait(COMMAND_GET_SYS_STATUS, {}, kWaitGetSysStatusMs); }
int Commands::getMode() { return sendAndWait(COMMAND_GET_MODE, {}, kWaitGetModeMs); }
int Commands::getAdcConfig() { return sendAndWait(COMMAND_GET_ADC_CONFIG, {}, kWaitGetAdcConfigMs); }
int Commands::getHrvStatus() { return sendAndWait(COMMAND_GET_HRV_STATUS, {}, kWaitGetHrvStatusMs); }
int Commands::wakeup() { return sendAndWait(COMMAND_WAKEUP, {}, -1); }
int Commands::initSequence() { return sendAndWait(COMMAND_INIT_SEQUENCE, {}, -1); }

int Commands::setMode() {
    const std::int32_t sts = stsVoltage_ ? stsVoltage_() : kDefaultStsVoltage;
    // The payload is mode 3 for application mode, else 1; then 0 for I2C, else 1; then the STS
    // voltage, low byte first. 3600 is 0x0E10 and goes out as 0x10, 0x0E.
    return sendAndWait(COMMAND_SET_MODE,
                       {static_cast<std::uint8_t>(state_.applicationMode ? 3 : 1),
                        static_cast<std::uint8_t>(state_.interfaceI2C ? 0 : 1), static_cast<std::uint8_t>(sts & 0xFF),
                        static_cast<std::uint8_t>((sts >> 8) & 0xFF)},
                       -1);
}

int Commands::setSwitches() {
    sendAndWait(COMMAND_SET_SWITCHES, {switchBits(state_), 0x00, 0x3F, 0x00}, -1);
    std::this_thread::sleep_for(10ms);
    return 0;
}

int Commands::setAdcConfig(std::uint16_t val, std::uint16_t word2) {
    // Selector item 1 gives code 5, so the sink hears 0.16 ms before the frame goes out; codes
    // outside 4 to 6 tell it nothing.
    const std::uint8_t code = rateCodeOfItem(state_.sampleRateIndex);
    if (const double period = samplePeriodOfRateCode(code); period > 0 && samplePeriodSink_) samplePeriodSink_(period);
    return sendAndWait(COMMAND_SET_ADC_CONFIG,
                       {static_cast<std::uint8_t>(val & 0xFF), static_cast<std::uint8_t>(val >> 8),
                        static_cast<std::uint8_t>(word2 & 0xFF), static_cast<std::uint8_t>(word2 >> 8), code},
                       -1);
}

int Commands::setRegisters(std::uint8_t mode, std::uint8_t address, std::uint8_t value) {
    if (mode == 1) return sendAndWait(COMMAND_SET_REGISTERS, {1, address, value}, -1);
    const auto pairs = registerPairs_ ? registerPairs_() : std::vector<std::pair<std::uint8_t, std::uint8_t>>{};
    // One count byte and 1000 payload bytes: more than 255 pairs cannot be sent whole.
    if (pairs.size() > 255) return 1;
    // A count byte comes first, then the address-value pairs, so three pairs make a payload of 7
    // bytes.
    Frame f;
    f.id = COMMAND_SET_REGISTERS;
    f.payload[0] = static_cast<std::uint8_t>(pairs.size());
    std::size_t n = 1;
    for (const auto& [a, v] : pairs) {
        f.payload[n++] = a;
        f.payload[n++] = v;
    }
    f.length = static_cast<std::uint32_t>(n);
    writeFrame(f);
    // No answer is awaited, so the driver's refusal is the only failure to see.
    return link_.status->get(COMMAND_SET_REGISTERS) == CommandStatus::WriteFailed ? 1 : 0;
}

int Commands::getRegisters(std::uint8_t start, std::uint8_t count, int waitMs) {
    // A negative wait is raised to 0 so the request still takes the waiting path. With 0 the loop
    // never sleeps, and only an answer already in counts.
    return sendAndWait(COMMAND_GET_REGISTERS, {start, count}, std::max(waitMs, 0));
}

}  // namespace voltaris
