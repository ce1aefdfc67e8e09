// The register descriptions we ship, read by the program's own loader against
// the simulated kits' register maps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registers/Ard.h"
#include "registers/RuleCheck.h"
#include "sim/SimKit.h"

namespace voltaris {
namespace {

using sim::KitType;

RegisterModel load(KitType kit, std::vector<std::string>& messages) {
    RegisterModel model;
    rebuildRegisterTree(model, sim::hwType(kit), VOLTARIS_DATA_DIR,
                        [&](const std::string& m) { messages.push_back(m); });
    return model;
}

// Loaded without a message, every EEPROM register of the kit is in the tree
// (status registers are pruned), and with the kit's power-up values the rule
// check finds nothing at all: not even a missing field.
TEST(ShippedDescriptions, LoadCleanlyAndTheKitsDefaultsPassTheirRuleSet) {
    for (KitType kit : {KitType::Qvkit6200, KitType::Qvkit6202}) {
        SCOPED_TRACE(std::string(sim::kitName(kit)));
        std::vector<std::string> messages;
        RegisterModel model = load(kit, messages);
        EXPECT_TRUE(messages.empty()) << messages.front();
        const sim::RegisterFile defaults = sim::defaultRegisterFile(kit);
        for (const sim::RegisterInfo& r : sim::registerMap(kit)) {
            const bool eeprom = r.kind == sim::RegisterKind::Eeprom;
            EXPECT_EQ(findRegister(model.tree, r.address) != nullptr, eeprom) << r.name;
            if (eeprom) setRegisterValue(model.tree, r.address, defaults[r.address]);
        }
        std::vector<std::string> findings;
        const int level =
            runRuleCheck(model.tree, sim::hwType(kit), [&](const std::string& l, LogColour) { findings.push_back(l); });
        EXPECT_EQ(level, 0);
        EXPECT_TRUE(findings.empty()) << findings.front();
    }
}

}  // namespace
}  // namespace voltaris
