/*
 * Reads a numeric value from the start of a symbolic-value entry: either two leading hex digits or
 * one leading decimal digit, with -1 when the entry does not start that way.
 */
#include "registers/SymValues.h"

namespace voltaris {

namespace {
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

int leadingHexValue(const std::string& entry) {
    if (entry.size() < 2) return -1;
    const int hi = hexDigit(entry[0]);
    const int lo = hexDigit(entry[1]);
    // E.g. "03h - 3d" gives 0 × 16 + 3 = 3, and "1F" gives 31.
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

int leadingDigitValue(const std::string& entry) {
    if (entry.empty() || entry[0] < '0' || entry[0] > '9') return -1;
    return entry[0] - '0';
}

}  // namespace voltaris
