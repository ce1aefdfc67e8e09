/*
 * Writes a checked configuration file to the chip in stages, each able to stop with its own
 * outcome: kit check, rule check, configure mode, a read with the file laid over it, the write,
 * then a read-back compared address by address. The file's bench settings come last, only when
 * everything matched.
 */
#include "app/ConfigurationWrite.h"

#include <map>

#include "app/AppCore.h"
#include "config/Configuration.h"
#include "registers/Transfers.h"

namespace voltaris {

ConfigurationWrite writeConfigurationChecked(AppCore& core, const ConfigurationFile& file, const std::string& path) {
    using Outcome = ConfigurationWrite::Outcome;
    ConfigurationWrite out;
    core.log("Loading configuration file [" + path + "]", LogColour::Fuchsia);
    if (const auto refusal = file.check(core.device().snapshot().features.hw_type)) {
        out.outcome = Outcome::Refused;
        out.refusal = refusal->second;
        return out;
    }
    RegisterTree& tree = core.registers().tree;
    // An empty left-out list means the file sets every register, so the tree holds what would be
    // sent, and a rule level above 2 stops it before the board hears anything.
    if (file.applyRegisters(tree).empty() && core.transfers().runRuleCheck() > 2) {
        core.host().showMessage(kFatalAccessText, "Warning", MessageIcon::Warning);
        out.outcome = Outcome::RuleCheckRefused;
        return out;
    }
    // Registers are read and written in configure mode only.
    if (core.state().applicationMode) core.measurement().toggleMode();
    if (!core.transfers().readAll()) {
        out.outcome = Outcome::TransferFailed;
        return out;
    }
    // Applied again after the read, so the registers the file leaves out keep the chip's values
    // and the rest take the file's.
    if (const std::string leftOut = leftOutRegistersText(file.applyRegisters(tree)); !leftOut.empty())
        core.log(leftOut, LogColour::Fuchsia);
    if (!core.transfers().writeAll()) {
        // A level above 2 after the failed write means the rule check refused it.
        out.outcome = core.state().ruleCheckLevel > 2 ? Outcome::RuleCheckRefused : Outcome::TransferFailed;
        return out;
    }
    struct Written {
        std::string name;
        int value;
    };
    // Keyed by address from the register-level nodes; try_emplace keeps the first node met for an
    // address.
    std::map<int, Written> written;
    tree.walk([&written](const RegisterNode& n) {
        if (const auto* r = n.level == 2 ? n.registerData() : nullptr)
            written.try_emplace(r->address, Written{r->name, r->value});  // clang 14 has no aggregate ()
        return false;
    });
    // The read puts the chip's values into the tree, as the window's read would.
    if (!core.transfers().readAll()) {
        out.outcome = Outcome::TransferFailed;
        return out;
    }
    const RegisterAnswer answer = core.device().snapshot().registers;
    for (std::size_t i = 0; i < answer.count; ++i) {
        const auto it = written.find(answer.addresses[i]);
        // Addresses the read returned that no written register has are skipped.
        if (it == written.end() || it->second.value == answer.values[i]) continue;
        out.mismatches.push_back({it->second.name, answer.addresses[i], it->second.value, answer.values[i]});
    }
    if (!out.mismatches.empty()) {
        out.outcome = Outcome::Mismatch;
        return out;
    }
    core.applyConfigurationBench(file);
    return out;
}

}  // namespace voltaris
