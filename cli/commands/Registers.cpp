// tree, read, write, check, diff: the register tree and configuration files.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "app/AppCore.h"
#include "app/ConfigurationWrite.h"
#include "base/FileSafety.h"
#include "base/IniFile.h"
#include "cli/commands/Command.h"
#include "cli/commands/Commands.h"
#include "cli/commands/Common.h"
#include "config/Configuration.h"
#include "registers/Ard.h"
#include "registers/Compare.h"
#include "registers/Details.h"
#include "registers/RuleCheck.h"
#include "registers/Transfers.h"

namespace voltaris::cli {

namespace {

// "ADDR=VALUE", each decimal or 0x-hex, 0..255.
std::optional<std::pair<int, int>> parseSet(const std::string& text) {
    // Implements five register commands. tree prints the register tree, built from a kit's
    // description or read from the board. read and write move the EEPROM registers between the
    // board and configuration files. check runs the rule check on a file without a board, and diff
    // compares a file with the chip. Each command has an add*Options function that binds flags
    // into file-scope variables, a check* function that runs first, and a run* function.
    // Configuration input named "-" is read whole in the check step and parsed later from
    // standardInput. parseSet splits at the first '=' and parses both sides the same way, so
    // "0x48=85" gives (72, 85).
    const auto eq = text.find('=');
    if (eq == std::string::npos) return std::nullopt;
    auto number = [](std::string_view t) -> std::optional<int> {
        int base = 10;
        // The "0x" prefix counts only when at least one character follows it; "0x" alone stays
        // base 10 and fails.
        if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
            t.remove_prefix(2);
            base = 16;
        }
        int v = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
        // from_chars must consume every character, and the result must lie in 0..255, so "256",
        // "12a" and negative numbers are refused.
        if (t.empty() || ec != std::errc{} || end != t.data() + t.size() || v < 0 || v > 255) return std::nullopt;
        return v;
    };
    const auto address = number(std::string_view(text).substr(0, eq));
    const auto value = number(std::string_view(text).substr(eq + 1));
    if (!address || !value) return std::nullopt;
    return std::pair{*address, *value};
}

// Any kit other than "6202" gives 0x55; the --kit options admit only "6200" and "6202".
std::uint8_t hwTypeOfKit(const std::string& kit) { return kit == "6202" ? 0x65 : 0x55; }

// Bound to the tree command's flags: read and write choose the board path, and the others shape
// what is printed.
struct TreeOptions {
    std::string kit = "6200";
    std::string ardFile;
    bool read = false;
    bool write = false;
    bool check = false;
    std::string detail;
    std::vector<std::string> sets;
} treeOptions;

// After checkRead, an empty value means standard output, because "-" is cleared there.
std::string readOutput;
std::string writeFile;
std::string checkFile, checkKit = "6200";
// What "-" read from standard input, before the kit was looked for.
std::string standardInput;

// The configuration file the command names, or standard input for "-".
ConfigurationFile configurationInput(const std::string& file) {
    // For "-" the text read in the check step is parsed, and messages label it "standard input".
    return file == kStandardStream ? ConfigurationFile::fromText(standardInput, "standard input")
                                   : ConfigurationFile::read(file);
}

// "-" is read whole here, before anything else happens.
bool inputAvailable(const std::string& file) {
    if (file != kStandardStream) return inputReadable(file);
    // Standard input can be consumed only once, so it is kept in standardInput for
    // configurationInput.
    auto text = readStandardInput();
    if (!text) return false;
    standardInput = std::move(*text);
    return true;
}
std::string diffFile;

const RegisterNode* nodeNamed(const RegisterTree& tree, const std::string& name) {
    // Returns the first node whose name matches: a register at level 2, or a bitfield and then a
    // bit at level 3. If several nodes share a name, the first in walk order wins.
    return tree.walk([&name](const RegisterNode& n) {
        if (const auto* r = n.level == 2 ? n.registerData() : nullptr) return r->name == name;
        if (const auto* f = n.level == 3 ? n.bitFieldData() : nullptr) return f->name == name;
        if (const auto* b = n.level == 3 ? n.bitData() : nullptr) return b->name == name;
        return false;
    });
}

// The tree, the rule check and the detail panel as text, after the --set values.
int printTree(RegisterModel& model, std::uint8_t hwType) {
    const TreeOptions& request = treeOptions;
    for (const auto* n : model.tree.nodes())
        std::printf("%s%s\n", std::string(static_cast<std::size_t>(n->level) * 2, ' ').c_str(), n->caption.c_str());
    if (request.check) {
        // The rule check prints its lines to standard output, followed by the level it returns.
        const int level = runRuleCheck(model.tree, hwType,
                                       [](const std::string& line, LogColour) { std::printf("%s\n", line.c_str()); });
        std::printf("level: %d\n", level);
    }
    if (!request.detail.empty()) {
        const RegisterNode* node = nodeNamed(model.tree, request.detail);
        // An unknown --detail name fails only after the tree, and any rule check, has been
        // printed.
        if (!node) return fail("no register, bitfield or bit is called '" + request.detail + "'");
        const RegisterDetails d = registerDetails(node);
        auto row = [](const char* caption, const std::string& value) {
            std::printf("%s : %s\n", caption, value.c_str());
        };
        row("Register Group", d.registerGroup);
        row("Register Name", d.registerName);
        row("Register Address", d.registerAddress);
        row("EEProm", d.eeprom);
        row("Register Value", d.registerValue);
        std::printf("Register Comment :\n");
        // Always prints eight comment lines, padding with empty ones when the register has fewer.
        for (std::size_t i = 0; i < 8; ++i) std::printf("  %s\n", i < d.comments.size() ? d.comments[i].c_str() : "");
        row("Bitfield Name", d.bitFieldName);
        row("Bitfield Weight", d.bitFieldWeight);
        row("Bitfield Readable", d.bitFieldReadable);
        row("Bitfield Writable", d.bitFieldWritable);
        row("Bitfield Highest Bit", d.bitFieldHighestBit);
        row("Bitfield Size", d.bitFieldSize);
        row("Bitfield Value", d.bitFieldValue);
        row("Bit Name", d.bitName);
        row("Bit Weight", d.bitWeight);
        row("Bit Readable", d.bitReadable);
        row("Bit Writable", d.bitWritable);
        row("Bit Value", d.bitState);
    }
    return 0;
}

void applySets(RegisterModel& model) {
    for (const auto& t : treeOptions.sets) {
        // The dereference relies on each --set value having passed the parseSet check in
        // addTreeOptions.
        const auto [address, value] = *parseSet(t);
        setRegisterValue(model.tree, address, value);
    }
}

// Without a board: the kit's description (or --ard FILE) and the --set values.
int runTreeOffline() {
    const std::uint8_t hwType = hwTypeOfKit(treeOptions.kit);
    RegisterModel model;
    const MessageSink toStderr = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
    // --ard replaces the kit's description; messages from either load go to standard error, and
    // the tree is printed afterwards.
    if (!treeOptions.ardFile.empty()) {
        loadArdFile(model, treeOptions.ardFile, toStderr);
    } else {
        rebuildRegisterTree(model, hwType, ardDirectory(ardSearchPath(), ardFileName(hwType)), toStderr);
    }
    applySets(model);
    // The --set values go in before printing, so the rule check and the detail panel see them.
    return printTree(model, hwType);
}

// The FATAL rule lines behind a write the rule check refused: without
// --verbose the terminal shows no activity log, and the box names no rule.
void printFatalLines(AppCore& core) {
    // Nothing is printed unless the stored rule check level is at least 3 and no EEPROM register
    // is left unset.
    if (core.state().ruleCheckLevel < 3 || !unsetEepromRegisters(core.registers().tree).empty()) return;
    // The rule check runs again on the current tree, and only its FATAL lines reach standard
    // error.
    runRuleCheck(core.registers().tree, core.device().snapshot().features.hw_type,
                 [](const std::string& line, LogColour) {
                     if (line.starts_with("FATAL")) std::fprintf(stderr, "voltaris-cli: %s\n", line.c_str());
                 });
}

// `read -o FILE` replaces FILE: only a configuration (it has a [Global]
// section) or an empty file, never a recording or anything else.
bool configurationOutputAllowed(const std::string& file) {
    const std::string cannot = "Cannot save the configuration to " + quotedPath(file) + ": ";
    // checkOutput's problem takes precedence; only an existing file is opened to see what it
    // holds.
    const OutputTarget out = checkOutput(file);
    std::string problem = out.problem;
    if (problem.empty() && out.exists) {
        const InputFile in = readInputFile(out.path);
        IniFile ini;
        if (in.text) ini.loadFromString(*in.text);
        const auto sections = ini.sections();
        const bool hasGlobal = std::any_of(sections.begin(), sections.end(), [](const std::string& name) {
            // Compares the section name against "global" without regard to case, so "[GLOBAL]" and
            // "[Global]" both count.
            return name.size() == 6 && std::equal(name.begin(), name.end(), "global", [](char a, char b) {
                       return std::tolower(static_cast<unsigned char>(a)) == b;
                   });
        });
        // An existing file that cannot be read is refused with the reader's reason; an empty
        // existing file may be replaced.
        if (!in.text)
            problem = in.reason;
        else if (!in.text->empty() && !hasGlobal)
            problem = "it exists and is not a configuration file (it has no [Global] section); choose another name";
    }
    if (problem.empty()) return true;
    // Prints the refusal itself and returns false, so the caller only has to set the exit code.
    fail(cannot + problem);
    return false;
}

}  // namespace

void addTreeOptions(CLI::App& cmd) {
    cmd.add_option("--kit", treeOptions.kit, "kit whose description is loaded, without a board")
        ->check(CLI::IsMember({"6200", "6202"}))
        ->capture_default_str();
    cmd.add_option("--ard", treeOptions.ardFile, "load this register description instead, without a board")
        ->check(notEmpty());
    cmd.add_flag("--read", treeOptions.read, "connect and read all EEPROM registers first");
    // --set can be repeated, and each value is validated by parseSet while the arguments are
    // parsed.
    cmd.add_option("--set", treeOptions.sets, "set register ADDR to VALUE in the tree (repeatable; decimal or 0x-hex)")
        ->check([](const std::string& t) {
            return parseSet(t) ? std::string() : quotedText(t) + " is not ADDR=VALUE with 0..255 each";
        });
    cmd.add_flag("--write", treeOptions.write, "then write all EEPROM registers to the board (needs --read)");
    cmd.add_flag("--check", treeOptions.check, "run the rule check and print its lines and level");
    cmd.add_option("--detail", treeOptions.detail, "print the detail panel of the register, bitfield or bit NAME")
        ->check(notEmpty());
}

std::optional<int> checkTree() {
    // Registers the chip was not read for would be written as 0.
    if (treeOptions.write && !treeOptions.read) return usageError("tree --write needs --read");
    // --ard is only for the offline tree, and its file must be readable before anything runs.
    if (!treeOptions.ardFile.empty()) {
        if (treeOptions.read || treeOptions.write)
            return usageError("--ard is for the tree without a board; the board's kit decides");
        if (!inputReadable(treeOptions.ardFile)) return 1;
    }
    if (!treeOptions.read && treeOptions.ardFile.empty()) {
        // The kit's description as the offline tree finds it: one in the
        // working folder that cannot be read fails, it is not passed over.
        const std::string name = ardFileName(hwTypeOfKit(treeOptions.kit));
        // The offline description is checked for readability up front, at the same path that
        // runTreeOffline loads from.
        if (!inputReadable(ardDirectory(ardSearchPath(), name) / name)) return 1;
    }
    return std::nullopt;
}

// With --read (and --write) the board: read, set, write, in that order; a
// refused or failed transfer has already printed its message box.
int runTree(Session& session) {
    // Without --read nothing connects, and the tree comes from files alone.
    if (!treeOptions.read) return runTreeOffline();
    AppCore* core = session.connect();
    if (!core) return 1;
    // readAll must succeed before any --set is applied, so the sets land on values read from the
    // chip.
    if (!core->transfers().readAll()) return 1;
    applySets(core->registers());
    // --write sends the tree with the --set values in it; when the write fails, any FATAL rule
    // lines are printed as well.
    if (treeOptions.write && !core->transfers().writeAll()) {
        printFatalLines(*core);
        return 1;
    }
    return printTree(core->registers(), core->device().snapshot().features.hw_type);
}

void addReadOptions(CLI::App& cmd) {
    cmd.add_option("-o,--output", readOutput,
                   "write into FILE instead, as the window's Save does; an existing FILE must be a configuration "
                   "file; - is standard output")
        ->type_name("FILE")
        ->check(notEmpty());
}

std::optional<int> checkRead() {
    // Clearing "-" leaves a single test below: an empty value means standard output.
    if (readOutput == kStandardStream) readOutput.clear();
    // An output file is vetted here, in the check step before runRead.
    if (!readOutput.empty() && !configurationOutputAllowed(readOutput)) return 1;
    return std::nullopt;
}

// "Read all EEPROM registers", then the configuration as the Save button
// writes it, into FILE or onto standard output.
int runRead(Session& session) {
    AppCore& core = session.core();
    if (!core.transfers().readAll()) return 1;  // its box is on standard error
    if (!readOutput.empty()) {
        // With -o, the configuration goes through saveConfiguration, as the window's Save does.
        const auto error = core.saveConfiguration(readOutput);
        return error ? fail(*error) : 0;
    }
    const Host& host = core.host();
    IniFile ini;
    // Standard output gets a configuration built from the registers, the kit's hardware type, the
    // app state and the channels of charts 1 and 2.
    writeConfiguration(ini, {core.registers(),
                             core.device().snapshot().features.hw_type,
                             core.state(),
                             {host.chartChannels(1), host.chartChannels(2)}});
    const std::string text = ini.text();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

void addWriteOptions(CLI::App& cmd) {
    cmd.add_option("FILE", writeFile, "configuration file (*.qv6200cfg), - for standard input")
        ->required()
        ->check(notEmpty());
}

std::optional<int> checkWrite() {
    // Reads "-" now, or checks that FILE is readable; a failure ends the command with 1.
    if (!inputAvailable(writeFile)) return 1;
    return std::nullopt;
}

int runWrite(Session& session) {
    AppCore& core = session.core();
    const ConfigurationFile file = configurationInput(writeFile);
    // The file's path also serves as the label in messages.
    const ConfigurationWrite result = writeConfigurationChecked(core, file, file.path().string());
    switch (result.outcome) {
        case ConfigurationWrite::Outcome::Written:
            return 0;
        case ConfigurationWrite::Outcome::Refused:
            return fail(result.refusal);
        case ConfigurationWrite::Outcome::RuleCheckRefused:
            printFatalLines(core);
            return 1;
        case ConfigurationWrite::Outcome::TransferFailed:
            return 1;  // its box is on standard error
        case ConfigurationWrite::Outcome::Mismatch:
            for (const RegisterMismatch& m : result.mismatches)
                std::fprintf(stderr, "%s [%s]: tree %s, chip %s\n", m.name.c_str(), hexText(m.address, 2).c_str(),
                             hexText(static_cast<std::uint8_t>(m.written), 2).c_str(),
                             hexText(static_cast<std::uint8_t>(m.chip), 2).c_str());
            return 1;
    }
    // Reached only for an outcome that the switch does not list.
    return 1;
}

void addCheckOptions(CLI::App& cmd) {
    cmd.add_option("FILE", checkFile, "configuration file (*.qv6200cfg), - for standard input")
        ->required()
        ->check(notEmpty());
    cmd.add_option("--kit", checkKit, "kit whose description is loaded")
        ->check(CLI::IsMember({"6200", "6202"}))
        ->capture_default_str();
}

std::optional<int> checkCheck() {
    // Unreadable input gives kCheckRefused, the same code as a file refused for the kit.
    if (!inputAvailable(checkFile)) return kCheckRefused;
    return std::nullopt;
}

// Without a board: FILE on the kit's description, then the rule check.
int runCheck(Session&) {
    const std::uint8_t hwType = hwTypeOfKit(checkKit);
    const MessageSink toStderr = [](const std::string& text) {
        std::fprintf(stderr, "voltaris-cli: %s\n", text.c_str());
    };
    RegisterModel model;
    rebuildRegisterTree(model, hwType, ardDirectory(ardSearchPath(), ardFileName(hwType)), toStderr);
    const ConfigurationFile file = configurationInput(checkFile);
    // A file that check refuses for this hardware type is reported, and the rule check does not
    // run.
    if (const auto refusal = file.check(hwType)) {
        toStderr(refusal->second);
        return kCheckRefused;
    }
    file.applyRegisters(model.tree);
    const int level =
        runRuleCheck(model.tree, hwType, [](const std::string& line, LogColour) { std::printf("%s\n", line.c_str()); });
    std::printf("level: %d\n", level);
    // The rule check level becomes the exit code, so scripts can test it directly.
    return level;
}

void addDiffOptions(CLI::App& cmd) {
    cmd.add_option("FILE", diffFile, "configuration file (*.qv6200cfg)")->required()->check(notEmpty());
}

std::optional<int> checkDiff() {
    // Diff failures exit with kDiffTrouble, which keeps them apart from 1, the code for
    // differences found.
    if (!inputReadable(diffFile)) return kDiffTrouble;
    return std::nullopt;
}

// FILE's [Registers] against the chip's EEPROM registers, both as the tree
// would hold them. The chip's values go into a tree of the kit's description
// first, so a register the file leaves out reads as equal.
int runDiff(Session& session) {
    AppCore& core = session.core();
    const std::uint8_t hwType = core.device().snapshot().features.hw_type;
    const MessageSink toStderr = [](const std::string& text) {
        std::fprintf(stderr, "voltaris-cli: %s\n", text.c_str());
    };
    RegisterModel model;
    // Its problems were shown when the kit connected.
    rebuildRegisterTree(model, hwType, ardDirectory(ardSearchPath(), ardFileName(hwType)), {});
    // A description with no register node leaves nothing to compare, and the command fails.
    if (!model.tree.walk([](const RegisterNode& n) { return n.level == 2 && n.registerData(); })) {
        fail(kNothingToCompareText);
        return kDiffTrouble;
    }
    const auto chip = core.transfers().readChip();
    if (!chip) return kDiffTrouble;  // its box is on standard error
    for (const ChipRegister& c : *chip) setRegisterValue(model.tree, c.address, c.value);
    // Any result other than ConfigLoad::Applied ends the command with kDiffTrouble.
    if (applyConfigurationRegisters(diffFile, model, hwType, toStderr) != ConfigLoad::Applied) return kDiffTrouble;
    const auto differences = compareRegisters(model.tree, *chip);
    // The summary goes to the activity log, and the differences themselves go to standard output.
    core.log(compareSummary(differences.size()), LogColour::Green);
    for (const RegisterDifference& d : differences) {
        const RegisterNode& reg = *d.reg.node;
        std::printf("%s [%s]: file %s, chip %s\n", std::string(nodeName(reg)).c_str(),
                    hexText(static_cast<std::uint32_t>(reg.registerData()->address), 2).c_str(),
                    nodeValueText(reg, d.reg.tree).c_str(), nodeValueText(reg, d.reg.chip).c_str());
        // Each differing register is followed by its differing bitfields or bits, indented beneath
        // it.
        for (const NodeDifference& p : d.parts)
            std::printf("  %s: file %s, chip %s\n", std::string(nodeName(*p.node)).c_str(),
                        nodeValueText(*p.node, p.tree).c_str(), nodeValueText(*p.node, p.chip).c_str());
    }
    // Exits with 0 when nothing differs and 1 when something does; every failure above has already
    // returned kDiffTrouble.
    return differences.empty() ? 0 : 1;
}

}  // namespace voltaris::cli
