#pragma once
// Reading the value back out of a symbolic-value entry ("03h - 3d : fast").
#include <string>

namespace voltaris {

// The first two characters read as a hex number; -1 when they are not hex.
int leadingHexValue(const std::string& entry);
// The first character read as a decimal digit; -1 when it is none.
int leadingDigitValue(const std::string& entry);

}  // namespace voltaris
