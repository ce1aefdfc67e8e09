#pragma once
// Number formatting that never consults the locale: "." is always the
// decimal separator.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace voltaris {

// "0x" + upper-case hex digits, zero-padded to at least `digits`.
std::string hexText(std::uint64_t value, int digits);
// Shortest general form with up to 15 significant digits: 1.05, 1, 0.07.
std::string decimalText(double value);
// Fixed number of decimals, exact halves rounded away from zero as number
// patterns ("#0.0000") do: fixedText(0.15625, 4) == "0.1563".
std::string fixedText(double value, int decimals);

// For messages about files: the path between single quotes, and the system's
// text for an errno value.
std::string quotedPath(const std::filesystem::path& p);
// Text the user gave, cut to `max` characters ("..." standing for the rest),
// so a pasted screenful stays one line; quotedText puts it between quotes.
std::string cutText(std::string_view text, std::size_t max = 40);
std::string quotedText(std::string_view text, std::size_t max = 40);
std::string errnoText(int err);

}  // namespace voltaris
