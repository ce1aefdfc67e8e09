// Arbitrary bytes as a register description file: the load must report what
// it cannot use and go on, and everything that reads the tree afterwards must
// cope with whatever shape it ended up in.
#include <cstddef>
#include <cstdint>
#include <string>

#include "registers/Ard.h"
#include "registers/Details.h"
#include "registers/Editing.h"
#include "registers/RuleCheck.h"
#include "registers/Thresholds.h"

using namespace voltaris;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RegisterModel model;
    std::size_t messages = 0;
    loadArdText(model, std::string(reinterpret_cast<const char*>(data), size),
                [&messages](const std::string&) { ++messages; });

    const LogSink log = [](const std::string&, LogColour) {};
    for (int address = 0; address < 256; ++address) setRegisterValue(model.tree, address, address * 0x9D + 0x5A);
    UpdateThresholdLevels(model.tree, model.thresholdLevels);
    runRuleCheck(model.tree, 0x55, log);
    runRuleCheck(model.tree, 0x65, log);

    // Every node through the detail panel; the first bitfields and bits also
    // through a double-click choosing the last entry. The edit's own rule
    // check gets an unknown kit: both sets already ran above, and a check
    // per node would make a large tree quadratic.
    std::vector<RegisterNode*> nodes;
    model.tree.walk([&nodes](RegisterNode& n) {
        nodes.push_back(&n);
        return false;
    });
    const ValueChooser last = [](const ValueDialog& d) -> std::optional<int> {
        return static_cast<int>(d.entries.size()) - 1;
    };
    int edits = 0;
    for (RegisterNode* n : nodes) {
        (void)detailRows(registerDetails(n));
        if (n->level == 3 && edits++ < 32) editRegisterNode(model.tree, *n, last, 0, log);
    }
    return 0;
}
