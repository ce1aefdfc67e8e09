#pragma once
// Editing bitfields and single bits in the tree: the value dialog's contents,
// applying its choice, toggling a plain bit. Nothing is sent to the chip.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "registers/RegisterTree.h"
#include "registers/RuleCheck.h"

namespace voltaris {

struct ValueDialog {
    std::string caption;       // "Select bitfield value" or "Select bit value"
    std::string frameCaption;  // " " + name + " "
    std::vector<std::string> entries;
    int chosen = -1;  // -1: nothing chosen
    bool okEnabled() const { return chosen >= 0; }
};

// A bitfield, or a single bit with symbolic values, is edited in the dialog;
// a plain bit toggles at once.
bool needsValueDialog(const RegisterNode& node);
ValueDialog makeValueDialog(const RegisterNode& node);

// What OK does. Each updates the parent register through setRegisterValue
// and logs one navy line.
void applyBitFieldEntry(RegisterTree& tree, RegisterNode& fieldNode, const std::string& entry, const LogSink& log);
void applyBitPosition(RegisterTree& tree, RegisterNode& bitNode, int position, const LogSink& log);
void toggleBit(RegisterTree& tree, RegisterNode& bitNode, const LogSink& log);

// Shows the dialog and returns the chosen position, or nothing for Cancel.
using ValueChooser = std::function<std::optional<int>(const ValueDialog&)>;

// The double-click on a node: only bitfields and bits are edited, and after
// each of those the rule check runs (also after Cancel); its level is
// returned. Other nodes change nothing and give no level.
std::optional<int> editRegisterNode(RegisterTree& tree, RegisterNode& node, const ValueChooser& choose,
                                    std::uint8_t hardwareType, const LogSink& log);

}  // namespace voltaris
