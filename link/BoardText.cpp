/*
 * Turns the board's decoded status records into pairs of field name and display text, all in
 * hexadecimal except the firmware version; reservedText packs the six reserved bytes into one
 * hexadecimal string.
 */
#include "link/BoardText.h"

#include "base/Format.h"

namespace voltaris {

std::string reservedText(const std::array<std::uint8_t, 6>& r) {
    std::string out = "0x";
    // Words run from the last byte pair to the first, and each word's own "0x" is cut off, so
    // bytes 00 0A followed by four zeros give 0x00000A.
    for (int word = 2; word >= 0; --word) {
        const unsigned v = (r[2 * word] << 8) | r[2 * word + 1];
        out += hexText(v, 2).substr(2);
    }
    return out;
}

NamedValues featuresText(const Features& f) {
    // The firmware version counts hundredths, so 123 is shown as 1.23.
    return {{"hw_type", hexText(f.hw_type, 2)},
            {"hw_version", hexText(f.hw_version, 2)},
            {"fw_version", decimalText(f.fw_version * 0.01)},
            {"capability", hexText(static_cast<std::uint32_t>(f.capability), 4)},
            {"reserved", reservedText(f.reserved)}};
}

NamedValues sysStatusText(const SysStatus& s) {
    return {{"vbus", hexText(s.vbus, 2)},
            {"error_comm", hexText(static_cast<std::uint32_t>(s.error_comm), 4)},
            {"error_sys", hexText(static_cast<std::uint32_t>(s.error_sys), 4)}};
}

NamedValues modeText(const ModeState& m) {
    return {{"mode", hexText(m.mode, 2)}, {"interface", hexText(m.interface, 2)}};
}

NamedValues adcConfigText(const AdcConfig& a) {
    return {{"val", hexText(static_cast<std::uint32_t>(a.val), 4)}, {"main_rate", hexText(a.main_rate, 2)}};
}

NamedValues hrvStatusText(const HrvStatus& h) {
    return {{"statpins", hexText(h.statpins, 2)}, {"i2c_address", hexText(h.i2c_address, 2)}};
}

}  // namespace voltaris
