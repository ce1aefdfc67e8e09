/*
 * Edits level-3 nodes. editRegisterNode either toggles a plain bit at once or hands a dialog from
 * makeValueDialog to the ValueChooser and applies the chosen position. Each change is written as a
 * whole register value through setRegisterValue at the parent's address. This keeps the register,
 * its sibling fields and bits, and all their captions in step. The rule check runs last.
 */
#include "registers/Editing.h"

#include "base/Format.h"
#include "registers/SymValues.h"

namespace voltaris {

namespace {

MyRegisterData* parentRegister(RegisterNode& node) { return node.parent ? node.parent->registerData() : nullptr; }

std::string plainEntry(int v) {
    // Same digits as the symbolic entries: at least two, upper case.
    return hexText(static_cast<std::uint32_t>(v), 2).substr(2) + "h - " + std::to_string(v) + "d";
}

void log(const LogSink& sink, const std::string& text) {
    // An empty sink means nothing is logged.
    if (sink) sink(text, LogColour::Navy);
}

}  // namespace

bool needsValueDialog(const RegisterNode& node) {
    if (node.bitFieldData()) return true;
    const auto* b = node.bitData();
    return b && b->hasSymValues;
}

ValueDialog makeValueDialog(const RegisterNode& node) {
    ValueDialog d;
    if (const auto* f = node.bitFieldData()) {
        d.caption = "Select bitfield value";
        d.frameCaption = " " + f->name + " ";
        if (f->hasSymValues) {
            d.entries = f->symValues;
            for (std::size_t i = 0; i < d.entries.size(); ++i)
                if (leadingHexValue(d.entries[i]) == f->value) {
                    d.chosen = static_cast<int>(i);
                    break;
                }
        } else {
            // Without symbolic values the entries are 0..weight, e.g. weight 7 gives 8 entries, so
            // the position equals the value.
            for (int v = 0; v <= f->weight; ++v) d.entries.push_back(plainEntry(v));
            if (f->value >= 0 && f->value < static_cast<int>(d.entries.size())) d.chosen = f->value;
        }
    } else if (const auto* b = node.bitData()) {
        d.caption = "Select bit value";
        d.frameCaption = " " + b->name + " ";
        d.entries = b->symValues;
        for (std::size_t i = 0; i < d.entries.size(); ++i)
            if (leadingDigitValue(d.entries[i]) == b->value) {
                d.chosen = static_cast<int>(i);
                break;
            }
    }
    return d;
}

void applyBitFieldEntry(RegisterTree& tree, RegisterNode& fieldNode, const std::string& entry, const LogSink& sink) {
    auto* f = fieldNode.bitFieldData();
    auto* r = parentRegister(fieldNode);
    if (!f || !r) return;
    const int v = leadingHexValue(entry);
    // A negative result from leadingHexValue leaves the tree unchanged and logs nothing.
    if (v < 0) return;
    const int low = f->lowestBit();
    // Example: highestBit 5, size 3 gives low 3, mask 0x38; register 0xFF with v=2 becomes 0xC7 |
    // 0x10 = 0xD7.
    const int mask = f->weight << low;
    setRegisterValue(tree, r->address, (r->value & ~mask) | (v << low));
    // f->value is read after setRegisterValue has refreshed it, so the log shows the value as
    // spread.
    log(sink, "Bitfield [" + f->name + "] set to " + hexText(static_cast<std::uint32_t>(f->value), 2));
}

void applyBitPosition(RegisterTree& tree, RegisterNode& bitNode, int position, const LogSink& sink) {
    auto* b = bitNode.bitData();
    auto* r = parentRegister(bitNode);
    if (!b || !r) return;
    // The second entry sets the bit, whatever its text says.
    const int value = position == 1 ? (r->value | b->weight) : (r->value & ~b->weight);
    setRegisterValue(tree, r->address, value);
    log(sink, "Bit [" + b->name + "] set to " + std::to_string(b->value));
}

void toggleBit(RegisterTree& tree, RegisterNode& bitNode, const LogSink& sink) {
    auto* b = bitNode.bitData();
    auto* r = parentRegister(bitNode);
    if (!b || !r) return;
    // XOR with the weight flips only this bit; the other bits keep their values.
    setRegisterValue(tree, r->address, r->value ^ b->weight);
    log(sink, "Bit [" + b->name + "] set to " + std::to_string(b->value));
}

std::optional<int> editRegisterNode(RegisterTree& tree, RegisterNode& node, const ValueChooser& choose,
                                    std::uint8_t hardwareType, const LogSink& log) {
    // Nodes other than level-3 bitfields or bits return before the rule check runs.
    if (node.level != 3 || (!node.bitFieldData() && !node.bitData())) return std::nullopt;
    if (!needsValueDialog(node)) {
        toggleBit(tree, node, log);
    } else {
        const ValueDialog dialog = makeValueDialog(node);
        // A missing chooser counts as Cancel.
        const std::optional<int> chosen = choose ? choose(dialog) : std::nullopt;
        // A position outside the entries changes nothing.
        if (chosen && *chosen >= 0 && *chosen < static_cast<int>(dialog.entries.size())) {
            if (node.bitFieldData())
                applyBitFieldEntry(tree, node, dialog.entries[static_cast<std::size_t>(*chosen)], log);
            else
                applyBitPosition(tree, node, *chosen, log);
        }
    }
    return runRuleCheck(tree, hardwareType, log);
}

}  // namespace voltaris
