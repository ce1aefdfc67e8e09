#pragma once
// One metadata attribute of a recording with its type kept: a number or a
// text, or a list of them.
#include <cstdint>
#include <string>
#include <vector>

namespace voltaris::recording {

struct Attribute {
    enum class Kind { Text, Integer, Float };
    std::string name;
    Kind kind = Kind::Text;
    bool scalar = true;  // one value, not a list (a list may hold one or none)
    std::vector<std::string> texts;
    std::vector<std::int64_t> integers;
    std::vector<double> floats;
};

}  // namespace voltaris::recording
