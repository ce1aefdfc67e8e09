/*
 * Compares every register in the tree with the chip's values. The chip values go into a map keyed
 * by address. A pre-order walk then passes each matched value through spreadRegisterValue, so it
 * is compared in the form the tree would hold it. The result collects the registers that differ,
 * together with their differing bitfields and bits.
 */
#include "registers/Compare.h"

#include <map>
#include <set>

#include "base/Format.h"

namespace voltaris {

std::vector<RegisterDifference> compareRegisters(const RegisterTree& tree, std::span<const ChipRegister> chip) {
    std::map<int, int> chipValues;
    // operator[] overwrites, so for {0x10,1},{0x10,7} the address 0x10 is compared with 7.
    for (const ChipRegister& c : chip) chipValues[c.address] = c.value;
    std::vector<RegisterDifference> out;
    std::set<int> seen;
    tree.walk([&](const RegisterNode& node) {
        const auto* r = node.level == 2 ? node.registerData() : nullptr;
        // Only the first register with an address is compared, the same one findRegister gives
        // setRegisterValue; returning false keeps the walk going.
        if (!r || !seen.insert(r->address).second) return false;
        const auto it = chipValues.find(r->address);
        if (it == chipValues.end()) return false;
        // Example: the only child is a bitfield with highestBit 1, size 2, weight 3; chip 0xF6
        // spreads to value 0x02 and child part 2.
        const SpreadValue spread = spreadRegisterValue(node, it->second);
        RegisterDifference d{{&node, r->value, spread.value}, {}};
        // spread.children has one entry per child, so index i matches node.children[i]; children
        // without a bitfield or bit record are skipped.
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            const RegisterNode& child = *node.children[i];
            std::int32_t held = 0;
            if (const auto* f = child.bitFieldData())
                held = f->value;
            else if (const auto* b = child.bitData())
                held = b->value;
            else
                continue;
            if (held != spread.children[i]) d.parts.push_back({&child, held, spread.children[i]});
        }
        if (d.reg.tree != d.reg.chip || !d.parts.empty()) out.push_back(std::move(d));
        return false;
    });
    return out;
}

std::string compareSummary(std::size_t differing) {
    const std::string head = "Compare with chip: ";
    if (differing == 0) return head + "no difference";
    if (differing == 1) return head + "1 register differs";
    return head + std::to_string(differing) + " registers differ";
}

std::string nodeValueText(const RegisterNode& node, std::int32_t value) {
    // Bits show their value in decimal; registers and bitfields show two hex digits.
    if (node.bitData()) return std::to_string(value);
    return hexText(static_cast<std::uint32_t>(value), 2);
}

}  // namespace voltaris
