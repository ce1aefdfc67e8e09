/*
 * Simulates a kit's base board without threads: the host writes request bytes into receive(), and
 * they are framed and answered by answer(). Answers wait in late_, sorted by readyAt, until the
 * board clock passes that time. pump() runs under the mutex whenever output is looked at. It emits
 * every ADC frame whose period has ended, interleaved in time with the answers that have come due.
 * Each outgoing frame passes through sendOut, where corruption, noise damage and stray bytes are
 * applied and counted in tally_. boot() restarts the board clock, firmware state and queues on
 * construction, on plug-in and on a kit change.
 */
#include "sim/SimKit.h"

#include <algorithm>
#include <utility>

namespace voltaris::sim {

namespace {

constexpr std::uint8_t kHwVersion = 0x01;
constexpr std::uint16_t kCapability = 0x1234;
constexpr std::array<std::uint8_t, 6> kReserved{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
constexpr std::uint8_t kVbusPresent = 0x05;
constexpr std::uint8_t kApplicationMode = 3;
constexpr double kMaxStsHoldVolts = 5.0;
// A real bridge drops what nobody reads; so do we, past a few seconds of stream.
constexpr std::size_t kOutputCap = 4u << 20;

// Low byte first: 0x1234 becomes 0x34, 0x12.
void putLe16(std::vector<std::uint8_t>& v, std::uint16_t x) {
    v.push_back(static_cast<std::uint8_t>(x & 0xFF));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}

// The board's millisecond clock as the ADC frames carry it.
void putMs(std::vector<std::uint8_t>& v, std::chrono::microseconds t) {
    // Whole milliseconds since boot, low half first. For example, 70,000,000 µs is 70000 ms, or
    // 0x11170, which is written as 0x1170 then 0x0001.
    const auto ms = static_cast<std::uint32_t>(t.count() / 1000);
    putLe16(v, static_cast<std::uint16_t>(ms & 0xFFFF));
    putLe16(v, static_cast<std::uint16_t>(ms >> 16));
}

std::uint16_t le16(const Frame& f, std::size_t at) {
    // Reads the little-endian word at payload offsets at and at+1; callers check the length first.
    return static_cast<std::uint16_t>(f.payload[at] | (f.payload[at + 1] << 8));
}

std::vector<std::uint8_t> encode(std::uint8_t id, std::span<const std::uint8_t> payload) {
    std::array<std::uint8_t, kMaxFrameBytes> buf;
    // Encodes into a buffer of the largest frame size and returns only the n bytes actually used.
    const std::size_t n = encodeFrame(makeFrame(id, payload), buf);
    return {buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n)};
}

}  // namespace

std::optional<KitType> kitTypeFromModel(int model) {
    if (model == 6200) return KitType::Qvkit6200;
    if (model == 6202) return KitType::Qvkit6202;
    return std::nullopt;
}

std::string_view kitName(KitType kit) { return kit == KitType::Qvkit6200 ? "QVKIT6200" : "QVKIT6202"; }

std::uint8_t hwType(KitType kit) { return kit == KitType::Qvkit6200 ? 0x55 : 0x65; }

// At 25 samples per frame, code 4 gives 2 ms frames, 5 gives 4 ms and 6 gives 8 ms.
std::optional<std::chrono::microseconds> samplePeriod(std::uint8_t rateCode) {
    switch (rateCode) {
        case 4:
            return std::chrono::microseconds(80);
        case 5:
            return std::chrono::microseconds(160);
        case 6:
            return std::chrono::microseconds(320);
        default:
            return std::nullopt;
    }
}

SimKit::SimKit(KitType kit, SimClock clock) : clock_(clock), kit_(kit) { boot(); }

// --- host side -------------------------------------------------------------

void SimKit::receive(const std::uint8_t* data, std::size_t n) {
    const std::scoped_lock lock(mutex_);
    if (!plugged_) return;
    // Pumping first queues frames that finished before this request ahead of its answer.
    pump();  // frames finished before this request go out before its answer
    while (n > 0) {
        // Input is fed in slices no larger than the ring's free space, and the parser is drained
        // after each slice so the next slice finds room.
        const std::uint32_t chunk = static_cast<std::uint32_t>(std::min<std::size_t>(n, requests_.freeSpace()));
        if (chunk == 0) break;  // host flooded us; the rest is lost like on a full UART
        requests_.push(data, chunk);
        data += chunk;
        n -= chunk;
        Frame request;
        for (;;) {
            const auto r = parser_.next(requests_, request);
            if (r == FrameParser::Result::NeedMore) break;
            // Parser results other than a frame or NeedMore are skipped and parsing continues.
            if (r == FrameParser::Result::Frame) handle(request);
        }
    }
    // Answers with no delay become readable before this call returns.
    releaseUntil(boardNow());
}

std::size_t SimKit::available() {
    const std::scoped_lock lock(mutex_);
    pump();
    return maxChunk_ ? std::min(out_.size(), maxChunk_) : out_.size();
}

std::size_t SimKit::take(std::uint8_t* out, std::size_t max) {
    const std::scoped_lock lock(mutex_);
    pump();
    std::size_t n = std::min(max, out_.size());
    if (maxChunk_) n = std::min(n, maxChunk_);
    // chance() returns false without drawing when the probability is 0, so a clean line leaves the
    // noise generator's sequence untouched.
    if (chance(noise_.oneByteReads)) n = std::min<std::size_t>(n, 1);
    std::copy_n(out_.begin(), n, out);
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

void SimKit::purgeOutput() {
    const std::scoped_lock lock(mutex_);
    pump();
    out_.clear();
}

void SimKit::advance(Micros d) {
    const std::scoped_lock lock(mutex_);
    clock_.advance(d);
}

SimKit::Micros SimKit::now() const {
    const std::scoped_lock lock(mutex_);
    return clock_.now();
}

// --- identity and faults ---------------------------------------------------

void SimKit::setKit(KitType kit) {
    const std::scoped_lock lock(mutex_);
    if (kit == kit_) return;
    kit_ = kit;
    // An unplugged kit boots with the new type when it is plugged in again.
    if (plugged_) boot();
}

KitType SimKit::kit() const {
    const std::scoped_lock lock(mutex_);
    return kit_;
}

void SimKit::setFirmwareVersion(std::uint8_t hundredths) {
    const std::scoped_lock lock(mutex_);
    firmwareVersion_ = hundredths;
}

void SimKit::setPlugged(bool plugged) {
    const std::scoped_lock lock(mutex_);
    if (plugged == plugged_) return;
    plugged_ = plugged;
    if (plugged) {
        // The session number only grows, which is how a bridge tells that a handle belongs to an
        // earlier plug-in.
        ++plugSession_;
        boot();
    } else {
        // Unplugging drops pending output and answers and stops streaming, but firmware registers
        // stay until the next boot.
        out_.clear();
        late_.clear();
        fw_.streaming = false;
    }
}

bool SimKit::plugged() const {
    const std::scoped_lock lock(mutex_);
    return plugged_;
}

std::uint64_t SimKit::plugSession() const {
    const std::scoped_lock lock(mutex_);
    return plugSession_;
}

void SimKit::setMute(bool mute) {
    const std::scoped_lock lock(mutex_);
    pump();  // frames due before the board hangs still went out
    mute_ = mute;
}

void SimKit::setAnswerDelay(std::chrono::milliseconds delay) {
    const std::scoped_lock lock(mutex_);
    answerDelay_ = delay;
}

void SimKit::setShortAnswers(bool on) {
    const std::scoped_lock lock(mutex_);
    shortAnswers_ = on;
}

void SimKit::setCorruptEvery(unsigned n) {
    const std::scoped_lock lock(mutex_);
    corruptEvery_ = n;
    // Counting restarts here: with n = 3, the 3rd, 6th, 9th and so on frame after this call are
    // flipped.
    framesOut_ = 0;
}

void SimKit::setNoise(const LinkNoise& noise) {
    const std::scoped_lock lock(mutex_);
    pump();  // frames already due went out on the old line
    noise_ = noise;
    // Reseeding makes the same LinkNoise repeat the same faults byte for byte from this point.
    noiseRng_.seed(noise.seed);
    tally_ = {};
}

LinkTally SimKit::tally() const {
    const std::scoped_lock lock(mutex_);
    return tally_;
}

void SimKit::setMaxChunk(std::size_t n) {
    const std::scoped_lock lock(mutex_);
    maxChunk_ = n;
}

void SimKit::injectOutput(std::span<const std::uint8_t> bytes) {
    const std::scoped_lock lock(mutex_);
    if (!plugged_) return;
    pump();
    out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void SimKit::sendSingleSample() {
    const std::scoped_lock lock(mutex_);
    if (!plugged_ || mute_) return;
    pump();
    const Micros now = boardNow();
    std::vector<std::uint8_t> payload;
    putMs(payload, now);
    for (std::uint16_t c : board_.sample(now)) putLe16(payload, c);
    sendOut(encode(COMMAND_ADC_MAIN_DATA_SINGLE, payload));
}

void SimKit::setLight(double factor) {
    const std::scoped_lock lock(mutex_);
    pump();  // samples already due keep the old light
    // Negative factors are clamped to 0, which is darkness.
    light_ = std::max(0.0, factor);
    updateBoard();
}

void SimKit::setSupplyVolts(double volts) {
    const std::scoped_lock lock(mutex_);
    pump();
    supplyVolts_ = std::max(0.0, volts);
    updateBoard();
}

// --- inspection ------------------------------------------------------------

std::vector<ReceivedFrame> SimKit::takeReceived() {
    const std::scoped_lock lock(mutex_);
    return std::exchange(received_, {});
}

ParserCounters SimKit::requestCounters() const {
    const std::scoped_lock lock(mutex_);
    return parser_.counters();
}

bool SimKit::streaming() const {
    const std::scoped_lock lock(mutex_);
    return fw_.streaming;
}

ChannelCounts SimKit::channels() {
    const std::scoped_lock lock(mutex_);
    pump();
    return board_.sample(boardNow());
}

bool SimKit::idle() const {
    const std::scoped_lock lock(mutex_);
    return !fw_.streaming && late_.empty();
}

// --- firmware --------------------------------------------------------------

SimKit::Micros SimKit::boardNow() const { return clock_.now() - bootAt_; }

void SimKit::boot() {
    // The board clock restarts at zero, so frame timestamps count from this power-up.
    bootAt_ = clock_.now();
    fw_ = Firmware{};
    fw_.registers = defaultRegisterFile(kit_);
    board_ = BoardModel{inputs()};
    requests_.reset();
    out_.clear();
    late_.clear();
}

BoardInputs SimKit::inputs() const {
    return BoardInputs{
        .switches = fw_.switches,
        .applicationMode = fw_.mode == kApplicationMode,
        .stsHoldVolts = std::min(fw_.stsVoltage / 1000.0, kMaxStsHoldVolts),
        .supplyVolts = supplyVolts_,
        .light = light_,
        .kit = kit_,
        .registers = fw_.registers,
    };
}

void SimKit::updateBoard() { board_.setInputs(boardNow(), inputs()); }

// Brings the output up to now: every ADC frame whose last sample lies in the
// past, interleaved in time with the late answers that have come due.
void SimKit::pump() {
    if (!plugged_) return;
    const Micros now = boardNow();
    if (fw_.streaming) {
        // For example, at rate 6 a frame spans 320 µs × 25 = 8 ms. At 20 ms after the stream
        // started, frames 0 and 1, ending at 8 and 16 ms, are emitted, and frame 2 waits until 24
        // ms.
        const Micros framePeriod = *samplePeriod(fw_.rate) * static_cast<int>(kSamplesPerFrame);
        while (fw_.streamStart + framePeriod * static_cast<Micros::rep>(fw_.framesDone + 1) <= now) {
            const Micros start = fw_.streamStart + framePeriod * static_cast<Micros::rep>(fw_.framesDone);
            ++fw_.framesDone;
            // Answers due before this frame's last sample go out ahead of it, keeping the byte
            // order true to time.
            releaseUntil(start + framePeriod);
            // A hung board sends nothing; a full output drops the frame, not the clock.
            if (mute_ || out_.size() >= kOutputCap) continue;
            sendOut(mainDataFrame(start, (fw_.framesDone - 1) * kSamplesPerFrame));
            tally_.samplesSent += kSamplesPerFrame;
        }
    }
    releaseUntil(now);
}

void SimKit::releaseUntil(Micros t) {
    while (!late_.empty() && late_.front().readyAt <= t) {
        sendOut(late_.front().bytes);
        late_.pop_front();
    }
}

void SimKit::sendOut(std::span<const std::uint8_t> bytes) {
    if (chance(noise_.strayBytes)) addStrayBytes();
    const auto first = out_.insert(out_.end(), bytes.begin(), bytes.end());
    ++framesOut_;
    ++tally_.framesSent;
    if (corruptEvery_ && framesOut_ % corruptEvery_ == 0) {
        // The bit flipped is in the middle byte of the encoded frame.
        first[static_cast<std::ptrdiff_t>(bytes.size() / 2)] ^= 0x01;
        ++tally_.framesDamaged;
    } else if (bytes.size() > 4 && bytes[4] == COMMAND_ADC_MAIN_DATA && chance(noise_.damagedFrames)) {
        damage(first, bytes.size());
        ++tally_.framesDamaged;
    }
}

bool SimKit::chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(noiseRng_) < p; }

// Random bytes that never hold a 0x22, then maybe the start of a preamble, so
// nothing here can begin a frame of its own.
void SimKit::addStrayBytes() {
    std::uniform_int_distribution<int> count(1, 8);
    std::uniform_int_distribution<int> byte(0, 255);
    const int n = count(noiseRng_);
    // When a partial preamble is drawn, it replaces the last 1 to 3 random bytes rather than
    // adding to them.
    const int partial = chance(0.5) ? std::uniform_int_distribution<int>(1, 3)(noiseRng_) : 0;
    for (int i = 0; i < n - partial; ++i) {
        auto b = static_cast<std::uint8_t>(byte(noiseRng_));
        // Random bytes equal to the preamble's first byte become 0x00, so only the trailing
        // partial preamble can look like a frame start.
        out_.push_back(b == kPreamble[0] ? 0x00 : b);
    }
    for (int i = 0; i < partial; ++i) out_.push_back(kPreamble[static_cast<std::size_t>(i)]);
    // n - partial random bytes plus partial preamble bytes adds up to n, or to partial when
    // partial is larger and the loop above writes nothing. max gives the count in both cases.
    tally_.strayBytes += static_cast<std::uint64_t>(std::max(n, partial));
}

// One fault behind the preamble, where the host's checks can see it.
void SimKit::damage(std::deque<std::uint8_t>::iterator frame, std::size_t size) {
    const auto at =
        frame + std::uniform_int_distribution<std::ptrdiff_t>(4, static_cast<std::ptrdiff_t>(size) - 1)(noiseRng_);
    switch (std::uniform_int_distribution<int>(0, 2)(noiseRng_)) {
        case 0:
            *at ^= static_cast<std::uint8_t>(1u << std::uniform_int_distribution<int>(0, 7)(noiseRng_));
            break;
        case 1:
            out_.erase(at);
            break;
        default:
            // The chosen byte is duplicated in place, so the frame grows by one.
            out_.insert(at, *at);
            break;
    }
}

void SimKit::injectSpike(std::uint64_t index, std::size_t word, std::uint16_t counts) {
    std::lock_guard lock(mutex_);
    spike_ = Spike{index, word, counts};
}

std::vector<std::uint8_t> SimKit::mainDataFrame(Micros frameStart, std::uint64_t firstSample) {
    std::vector<std::uint8_t> payload;
    payload.reserve(kMainDataPayload);
    putMs(payload, frameStart);
    const Micros period = *samplePeriod(fw_.rate);
    for (std::size_t i = 0; i < kSamplesPerFrame; ++i) {
        auto words = board_.sample(frameStart + period * static_cast<int>(i));
        // A spike is used once: it applies to the sample whose number since the stream started
        // matches, then it is cleared. A word index out of range leaves the spike pending.
        if (spike_ && spike_->index == firstSample + i && spike_->word < words.size()) {
            words[spike_->word] = spike_->counts;
            spike_.reset();
        }
        for (std::uint16_t c : words) putLe16(payload, c);
    }
    return encode(COMMAND_ADC_MAIN_DATA, payload);
}

void SimKit::handle(const Frame& request) {
    // Every valid request is logged, even on a muted board.
    received_.push_back({request.id, {request.payload.begin(), request.payload.begin() + request.length}});
    if (mute_) return;
    auto payload = answer(request);
    if (!payload) return;
    // Halving happens before encoding, so the shortened answer still carries valid checks.
    if (shortAnswers_) payload->resize(payload->size() / 2);
    auto bytes = encode(request.id, *payload);
    const Micros readyAt = boardNow() + answerDelay_;
    // Stays sorted when the delay changes between requests.
    const auto pos =
        std::upper_bound(late_.begin(), late_.end(), readyAt, [](Micros t, const Pending& p) { return t < p.readyAt; });
    // upper_bound puts the new answer after others with the same readyAt, so answers due at the
    // same time keep arrival order.
    late_.insert(pos, Pending{readyAt, std::move(bytes)});
}

// The answer payload for a request, or nothing for unknown or malformed ones:
// the firmware ignores those and the host times out.
std::optional<std::vector<std::uint8_t>> SimKit::answer(const Frame& rq) {
    using Bytes = std::vector<std::uint8_t>;
    const std::size_t n = rq.length;
    switch (rq.id) {
        case COMMAND_GET_FEATURES: {
            Bytes a{hwType(kit_), kHwVersion, firmwareVersion_, 0x00};
            putLe16(a, kCapability);
            a.insert(a.end(), kReserved.begin(), kReserved.end());
            return a;
        }
        case COMMAND_GET_SYS_STATUS: {
            Bytes a{kVbusPresent};
            putLe16(a, fw_.errorComm);
            putLe16(a, 0);  // error_sys
            putLe16(a, board_.sample(boardNow())[VSUP]);
            return a;
        }
        case COMMAND_SET_MODE:
            if (n < 4) return std::nullopt;
            fw_.mode = rq.payload[0];
            fw_.interface = rq.payload[1];
            // stsVoltage is in millivolts: inputs() divides it by 1000 and caps it at 5 V, so 6500
            // holds at 5.0 V.
            fw_.stsVoltage = le16(rq, 2);
            updateBoard();
            return Bytes{};
        case COMMAND_GET_MODE:
            return Bytes{fw_.mode, fw_.interface};
        case COMMAND_SET_SWITCHES: {
            if (n < 4) return std::nullopt;
            const std::uint16_t mask = le16(rq, 2);
            // Only bits set in the mask change. For example, switches 0b1010 with value 0b0101 and
            // mask 0b0011 become 0b1001.
            fw_.switches = static_cast<std::uint16_t>((fw_.switches & ~mask) | (le16(rq, 0) & mask));
            updateBoard();
            return Bytes{};
        }
        case COMMAND_GET_SWITCHES: {
            Bytes a;
            putLe16(a, fw_.switches);
            return a;
        }
        case COMMAND_SET_ADC_CONFIG:
            if (n < 5) return std::nullopt;
            fw_.adcVal = le16(rq, 0);
            fw_.adcWord2 = le16(rq, 2);
            // Any SET_ADC_CONFIG restarts the stream clock and frame count, and an adcVal other
            // than 1 stops streaming.
            if (samplePeriod(rq.payload[4])) fw_.rate = rq.payload[4];  // unknown codes keep the old rate
            fw_.streaming = fw_.adcVal == 1;
            fw_.streamStart = boardNow();
            fw_.framesDone = 0;
            return Bytes{};
        case COMMAND_GET_ADC_CONFIG: {
            Bytes a;
            putLe16(a, fw_.adcVal);
            a.push_back(fw_.rate);
            return a;
        }
        case COMMAND_SET_REGISTERS: {
            // The first byte gives the number of address and value pairs; 3 pairs need 7 payload
            // bytes.
            if (n < 1 || n < 1 + 2 * std::size_t{rq.payload[0]}) return std::nullopt;
            // Acknowledged either way; the host learns of a failure from GET_SYS_STATUS.
            if (supplyVolts_ < kEepromMinSupplyVolts) {
                fw_.errorComm = kErrorCommEepromSupply;
                return Bytes{};
            }
            fw_.errorComm = 0;
            for (std::size_t i = 0; i < rq.payload[0]; ++i) {
                const std::uint8_t address = rq.payload[1 + 2 * i];
                const RegisterInfo* info = registerAt(kit_, address);
                // Out-of-range and status addresses are skipped silently, and the request is still
                // acknowledged.
                if (address >= kRegisterCount || (info && info->kind == RegisterKind::Status)) continue;  // read-only
                fw_.registers[address] = rq.payload[2 + 2 * i];
            }
            updateBoard();  // thresholds act at once
            return Bytes{};
        }
        case COMMAND_GET_REGISTERS: {
            if (n < 2) return std::nullopt;
            const std::uint8_t start = rq.payload[0];
            const std::size_t room = start < kRegisterCount ? kRegisterCount - start : 0;
            // For example, with start two below kRegisterCount and 10 requested, only 2 pairs come
            // back; a start past the end returns a count of 0.
            const std::size_t count = std::min({std::size_t{rq.payload[1]}, room, kMaxRegisterPairs});
            const auto status = board_.status(boardNow()).registers;
            // Status registers are refreshed from the board model before reading, so they show the
            // state at this moment.
            std::copy(status.begin(), status.end(), fw_.registers.begin() + kStatusFirst);
            Bytes a{static_cast<std::uint8_t>(count)};
            for (std::size_t i = 0; i < count; ++i) {
                a.push_back(static_cast<std::uint8_t>(start + i));
                a.push_back(fw_.registers[start + i]);
            }
            return a;
        }
        case COMMAND_GET_HRV_STATUS: {
            const Micros now = boardNow();
            const std::uint8_t pins = board_.status(now).statPins;
            // The I2C address is reported only when the interface is 0; otherwise 0xFF is sent.
            Bytes a{pins, fw_.interface == 0 ? kI2cAddress : std::uint8_t{0xFF}};
            putLe16(a, board_.sample(now)[VHRV]);
            return a;
        }
        case COMMAND_WAKEUP:
        case COMMAND_INIT_SEQUENCE:
            return Bytes{};
        default:
            return std::nullopt;
    }
}

}  // namespace voltaris::sim
