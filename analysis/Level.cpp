/*
 * Parses the text of numbers, levels and channels. The parse returns a Parsed value or an error
 * message and never throws.
 */
#include "analysis/Level.h"

#include <charconv>
#include <cmath>

#include "base/Format.h"
#include "recording/Channels.h"

namespace voltaris::analysis {

namespace {
std::string_view trimmed(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
}
}  // namespace

std::optional<double> parseNumber(std::string_view text) {
    text = trimmed(text);
    // from_chars would reject "+2.0", so the sign is stripped. "+-2" still fails, because the '-'
    // is then parsed as the sign.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);  // from_chars takes no '+'
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The end check rejects trailing text such as "2.0V". isfinite rejects "inf" and "nan", which
    // from_chars accepts.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

Parsed<double> resolveLevel(std::string_view text, const Thresholds& known) {
    // A text that parses as a number is taken as volts before any threshold name is looked up.
    if (const auto v = parseNumber(text)) return Parsed<double>::ok(*v);
    const std::string_view name = trimmed(text);
    // If the two spans differ in length, only the pairs both hold are searched and listed.
    const std::size_t n = std::min(known.names.size(), known.volts.size());
    for (std::size_t i = 0; i < n; ++i)
        if (known.names[i] == name) return Parsed<double>::ok(known.volts[i]);
    std::string why = "unknown level " + quotedText(name) + ": give volts";
    // The failure is not a usage error, because the text was well formed and only the name is
    // unknown.
    if (n == 0) return Parsed<double>::fail(why + " (no threshold levels are known here)", false);
    why += " or one of ";
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) why += ", ";
        why += known.names[i];
    }
    return Parsed<double>::fail(why, false);
}

Parsed<Channel> resolveChannel(std::string_view name) {
    name = trimmed(name);
    if (const auto c = recording::channelByName(name)) return Parsed<Channel>::ok(*c);
    return Parsed<Channel>::fail(
        "unknown channel " + quotedText(name) + ": one of " + std::string(recording::kChannelNameList), false);
}

}  // namespace voltaris::analysis
