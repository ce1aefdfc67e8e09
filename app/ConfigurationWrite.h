#pragma once
// A configuration file onto the chip, checked at each step: the file whole
// before the board hears of it, the rule check before anything is sent when
// the file sets every register, the write verified by reading the chip
// back; then the file's mode, interface and switches. The registers the
// file leaves out keep the chip's values. voltaris-cli's `write`; the
// boxes of a refused or failed transfer go to the host.
#include <optional>
#include <string>
#include <vector>

namespace voltaris {

class AppCore;
class ConfigurationFile;

struct RegisterMismatch {
    std::string name;
    int address = 0;
    int written = 0;  // the tree's value that was written
    int chip = 0;     // what the chip gave back
};

struct ConfigurationWrite {
    enum class Outcome {
        Written,           // verified, and the bench set as the file says
        Refused,           // the file does not fit the kit (refusal); nothing sent
        RuleCheckRefused,  // a FATAL rule: nothing written
        TransferFailed,    // a read or write failed; its box has been shown
        Mismatch,          // the chip read back differently (mismatches)
    };
    Outcome outcome = Outcome::Written;
    std::string refusal;
    std::vector<RegisterMismatch> mismatches;
    bool ok() const { return outcome == Outcome::Written; }
};

ConfigurationWrite writeConfigurationChecked(AppCore& core, const ConfigurationFile& file, const std::string& path);

}  // namespace voltaris
