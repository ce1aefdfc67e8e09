#pragma once
// A QVKIT6200/6202 without hardware: the base board's firmware answering the
// host's frames, a stream of ADC frames while sampling is on, and switches to
// misbehave on purpose. Bytes in through receive(), bytes out through take().
// The stream is produced lazily up to the clock's "now" whenever the host
// looks at the output, so no thread is needed. Every method is thread-safe.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "sim/BoardModel.h"
#include "sim/SimClock.h"
#include "wire/Frame.h"
#include "wire/FrameParser.h"

namespace voltaris::sim {

// 6200 or 6202; nothing for any other model number.
std::optional<KitType> kitTypeFromModel(int model);
std::string_view kitName(KitType kit);  // "QVKIT6200"
std::uint8_t hwType(KitType kit);       // as reported by GET_FEATURES

struct ReceivedFrame {
    std::uint8_t id = 0;
    std::vector<std::uint8_t> payload;
    bool operator==(const ReceivedFrame&) const = default;
};

inline constexpr std::uint8_t kDefaultFirmwareVersion = 105;
inline constexpr std::size_t kSamplesPerFrame = 25;
inline constexpr std::size_t kMainDataPayload = 4 + kSamplesPerFrame * 2 * kChannelCount;  // 404
inline constexpr std::size_t kMaxRegisterPairs = 80;
// Where a kit scan finds the chip on I2C; the EEPROM value only counts after a
// power cycle, which restores the default.
inline constexpr std::uint8_t kI2cAddress = kModelSettings6200.i2cAddr.get(defaultRegisterFile(KitType::Qvkit6200));
static_assert(kI2cAddress == 0x0E);
static_assert(kModelSettings6202.i2cAddr.get(defaultRegisterFile(KitType::Qvkit6202)) == kI2cAddress);

// EEPROM programming needs VSUP; below this SET_REGISTERS stores nothing and
// GET_SYS_STATUS reports kErrorCommEepromSupply in error_comm until a write
// succeeds (or the board powers up again).
inline constexpr double kEepromMinSupplyVolts = 2.5;
inline constexpr std::uint16_t kErrorCommEepromSupply = 0x0010;

// A noisy line, drawn from a seeded generator so that a run repeats byte for
// byte. Only measurement frames are damaged, so a session can always be set up;
// stray bytes and short reads touch everything.
struct LinkNoise {
    double damagedFrames = 0;  // share of ADC frames given one fault behind the preamble:
                               // a flipped bit, a lost byte or a doubled byte
    double strayBytes = 0;     // chance of 1..8 noise bytes in front of a frame, ending
                               // in a partial preamble (0x22...) half the time
    double oneByteReads = 0;   // chance that a read hands out a single byte
    std::uint32_t seed = 1;
};

// What the kit sent since the noise was last set: what the host must make of it.
struct LinkTally {
    std::uint64_t framesSent = 0;     // damaged ones included
    std::uint64_t framesDamaged = 0;  // by the noise or by setCorruptEvery
    std::uint64_t strayBytes = 0;
    std::uint64_t samplesSent = 0;  // in ADC main-data frames, damaged ones included
    std::uint64_t framesIntact() const { return framesSent - framesDamaged; }
};

// Time between two samples for ADC rate codes 4, 5 and 6; nothing for others.
std::optional<std::chrono::microseconds> samplePeriod(std::uint8_t rateCode);

class SimKit {
public:
    using Micros = std::chrono::microseconds;

    explicit SimKit(KitType kit = KitType::Qvkit6200, SimClock clock = SimClock{});

    // Host side.
    void receive(const std::uint8_t* data, std::size_t n);
    std::size_t available();
    std::size_t take(std::uint8_t* out, std::size_t max);
    void purgeOutput();  // what the host has not read yet is gone

    // Moves the kit's clock forward (any clock; the only way a manual one moves).
    void advance(Micros d);
    // The kit's clock now.
    Micros now() const;

    // Kit identity. Another kit is another board: it powers up afresh with its
    // own register map's defaults.
    void setKit(KitType kit);
    KitType kit() const;
    void setFirmwareVersion(std::uint8_t hundredths);

    // Faults.
    // Unplugged: no bytes either way; plugging in again boots the firmware afresh.
    void setPlugged(bool plugged);
    bool plugged() const;
    // Grows with every plug-in, so a handle opened before can tell it is stale.
    std::uint64_t plugSession() const;
    // A hung board: requests are logged but neither acted on nor answered, and
    // no ADC frames come out.
    void setMute(bool mute);
    // Answers become readable only this long after their request.
    void setAnswerDelay(std::chrono::milliseconds delay);
    // Answers carry only the first half of their payload, checks intact.
    void setShortAnswers(bool on);
    // Flips one bit in every n-th outgoing frame; 0 turns it off.
    void setCorruptEvery(unsigned n);
    // available() and take() never hand out more than n bytes at once; 0 = no limit.
    void setMaxChunk(std::size_t n);
    // Starts a noisy line (all zero: a clean one) and a new tally.
    void setNoise(const LinkNoise& noise);
    LinkTally tally() const;
    // Raw bytes (noise, half frames) appended to the output as they are.
    void injectOutput(std::span<const std::uint8_t> bytes);
    // The sample number `index` of the next measurement (0: its first) carries
    // `counts` in frame word `word` instead of the board's value: a one-sample spike.
    void injectSpike(std::uint64_t index, std::size_t word, std::uint16_t counts);
    // One COMMAND_ADC_MAIN_DATA_SINGLE frame with the current channel values.
    void sendSingleSample();

    // Surroundings of the board; they outlast a replug.
    // Factor on the light profile: 0 is darkness, 1 the normal day.
    void setLight(double factor);
    // VSUP; at or below 0.9 V the host shows the status pins as undetermined,
    // below kEepromMinSupplyVolts EEPROM writes fail.
    void setSupplyVolts(double volts);

    // Inspection for tests and the trace.
    std::vector<ReceivedFrame> takeReceived();  // valid request frames in arrival order
    ParserCounters requestCounters() const;
    bool streaming() const;
    // Channel counts now, as the next sample would carry them.
    ChannelCounts channels();
    // Nothing streaming and no late answer pending: output can only follow input.
    bool idle() const;

private:
    struct Firmware {
        std::uint8_t mode = 3;       // application mode
        std::uint8_t interface = 0;  // I2C
        std::uint16_t stsVoltage = 0;
        std::uint16_t switches = 0;
        std::uint16_t adcVal = 0;
        std::uint16_t adcWord2 = 0;
        std::uint8_t rate = 6;
        RegisterFile registers{};
        std::uint16_t errorComm = 0;
        bool streaming = false;
        Micros streamStart{0};
        std::uint64_t framesDone = 0;
    };
    struct Pending {
        Micros readyAt;
        std::vector<std::uint8_t> bytes;
    };

    Micros boardNow() const;
    void boot();
    void pump();
    void releaseUntil(Micros t);
    void sendOut(std::span<const std::uint8_t> bytes);
    bool chance(double p);
    void addStrayBytes();
    void damage(std::deque<std::uint8_t>::iterator frame, std::size_t size);
    void handle(const Frame& request);
    std::optional<std::vector<std::uint8_t>> answer(const Frame& request);
    std::vector<std::uint8_t> mainDataFrame(Micros frameStart, std::uint64_t firstSample);
    BoardInputs inputs() const;
    void updateBoard();  // after anything inputs() reads has changed

    mutable std::mutex mutex_;
    SimClock clock_;
    KitType kit_;
    std::uint8_t firmwareVersion_ = kDefaultFirmwareVersion;
    bool plugged_ = true;
    std::uint64_t plugSession_ = 1;
    bool mute_ = false;
    bool shortAnswers_ = false;
    Micros answerDelay_{0};
    unsigned corruptEvery_ = 0;
    std::uint64_t framesOut_ = 0;
    std::size_t maxChunk_ = 0;
    LinkNoise noise_;
    std::mt19937 noiseRng_;
    LinkTally tally_;
    struct Spike {
        std::uint64_t index;
        std::size_t word;
        std::uint16_t counts;
    };
    std::optional<Spike> spike_;
    double light_ = 1.0;
    double supplyVolts_ = 3.3;

    Micros bootAt_{0};
    Firmware fw_;
    BoardModel board_;
    RxRing requests_;
    FrameParser parser_;
    std::vector<ReceivedFrame> received_;
    std::deque<Pending> late_;  // answers held back by the answer delay, by readyAt
    std::deque<std::uint8_t> out_;
};

}  // namespace voltaris::sim
