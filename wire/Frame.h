#pragma once
// Wire frames between the PC and the kit's base board (same layout both ways):
// 22 44 66 88 | id | len lo | len hi | hdr check | payload... | payload check | AA
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace voltaris {

inline constexpr std::size_t kMaxPayload = 1000;
inline constexpr std::size_t kFrameOverhead = 10;
inline constexpr std::size_t kMaxFrameBytes = kMaxPayload + kFrameOverhead;
inline constexpr std::array<std::uint8_t, 4> kPreamble{0x22, 0x44, 0x66, 0x88};
inline constexpr std::uint8_t kTerminator = 0xAA;

enum CommandId : std::uint8_t {
    COMMAND_GET_FEATURES = 0x01,
    COMMAND_GET_SYS_STATUS = 0x08,
    COMMAND_SET_MODE = 0x10,
    COMMAND_GET_MODE = 0x11,
    COMMAND_SET_SWITCHES = 0x12,
    COMMAND_GET_SWITCHES = 0x13,
    COMMAND_SET_ADC_CONFIG = 0x14,
    COMMAND_GET_ADC_CONFIG = 0x15,
    COMMAND_SET_REGISTERS = 0x20,
    COMMAND_GET_REGISTERS = 0x21,
    COMMAND_GET_HRV_STATUS = 0x30,
    COMMAND_WAKEUP = 0x40,
    COMMAND_INIT_SEQUENCE = 0x41,
    COMMAND_ADC_MAIN_DATA = 0x50,
    COMMAND_ADC_MAIN_DATA_SINGLE = 0x51,
    COMMAND_ADC_AUX_DATA = 0x52,
    COMMAND_ADC_AUX_DATA_RAW = 0x58,  // unnamed on the wire; payload discarded
};

// Name of every command identifier; the empty string for unassigned ones.
extern const std::array<std::string_view, 256> CommandNames;

struct Frame {
    std::uint8_t id = 0;
    std::uint32_t length = 0;  // only the low 16 bits go on the wire
    std::array<std::uint8_t, kMaxPayload> payload{};

    std::span<const std::uint8_t> bytes() const { return {payload.data(), length}; }
};

// Builds a frame with the given payload (at most kMaxPayload bytes are kept).
Frame makeFrame(std::uint8_t id, std::span<const std::uint8_t> payload = {});

std::uint8_t headerCheck(std::uint8_t id, std::uint16_t length);
std::uint8_t payloadCheck(std::span<const std::uint8_t> payload);

// Encodes `frame` into `out` (at least kMaxFrameBytes long); returns the byte count.
// A length above kMaxPayload is clamped so the encoder never reads past the payload.
std::size_t encodeFrame(const Frame& frame, std::span<std::uint8_t, kMaxFrameBytes> out);

}  // namespace voltaris
