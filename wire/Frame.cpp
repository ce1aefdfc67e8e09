/*
 * Builds and encodes wire frames. makeFrame copies a payload into a fixed-size Frame. encodeFrame
 * writes the preamble, id, little-endian length, header check, payload, payload check and
 * terminator into the caller's buffer. Both checks are XOR folds seeded with 0x55, and the parser
 * recomputes them with these same functions.
 */
#include "wire/Frame.h"

#include <algorithm>
#include <cstring>

namespace voltaris {

namespace {
// Identifiers not listed, such as COMMAND_ADC_AUX_DATA_RAW, keep the default empty view.
constexpr std::array<std::string_view, 256> buildNames() {
    std::array<std::string_view, 256> n{};
    n[COMMAND_GET_FEATURES] = "COMMAND_GET_FEATURES";
    n[COMMAND_GET_SYS_STATUS] = "COMMAND_GET_SYS_STATUS";
    n[COMMAND_SET_MODE] = "COMMAND_SET_MODE";
    n[COMMAND_GET_MODE] = "COMMAND_GET_MODE";
    n[COMMAND_SET_SWITCHES] = "COMMAND_SET_SWITCHES";
    n[COMMAND_GET_SWITCHES] = "COMMAND_GET_SWITCHES";
    n[COMMAND_SET_ADC_CONFIG] = "COMMAND_SET_ADC_CONFIG";
    n[COMMAND_GET_ADC_CONFIG] = "COMMAND_GET_ADC_CONFIG";
    n[COMMAND_SET_REGISTERS] = "COMMAND_SET_REGISTERS";
    n[COMMAND_GET_REGISTERS] = "COMMAND_GET_REGISTERS";
    n[COMMAND_GET_HRV_STATUS] = "COMMAND_GET_HRV_STATUS";
    n[COMMAND_WAKEUP] = "COMMAND_WAKEUP";
    n[COMMAND_INIT_SEQUENCE] = "COMMAND_INIT_SEQUENCE";
    n[COMMAND_ADC_MAIN_DATA] = "COMMAND_ADC_MAIN_DATA";
    n[COMMAND_ADC_MAIN_DATA_SINGLE] = "COMMAND_ADC_MAIN_DATA_SINGLE";
    n[COMMAND_ADC_AUX_DATA] = "COMMAND_ADC_AUX_DATA";
    return n;
}
}  // namespace

const std::array<std::string_view, 256> CommandNames = buildNames();

Frame makeFrame(std::uint8_t id, std::span<const std::uint8_t> payload) {
    Frame f;
    f.id = id;
    // A 1200-byte payload keeps only its first 1000 bytes, so length never exceeds the payload
    // array.
    f.length = static_cast<std::uint32_t>(std::min(payload.size(), kMaxPayload));
    std::copy_n(payload.begin(), f.length, f.payload.begin());
    return f;
}

std::uint8_t headerCheck(std::uint8_t id, std::uint16_t length) {
    // Folds both length bytes into the id, e.g. id 0x10 with length 0x0102 gives
    // 0x10^0x55^0x02^0x01 = 0x46.
    return static_cast<std::uint8_t>(id ^ 0x55 ^ (length & 0xFF) ^ (length >> 8));
}

std::uint8_t payloadCheck(std::span<const std::uint8_t> payload) {
    // The seed makes an empty payload check to 0x55 rather than zero.
    std::uint8_t c = 0x55;
    for (std::uint8_t b : payload) c ^= b;
    return c;
}

std::size_t encodeFrame(const Frame& frame, std::span<std::uint8_t, kMaxFrameBytes> out) {
    const std::size_t n = std::min<std::size_t>(frame.length, kMaxPayload);
    const auto len16 = static_cast<std::uint16_t>(n);
    std::copy(kPreamble.begin(), kPreamble.end(), out.begin());
    out[4] = frame.id;
    out[5] = static_cast<std::uint8_t>(len16 & 0xFF);
    out[6] = static_cast<std::uint8_t>(len16 >> 8);
    out[7] = headerCheck(frame.id, len16);
    std::memcpy(out.data() + 8, frame.payload.data(), n);
    // The check's offset follows the payload, so for n = 0 it lands at index 8 and the terminator
    // at 9, ten bytes in all.
    out[8 + n] = payloadCheck({frame.payload.data(), n});
    out[9 + n] = kTerminator;
    return n + kFrameOverhead;
}

}  // namespace voltaris
