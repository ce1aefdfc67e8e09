#pragma once
// A level is volts ("2.0") or the name of one of the chip's threshold levels
// ("v_cs_hi"), resolved against the (name, volts) pairs a recording's
// metadata or the live threshold computation gives. Parsing returns a value
// or the reason; no exceptions.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "measure/SampleStore.h"

namespace voltaris::analysis {

// The threshold levels known where a level is given: names[i] is volts[i].
struct Thresholds {
    std::span<const std::string> names;
    std::span<const double> volts;
};

// The value of a parse, or why there is none. `usage` tells a malformed text
// (a command line's usage error) from a well-formed one that names an
// unknown channel or level.
template <class T>
struct Parsed {
    std::optional<T> value;
    std::string error;
    bool usage = false;

    explicit operator bool() const { return value.has_value(); }
    const T& operator*() const { return *value; }
    const T* operator->() const { return &*value; }
    static Parsed ok(T v) { return {std::move(v), {}, false}; }
    static Parsed fail(std::string why, bool isUsage) { return {std::nullopt, std::move(why), isUsage}; }
};

// A finite number, the whole text (surrounding blanks allowed).
std::optional<double> parseNumber(std::string_view text);

// Volts of `text`: a number, or a threshold name exactly as `known` spells
// it. An unknown name fails with the choices listed (not a usage error).
Parsed<double> resolveLevel(std::string_view text, const Thresholds& known);

// A channel by its name in the channel table; unknown names fail listing
// the choices (not a usage error).
Parsed<Channel> resolveChannel(std::string_view name);

}  // namespace voltaris::analysis
