#pragma once
// The register tree against the chip's values, compared as the tree would
// hold them: bits that no bitfield or bit covers are left out, as a read
// would leave them out.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "registers/RegisterTree.h"

namespace voltaris {

struct ChipRegister {
    int address = 0;
    int value = 0;
};

// A register, bitfield or bit whose value on the chip is not the tree's.
struct NodeDifference {
    const RegisterNode* node = nullptr;
    std::int32_t tree = 0;
    std::int32_t chip = 0;  // as the tree would hold it
};

struct RegisterDifference {
    NodeDifference reg;
    std::vector<NodeDifference> parts;  // its bitfields and bits that differ, in tree order
};

// Registers in tree order. Each address is compared on the first register
// that has it, the one a read fills; a repeated address counts with its last
// value. Registers the chip gave no value for, and values without a
// register, are left out.
std::vector<RegisterDifference> compareRegisters(const RegisterTree& tree, std::span<const ChipRegister> chip);

// "Compare with chip: no difference", "... 1 register differs", "... 2 registers differ".
std::string compareSummary(std::size_t differing);

// A value as the captions show it: "0x05" for a register or bitfield, "1" for a bit.
std::string nodeValueText(const RegisterNode& node, std::int32_t value);

}  // namespace voltaris
