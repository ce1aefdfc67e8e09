#include "base/Format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace voltaris {

std::string hexText(std::uint64_t value, int digits) {
    std::array<char, 24> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, 16);
    (void)ec;
    std::string digitsText(buf.data(), end);
    for (char& c : digitsText)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (static_cast<int>(digitsText.size()) < digits)
        digitsText.insert(0, static_cast<std::size_t>(digits) - digitsText.size(), '0');
    return "0x" + digitsText;
}

std::string decimalText(double value) {
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::general, 15);
    (void)ec;
    return std::string(buf.data(), end);
}

namespace {
// True when value lies exactly halfway between two numbers of `decimals`
// decimals. That is value = odd / (2 * 10^decimals); a double holds such a
// value only when odd is a multiple of 5^decimals, so the test reduces to
// value * 2^(decimals + 1) being an odd integer, which ldexp computes exactly.
bool isDecimalTie(double value, int decimals) {
    const double scaled = std::ldexp(std::fabs(value), decimals + 1);
    return scaled < 0x1p53 && std::floor(scaled) == scaled && std::fmod(scaled, 2.0) == 1.0;
}
}  // namespace

std::string fixedText(double value, int decimals) {
    // to_chars rounds exact ties to even; number patterns round them away from
    // zero. The neighbouring double away from zero rounds the same way as the
    // tie should, and is too close to reach any other rounding boundary.
    if (decimals >= 0 && std::isfinite(value) && isDecimalTie(value, decimals))
        value = std::nextafter(value, std::copysign(HUGE_VAL, value));
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
    (void)ec;
    return std::string(buf.data(), end);
}

// Appended piecewise: "'" + text + "'" trips a false -Wrestrict of GCC 12 at -O3.
std::string quotedPath(const std::filesystem::path& p) {
    std::string text(1, '\'');
    text += p.native();
    text += '\'';
    return text;
}

std::string cutText(std::string_view text, std::size_t max) {
    if (text.size() <= max || max < 3) return std::string(text);
    std::string out(text.substr(0, max - 3));
    out += "...";
    return out;
}

std::string quotedText(std::string_view text, std::size_t max) {
    std::string out(1, '\'');
    out += cutText(text, max);
    out += '\'';
    return out;
}

std::string errnoText(int err) { return std::system_category().message(err); }

}  // namespace voltaris
