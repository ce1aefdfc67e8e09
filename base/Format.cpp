#include "base/Format.h"

#include <array>
#include <charconv>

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

std::string fixedText(double value, int decimals) {
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
    (void)ec;
    return std::string(buf.data(), end);
}

}  // namespace voltaris
