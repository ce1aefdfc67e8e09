// voltaris-cli: the bench kit from a terminal, for lab automation. The exit
// status is a script's to trust: kExitStatusText below is the table.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <thread>

#include "Version.h"
#include "analysis/Format.h"
#include "analysis/Offline.h"
#include "app/AppCore.h"
#include "app/Bench.h"
#include "app/PortChoice.h"
#include "base/FileSafety.h"
#include "base/Format.h"
#include "base/IniFile.h"
#include "cli/CliDocs.h"
#include "cli/MeasureTriggers.h"
#include "cli/TerminalHost.h"
#include "config/Configuration.h"
#include "link/BoardText.h"
#include "link/usb_bridge/KitDiscovery.h"
#include "measure/CyclicDisplay.h"
#include "recording/Channels.h"
#include "recording/Export.h"
#include "recording/Reader.h"
#include "recording/Recover.h"
#include "recording/Writer.h"
#include "registers/Compare.h"
#include "registers/Details.h"
#include "registers/RuleCheck.h"

using namespace voltaris;
using namespace std::chrono_literals;

namespace {

constexpr int kExitUsage = 64;  // sysexits' EX_USAGE, in every command
constexpr int kDiffTrouble = 2;
constexpr int kCheckRefused = 4;

constexpr const char* kExitStatusText = R"(Exit status:
  0      success
  1      failure: the kit did not connect or answer, or disconnected; a command,
         transfer or file failed; standard output could not be written
  64     usage error: an unknown option, a missing or empty argument, a number
         that is not one (NaN and infinities included)
  128+N  ended by signal N: 130 Ctrl+C (SIGINT), 143 SIGTERM, 129 SIGHUP; a
         measurement still prints its summary and finishes its CSV file
  check  0..3 the rule check's level (none, WARNING, ERROR, FATAL), 4 a
         refused or unreadable file, or standard output not written
  diff   0 equal, 1 different, 2 any trouble (as diff(1))
)";

// The signal that asked the program to end; 0 while none has.
std::atomic<int> caughtSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
void onSignal(int sig) { caughtSignal.store(sig); }
bool interrupted() { return caughtSignal.load() != 0; }

// The first error writing standard output (errno), 0 while none.
int stdoutError = 0;
bool flushStdout() {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    if (stdoutError == 0) stdoutError = errno != 0 ? errno : EIO;
    return false;
}

void printValues(const NamedValues& values) {
    for (const auto& [name, value] : values) std::printf("%s: %s\n", name.c_str(), value.c_str());
}

int fail(const std::string& text) {
    std::fprintf(stderr, "voltaris-cli: %s\n", text.c_str());
    return 1;
}

// What a refusal of an existing recording file adds.
constexpr const char* kOverwriteHint = "(use --overwrite to replace it)";

int usageError(const std::string& text) {
    std::fprintf(stderr, "voltaris-cli: %s\n", text.c_str());
    return kExitUsage;
}

// A time in a recording: finite and not below 0.
CLI::Validator offsetCheck() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            double v = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v) || v < 0)
                return quotedText(text) + " is not a number of seconds from 0 up";
            return {};
        },
        "SECONDS");
}

// A number of seconds: finite, above 0, and no more than a year, so that a
// deadline computed from it cannot overflow the clock.
constexpr double kMaxSeconds = 365.0 * 24 * 3600;
CLI::Validator secondsCheck() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            double v = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v) || v <= 0 ||
                v > kMaxSeconds)
                return quotedText(text) + " is not a number of seconds above 0 and up to a year";
            return {};
        },
        "SECONDS");
}

// File names, ports and names: an empty one is a mistake, never "none".
const CLI::Validator kNotEmpty(
    [](std::string& text) -> std::string { return text.empty() ? "must not be empty" : std::string(); }, "");

int runInfo(AppCore& core) {
    if (core.commands().getFeatures() != 0) return fail("Command GET FEATURES failed !");
    printValues(featuresText(core.device().snapshot().features));
    return 0;
}

struct SwitchRequest {
    BoardSwitch which;
    bool closed;
};

std::optional<SwitchRequest> parseSwitch(const std::string& text) {
    const auto eq = text.find('=');
    if (eq == std::string::npos) return std::nullopt;
    const auto which = switchFromOptionName(std::string_view(text).substr(0, eq));
    const std::string pos = text.substr(eq + 1);
    if (!which || (pos != "open" && pos != "closed")) return std::nullopt;
    return SwitchRequest{*which, pos == "closed"};
}

// Mode, interface, then switches, through the window's own handlers.
int applyBenchSettings(AppCore& core, const std::string& mode, const std::string& interface,
                       const std::vector<SwitchRequest>& switches) {
    if (!mode.empty()) setApplicationMode(core, mode == "application");
    if (!interface.empty()) setInterfaceI2C(core, interface == "i2c");
    for (const auto& sw : switches)
        if (!setBoardSwitch(core, sw.which, sw.closed))
            return fail(std::string("could not set the ") + switchName(sw.which) + " switch");
    return 0;
}

// Every sample the board sends goes into each of `files`, in the format its name asks for.
int runMeasure(AppCore& core, double seconds, const std::vector<std::filesystem::path>& files, bool overwrite,
               const cli::TriggerRequest& triggers) {
    if (auto error = cli::armMeasureTriggers(core, triggers, !files.empty())) return fail(*error);
    if (!files.empty())
        if (auto error = core.startRecording(files, {overwrite, kOverwriteHint})) return fail(*error);
    MeasurementRun run(core);
    if (!run.start()) return fail("the measurement did not start");
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end && !interrupted() && !core.triggersFinished() && run.step()) {
    }
    run.stop();
    core.drainHandOffs();  // the last triggers printed
    const std::optional<std::string>& lost = run.lost();
    // The files keep what arrived.
    std::optional<std::string> recordError = run.recordingError();
    if (auto e = core.stopRecording(); !recordError) recordError = e;

    struct Stats {
        double min = 1e9, max = -1e9, sum = 0;
    };
    std::array<Stats, kMeasuredChannels> stats{};
    std::uint64_t n = 0;
    core.sampleStore().read([&](std::span<const Sample> samples, std::uint32_t) {
        for (const Sample& smp : samples) {
            for (std::size_t ch = 0; ch < kMeasuredChannels; ++ch) {
                const double v = smp.counts[ch] * kCountsToVolts;
                stats[ch].min = std::min(stats[ch].min, v);
                stats[ch].max = std::max(stats[ch].max, v);
                stats[ch].sum += v;
            }
        }
        n = samples.size();
    });
    if (n == 0) {
        if (recordError) fail(*recordError);
        return fail(lost ? *lost : "no samples arrived");
    }
    for (std::size_t ch = 0; ch < kMeasuredChannels; ++ch)
        std::printf("%s: min %s V, mean %s V, max %s V\n", std::string(recording::kChannelTable[ch].name).c_str(),
                    fixedText(stats[ch].min, 4).c_str(), fixedText(stats[ch].sum / static_cast<double>(n), 4).c_str(),
                    fixedText(stats[ch].max, 4).c_str());
    if (lost) fail(*lost);
    if (recordError) fail(*recordError);
    return lost || recordError ? 1 : 0;
}

// A register's eight labels as one word, "00010011", or "---" while unknown.
std::string bitsText(const std::array<std::string, 8>& bits) {
    std::string out;
    for (const auto& b : bits) {
        if (b != "0" && b != "1") return "---";
        out += b;
    }
    return out;
}

std::string clockText() {
    std::string stamp = formatLogStamp(std::chrono::system_clock::now());  // "14:03:27.045 : "
    return stamp.substr(0, stamp.find(' '));
}

// The cyclic status display without a measurement, one line per tick.
int runWatch(AppCore& core, double seconds) {
    StatusLabels labels;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto nextTick = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end && !interrupted() && core.state().usbConnected) {
        if (std::chrono::steady_clock::now() >= nextTick) {
            labels.apply(core.timerCyclic());
            std::printf("%s HRV_LOW=%s BAT_LOW=%s I2C=%s LUX=%s REG_STATUS=%s REG_VLD_STATUS=%s\n", clockText().c_str(),
                        labels.hrvLow.c_str(), labels.batLow.c_str(), labels.i2cAddress.c_str(),
                        labels.luxMeterResult.c_str(), bitsText(labels.regStatus).c_str(),
                        bitsText(labels.regVldStatus).c_str());
            if (!flushStdout()) return 1;  // nobody reads any more
            nextTick += 300ms;
        }
        core.drainHandOffsFor(10ms);
    }
    return core.state().usbConnected ? 0 : fail("the kit was disconnected");
}

void printWaits(const AppCore& core) {
    const WaitTally t = core.commandsTally();
    std::printf("waits: %llu answered in time, %llu late\n", static_cast<unsigned long long>(t.answered),
                static_cast<unsigned long long>(t.late));
}

void printLinkCounters(const AppCore& core) {
    const LinkCounters c = core.linkCounters();
    std::printf("link: %llu frames received, %llu frames dropped, %llu bytes skipped\n",
                static_cast<unsigned long long>(c.framesReceived), static_cast<unsigned long long>(c.framesDropped()),
                static_cast<unsigned long long>(c.bytesSkipped));
    std::printf("bridge: %s\n", bridgeCountersText(core.bridgeCounters()).c_str());
}

// "ADDR=VALUE", each decimal or 0x-hex, 0..255.
std::optional<std::pair<int, int>> parseSet(const std::string& text) {
    const auto eq = text.find('=');
    if (eq == std::string::npos) return std::nullopt;
    auto number = [](std::string_view t) -> std::optional<int> {
        int base = 10;
        if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
            t.remove_prefix(2);
            base = 16;
        }
        int v = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
        if (t.empty() || ec != std::errc{} || end != t.data() + t.size() || v < 0 || v > 255) return std::nullopt;
        return v;
    };
    const auto address = number(std::string_view(text).substr(0, eq));
    const auto value = number(std::string_view(text).substr(eq + 1));
    if (!address || !value) return std::nullopt;
    return std::pair{*address, *value};
}

struct TreeRequest {
    std::string kit = "6200";
    std::string ardFile;
    bool read = false;
    bool write = false;
    bool check = false;
    std::string detail;
    std::vector<std::string> sets;
};

const RegisterNode* nodeNamed(const RegisterTree& tree, const std::string& name) {
    return tree.walk([&name](const RegisterNode& n) {
        if (const auto* r = n.level == 2 ? n.registerData() : nullptr) return r->name == name;
        if (const auto* f = n.level == 3 ? n.bitFieldData() : nullptr) return f->name == name;
        if (const auto* b = n.level == 3 ? n.bitData() : nullptr) return b->name == name;
        return false;
    });
}

// The tree, the rule check and the detail panel as text, after the --set values.
int printTree(RegisterModel& model, std::uint8_t hwType, const TreeRequest& request) {
    for (const auto* n : model.tree.nodes())
        std::printf("%s%s\n", std::string(static_cast<std::size_t>(n->level) * 2, ' ').c_str(), n->caption.c_str());
    if (request.check) {
        const int level = runRuleCheck(model.tree, hwType,
                                       [](const std::string& line, LogColour) { std::printf("%s\n", line.c_str()); });
        std::printf("level: %d\n", level);
    }
    if (!request.detail.empty()) {
        const RegisterNode* node = nodeNamed(model.tree, request.detail);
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

void applySets(RegisterModel& model, const TreeRequest& request) {
    for (const auto& t : request.sets) {
        const auto [address, value] = *parseSet(t);
        setRegisterValue(model.tree, address, value);
    }
}

// Without a board: the kit's description (or --ard FILE) and the --set values.
int runTreeOffline(const TreeRequest& request) {
    const std::uint8_t hwType = request.kit == "6202" ? 0x65 : 0x55;
    RegisterModel model;
    const MessageSink toStderr = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
    if (!request.ardFile.empty()) {
        loadArdFile(model, request.ardFile, toStderr);
    } else {
        rebuildRegisterTree(model, hwType, ardDirectory(ardSearchPath(), ardFileName(hwType)), toStderr);
    }
    applySets(model, request);
    return printTree(model, hwType, request);
}

// The FATAL rule lines behind a write the rule check refused: without
// --verbose the terminal shows no activity log, and the box names no rule.
void printFatalLines(AppCore& core) {
    if (core.state().ruleCheckLevel < 3 || !unsetEepromRegisters(core.registers().tree).empty()) return;
    runRuleCheck(core.registers().tree, core.device().snapshot().features.hw_type,
                 [](const std::string& line, LogColour) {
                     if (line.starts_with("FATAL")) std::fprintf(stderr, "voltaris-cli: %s\n", line.c_str());
                 });
}

// "Write all EEPROM registers"; a refusal or failure has printed its box.
bool writeAllRegisters(AppCore& core) {
    if (core.transfers().writeAll()) return true;
    printFatalLines(core);
    return false;
}

// With the board: read, set, write, in that order; a refused or failed
// transfer has already printed its message box and ends the command.
int runTreeOnline(AppCore& core, const TreeRequest& request) {
    if (request.read && !core.transfers().readAll()) return 1;
    applySets(core.registers(), request);
    if (request.write && !writeAllRegisters(core)) return 1;
    return printTree(core.registers(), core.device().snapshot().features.hw_type, request);
}

// "Read all EEPROM registers", then the configuration as the Save button
// writes it, into FILE or onto standard output.
int runRead(AppCore& core, const std::string& outFile) {
    if (!core.transfers().readAll()) return 1;  // its box is on standard error
    if (!outFile.empty()) {
        const auto error = core.saveConfiguration(outFile);
        return error ? fail(*error) : 0;
    }
    const Host& host = core.host();
    IniFile ini;
    writeConfiguration(ini, {core.registers(),
                             core.device().snapshot().features.hw_type,
                             core.state(),
                             {host.chartChannels(1), host.chartChannels(2)}});
    const std::string text = ini.text();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

// FILE on top of the chip's EEPROM registers: the registers it leaves out
// keep the chip's values. The file is checked whole before the board hears
// of it, and one that sets every register is rule-checked before the mode
// changes, so a refused file sends nothing. After a verified write, the
// file's mode, interface and switches.
int runWrite(AppCore& core, const std::string& path) {
    const ConfigurationFile file = ConfigurationFile::read(path);
    core.log("Loading configuration file [" + path + "]", LogColour::Fuchsia);
    if (const auto refusal = file.check(core.device().snapshot().features.hw_type)) return fail(refusal->second);
    RegisterTree& tree = core.registers().tree;
    if (file.applyRegisters(tree).empty() && core.transfers().runRuleCheck() > 2) {
        core.host().showMessage(kFatalAccessText, "Warning", MessageIcon::Warning);
        printFatalLines(core);
        return 1;
    }
    // Registers are read and written in configure mode only.
    if (core.state().applicationMode) core.measurement().toggleMode();
    if (!core.transfers().readAll()) return 1;  // its box is on standard error
    if (const std::string leftOut = leftOutRegistersText(file.applyRegisters(tree)); !leftOut.empty())
        core.log(leftOut, LogColour::Fuchsia);
    if (!writeAllRegisters(core)) return 1;
    struct Written {
        std::string name;
        int value;
    };
    std::map<int, Written> written;
    core.registers().tree.walk([&written](const RegisterNode& n) {
        if (const auto* r = n.level == 2 ? n.registerData() : nullptr)
            written.try_emplace(r->address, Written{r->name, r->value});  // clang 14 has no aggregate ()
        return false;
    });
    // The read puts the chip's values into the tree, as the window's read would.
    if (!core.transfers().readAll()) return 1;
    const RegisterAnswer answer = core.device().snapshot().registers;
    int differences = 0;
    for (std::size_t i = 0; i < answer.count; ++i) {
        const auto it = written.find(answer.addresses[i]);
        if (it == written.end() || it->second.value == answer.values[i]) continue;
        std::fprintf(
            stderr, "%s [%s]: tree %s, chip %s\n", it->second.name.c_str(), hexText(answer.addresses[i], 2).c_str(),
            hexText(static_cast<std::uint8_t>(it->second.value), 2).c_str(), hexText(answer.values[i], 2).c_str());
        ++differences;
    }
    if (differences != 0) return 1;
    core.applyConfigurationBench(file);
    return 0;
}

// Without a board: FILE on the kit's description, then the rule check.
int runCheck(const std::string& kit, const std::string& file) {
    const std::uint8_t hwType = kit == "6202" ? 0x65 : 0x55;
    const MessageSink toStderr = [](const std::string& text) {
        std::fprintf(stderr, "voltaris-cli: %s\n", text.c_str());
    };
    RegisterModel model;
    rebuildRegisterTree(model, hwType, ardDirectory(ardSearchPath(), ardFileName(hwType)), toStderr);
    if (applyConfigurationRegisters(file, model, hwType, toStderr) != ConfigLoad::Applied) return 4;
    const int level =
        runRuleCheck(model.tree, hwType, [](const std::string& line, LogColour) { std::printf("%s\n", line.c_str()); });
    std::printf("level: %d\n", level);
    return level;
}

// Before the kit is asked anything: an input that cannot be read, a
// FIFO or device included, is refused at once.
bool inputReadable(const std::string& file) {
    const InputFile in = readInputFile(file);
    if (in.text) return true;
    fail(cannotReadText(file, in.reason));
    return false;
}

// `read -o FILE` replaces FILE: only a configuration (it has a [Global]
// section) or an empty file, never a recording or anything else.
bool configurationOutputAllowed(const std::string& file) {
    const std::string cannot = "Cannot save the configuration to " + quotedPath(file) + ": ";
    const OutputTarget out = checkOutput(file);
    std::string problem = out.problem;
    if (problem.empty() && out.exists) {
        const InputFile in = readInputFile(out.path);
        IniFile ini;
        if (in.text) ini.loadFromString(*in.text);
        const auto sections = ini.sections();
        const bool hasGlobal = std::any_of(sections.begin(), sections.end(), [](const std::string& name) {
            return name.size() == 6 && std::equal(name.begin(), name.end(), "global", [](char a, char b) {
                       return std::tolower(static_cast<unsigned char>(a)) == b;
                   });
        });
        if (!in.text)
            problem = in.reason;
        else if (!in.text->empty() && !hasGlobal)
            problem = "it exists and is not a configuration file (it has no [Global] section); choose another name";
    }
    if (problem.empty()) return true;
    fail(cannot + problem);
    return false;
}

// FILE's [Registers] against the chip's EEPROM registers, both as the tree
// would hold them. The chip's values go into a tree of the kit's description
// first, so a register the file leaves out reads as equal.
int runDiff(AppCore& core, const std::string& file) {
    const std::uint8_t hwType = core.device().snapshot().features.hw_type;
    const MessageSink toStderr = [](const std::string& text) {
        std::fprintf(stderr, "voltaris-cli: %s\n", text.c_str());
    };
    RegisterModel model;
    // Its problems were shown when the kit connected.
    rebuildRegisterTree(model, hwType, ardDirectory(ardSearchPath(), ardFileName(hwType)), {});
    if (!model.tree.walk([](const RegisterNode& n) { return n.level == 2 && n.registerData(); })) {
        fail(kNothingToCompareText);
        return kDiffTrouble;
    }
    const auto chip = core.transfers().readChip();
    if (!chip) return kDiffTrouble;  // its box is on standard error
    for (const ChipRegister& c : *chip) setRegisterValue(model.tree, c.address, c.value);
    if (applyConfigurationRegisters(file, model, hwType, toStderr) != ConfigLoad::Applied) return kDiffTrouble;
    const auto differences = compareRegisters(model.tree, *chip);
    core.log(compareSummary(differences.size()), LogColour::Green);
    for (const RegisterDifference& d : differences) {
        const RegisterNode& reg = *d.reg.node;
        std::printf("%s [%s]: file %s, chip %s\n", std::string(nodeName(reg)).c_str(),
                    hexText(static_cast<std::uint32_t>(reg.registerData()->address), 2).c_str(),
                    nodeValueText(reg, d.reg.tree).c_str(), nodeValueText(reg, d.reg.chip).c_str());
        for (const NodeDifference& p : d.parts)
            std::printf("  %s: file %s, chip %s\n", std::string(nodeName(*p.node)).c_str(),
                        nodeValueText(*p.node, p.tree).c_str(), nodeValueText(*p.node, p.chip).c_str());
    }
    return differences.empty() ? 0 : 1;
}

// Every kit plugged in, one line each; libusb is asked only where sysfs
// shows no USB at all, so listing opens no device.
int runList() {
    const SystemRoots roots;
    const auto onLibusb = sysfsShowsUsb(roots) ? std::vector<FtdiUsbDevice>{} : makeLibFtdiApi()->findAll();
    const auto kits = listKits(roots, kDeviceDescription, onLibusb);
    for (const KitListing& k : kits) std::printf("%s\n", k.line.c_str());
    return kits.empty() ? fail("no kit found") : 0;
}

// stats, export and recover end within a second of a signal: they stop
// between pieces of work, and one held up inside a single long read is
// ended here, its partial output removed first.
class SignalDeadline {
public:
    explicit SignalDeadline(std::filesystem::path partial = {})
        : thread_([partial = std::move(partial)](std::stop_token done) {
              while (!done.stop_requested() && !interrupted()) std::this_thread::sleep_for(10ms);
              for (int i = 0; i < 70 && !done.stop_requested(); ++i) std::this_thread::sleep_for(10ms);
              if (done.stop_requested()) return;
              if (!partial.empty()) ::unlink(partial.c_str());
              std::fflush(stdout);
              ::_exit(128 + caughtSignal.load());
          }) {}

private:
    std::jthread thread_;
};

std::unique_ptr<recording::Reader> openRecording(const std::string& file) {
    std::string error;
    auto reader = recording::Reader::open(file, error);
    if (!reader) {
        fail(error);
        return reader;
    }
    if (reader->unfinished())
        std::fprintf(stderr, "voltaris-cli: %s did not finish; read as far as it was saved (recover makes it whole)\n",
                     quotedPath(file).c_str());
    if (!reader->summariesDamaged().empty())
        std::fprintf(stderr, "voltaris-cli: %s: the summaries are damaged (%s); the figures come from the samples\n",
                     quotedPath(file).c_str(), reader->summariesDamaged().c_str());
    return reader;
}

struct Span {
    double from = 0, to = 1e300;
    bool toGiven = false;
};

analysis::OfflineSpan offlineSpan(const Span& span) {
    return {span.from, span.toGiven ? std::optional<double>(span.to) : std::nullopt};
}

std::string noSamplesText(const Span& span, const recording::Reader& reader) {
    return analysis::noSamplesText(offlineSpan(span), reader);
}

int runStats(const std::string& file, const Span& span) {
    const SignalDeadline deadline;
    const auto reader = openRecording(file);
    if (!reader) return 1;
    const auto stats = reader->stats(span.from, span.to);
    if (!stats) return fail("reading " + quotedPath(file) + " failed");
    if (stats->samples == 0) return fail(noSamplesText(span, *reader));
    if (interrupted()) return 1;
    for (const auto& c : stats->channels)
        std::printf("%s: min %s V, mean %s V, max %s V\n", c.name.c_str(), fixedText(c.min, 4).c_str(),
                    fixedText(c.mean, 4).c_str(), fixedText(c.max, 4).c_str());
    std::printf("samples: %llu, span: %s s\n", static_cast<unsigned long long>(stats->samples),
                decimalText(stats->toS - stats->fromS).c_str());
    return 0;
}

// An analysis's failure as the command's exit status: 64 for a usage error.
template <class T>
int analysisFailed(const analysis::Parsed<T>& result) {
    return result.usage ? usageError(result.error) : fail(result.error);
}

int runCrossings(const std::string& file, const Span& span, const std::string& channel, const std::string& level,
                 double hysteresis) {
    const SignalDeadline deadline;
    const auto reader = openRecording(file);
    if (!reader) return 1;
    const auto found = analysis::recordingCrossings(*reader, channel, level, hysteresis, offlineSpan(span),
                                                    [] { return !interrupted(); });
    if (!found) return analysisFailed(found);
    for (const analysis::Crossing& c : *found) std::printf("%s\n", analysis::crossingLine(c).c_str());
    return 0;
}

int runMeasures(const std::string& file, const Span& span, const std::vector<std::string>& capacitances,
                const std::vector<std::string>& charges) {
    const SignalDeadline deadline;
    const auto reader = openRecording(file);
    if (!reader) return 1;
    const auto setup = analysis::measureSetup(*reader, capacitances, charges);
    if (!setup) return analysisFailed(setup);
    const auto figures = analysis::recordingMeasures(*reader, *setup, offlineSpan(span), [] { return !interrupted(); });
    if (!figures) return analysisFailed(figures);
    for (const auto& line : analysis::measureLines(*figures)) std::printf("%s\n", line.c_str());
    return 0;
}

int runExport(const std::string& file, const Span& span, const std::string& out, bool overwrite) {
    const std::filesystem::path inputs[] = {file};
    const NewOutputTarget target = checkNewOutput(out, {overwrite, inputs});
    if (!target.ok())
        return fail("Cannot export to " + quotedPath(out) + ": " + target.problem +
                    (target.existing ? " (use --overwrite to replace it)" : ""));
    // The name the export writes under until it is complete.
    std::filesystem::path partial = target.path;
    partial += ".export-in-progress";
    const SignalDeadline deadline(partial);
    const auto reader = openRecording(file);
    if (!reader) return 1;
    if (const auto [first, last] = reader->rowsBetween(span.from, span.to); first == last)
        return fail(noSamplesText(span, *reader));
    const auto error = recording::exportSpan(*reader, span.from, span.to, out, nullptr, recording::kExportPieceRows,
                                             [](std::uint64_t, std::uint64_t) { return !interrupted(); });
    return error ? fail(*error) : 0;
}

// A list attribute as the Reader gives it: numbers joined by ", ", texts one a line.
std::vector<std::string> listItems(const std::string& text, const char* separator) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    const std::string sep = separator;
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find(sep, at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) return out;
        at = end + sep.size();
    }
}

// Register names by address from the kit's description, looked for where the
// tree looks for it; none when there is none (the addresses then stand alone).
std::map<long, std::string> registerNames(const std::string& kitType, std::filesystem::path& description) {
    const std::uint8_t hwType = kitType == "QVKIT6202" ? 0x65 : kitType == "QVKIT6200" ? 0x55 : 0;
    const std::string name = ardFileName(hwType);
    std::map<long, std::string> names;
    std::error_code ec;
    if (name.empty() || !std::filesystem::is_regular_file(ardDirectory(ardSearchPath(), name) / name, ec)) return names;
    description = ardDirectory(ardSearchPath(), name) / name;
    RegisterModel model;
    rebuildRegisterTree(model, hwType, description.parent_path(), {});
    model.tree.walk([&names](const RegisterNode& n) {
        if (const auto* r = n.level == 2 ? n.registerData() : nullptr) names[r->address] = r->name;
        return false;
    });
    return names;
}

// The registers as "name [0x48] = 0x55" lines, "not read" where the chip was
// not read for the value; the thresholds likewise.
void printRegisters(const std::map<std::string, std::string>& meta) {
    const auto get = [&meta](const char* key) {
        const auto it = meta.find(key);
        return it == meta.end() ? std::string() : it->second;
    };
    const auto addresses = listItems(get("register_addresses"), ", ");
    const auto values = listItems(get("register_values"), ", ");
    const auto read = listItems(get("register_read"), ", ");  // none in older files: all read
    std::filesystem::path description;
    const auto names = registerNames(get("kit_type"), description);
    std::printf("registers: %zu%s\n", addresses.size(),
                addresses.empty()     ? ""
                : description.empty() ? " (no register description found for the kit: addresses only)"
                                      : (", names from " + quotedPath(description)).c_str());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const long address = std::strtol(addresses[i].c_str(), nullptr, 10);
        const auto name = names.find(address);
        const bool known = i < values.size() && (i >= read.size() || read[i] != "0");
        std::printf("  %s[%s] = %s\n", name == names.end() ? "" : (name->second + " ").c_str(),
                    hexText(static_cast<std::uint64_t>(address), 2).c_str(),
                    known ? hexText(std::strtoul(values[i].c_str(), nullptr, 10), 2).c_str() : "not read");
    }
    const auto thresholds = listItems(get("threshold_names"), "\n");
    const auto volts = listItems(get("threshold_volts"), ", ");
    const auto thresholdRead = listItems(get("threshold_read"), ", ");
    std::printf("thresholds: %zu\n", thresholds.size());
    for (std::size_t i = 0; i < thresholds.size(); ++i) {
        const bool known = i < volts.size() && (i >= thresholdRead.size() || thresholdRead[i] != "0");
        std::printf("  %s = %s\n", thresholds[i].c_str(),
                    known ? (fixedText(std::strtod(volts[i].c_str(), nullptr), 3) + " V").c_str()
                          : "not known (from registers not read)");
    }
}

int runShow(const std::string& file) {
    const auto reader = openRecording(file);
    if (!reader) return 1;
    const std::map<std::string, std::string> meta(reader->metadata().begin(), reader->metadata().end());
    for (const auto& [name, value] : reader->metadata()) {
        if (name == "register_addresses") printRegisters(meta);
        if (name.starts_with("register_") || name.starts_with("threshold_")) continue;
        if (name == "rule_check_level" && value == "-1") {
            std::printf("rule_check_level: not run (registers not read from the chip)\n");
            continue;
        }
        if (name == "rule_check_lines" && value.empty()) continue;
        std::string text = value;
        for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 3))
            text.replace(at, 1, "\n  ");
        std::printf("%s: %s%s\n", name.c_str(), text.find('\n') != std::string::npos ? "\n  " : "", text.c_str());
    }
    std::printf("samples: %llu, span: %s s\n", static_cast<unsigned long long>(reader->sampleCount()),
                decimalText(reader->durationS()).c_str());
    std::printf("events: %zu\n", reader->events().size());
    for (const auto& e : reader->events()) std::printf("  %s s  %s\n", fixedText(e.timeS, 3).c_str(), e.text.c_str());
    static constexpr const char* kKinds[] = {"", "lost frames", "time gap", "rate change", "restart"};
    std::printf("marks: %zu\n", reader->marks().size());
    for (const auto& m : reader->marks()) {
        const auto k = static_cast<std::size_t>(m.kind);
        std::printf("  %s s  sample %llu  %s  %lld\n", fixedText(m.timeS, 6).c_str(),
                    static_cast<unsigned long long>(m.row), k < 5 ? kKinds[k] : "?", static_cast<long long>(m.value));
    }
    return 0;
}

int runRecover(const std::string& file) {
    const SignalDeadline deadline;
    recording::RecoverResult result;
    if (const auto error = recording::recover(file, result, [] { return interrupted(); })) return fail(*error);
    if (result.wasComplete)
        std::printf("%s is complete; nothing to recover\n", quotedPath(file).c_str());
    else
        std::printf("recovered %s: %llu samples, span %s s\n", quotedPath(result.file).c_str(),
                    static_cast<unsigned long long>(result.samples), decimalText(result.durationS).c_str());
    return 0;
}

int runStatus(AppCore& core) {
    Commands& c = core.commands();
    if (c.getSysStatus() != 0) return fail("Command GET SYS STATUS failed !");
    if (c.getMode() != 0) return fail("Command GET MODE failed !");
    if (c.getAdcConfig() != 0) return fail("Command GET ADC CONFIG failed !");
    if (c.getHrvStatus() != 0) return fail("Command GET HRV STATUS failed !");
    const DeviceState s = core.device().snapshot();
    printValues(sysStatusText(s.sysStatus));
    printValues(modeText(s.mode));
    printValues(adcConfigText(s.adcConfig));
    printValues(hrvStatusText(s.hrvStatus));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Voltaris command-line tool for the QVKIT6200 / QVKIT6202 kits", "voltaris-cli"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("voltaris-cli ") + kVersion, "print the version and exit");
    app.footer(kExitStatusText);
    // The man page and completions, from this app as parsed (hidden).
    cli::addGenerateOption(app, cli::cliDocs(), kVersion);
    std::string port;
    bool verbose = false;
    double timeoutSeconds = 5.0;
    app.add_option("--port", port, std::string("where the kit is: ") + kPortForms)->check(kNotEmpty);
    app.add_flag("--verbose", verbose, "mirror every activity-log line to standard error");
    app.add_option("--timeout", timeoutSeconds, "seconds to wait for the kit to connect")
        ->check(secondsCheck())
        ->capture_default_str();
    std::string mode, interface;
    std::vector<std::string> switchTexts;
    app.add_option("--mode", mode, "chip mode before the command")->check(CLI::IsMember({"configure", "application"}));
    app.add_option("--interface", interface, "configuration interface before the command")
        ->check(CLI::IsMember({"i2c", "spi"}));
    app.add_option("--switch", switchTexts,
                   "board switch before the command, NAME=open|closed (repeatable); "
                   "names hrv-connect, hrv-discharge, lts-connect, lts-discharge, "
                   "sts-discharge")
        ->check([](const std::string& t) {
            return parseSwitch(t) ? std::string() : quotedText(t) + " is not NAME=open|closed";
        });
    auto* info = app.add_subcommand("info", "print the board's features");
    auto* status = app.add_subcommand("status", "print the board's status fields");
    auto* measure = app.add_subcommand("measure", "measure for a while and print each channel's min, mean, max");
    double seconds = 0;
    std::string rate = "3.125k";
    measure->add_option("--seconds", seconds, "how long to measure")->required()->check(secondsCheck());
    measure->add_option("--rate", rate, "sample rate")
        ->check(CLI::IsMember({"12.5k", "6.26k", "3.125k"}))
        ->capture_default_str();
    std::vector<std::string> recordFiles, csvFiles;
    measure
        ->add_option("--record", recordFiles,
                     "record every sample the board sends into FILE, in the format its name asks for: .csv "
                     "(CSV, written as it arrives to FILE.recording-in-progress, renamed at the end) or "
                     ".h5 / .hdf5 (HDF5, with summaries; see docs/recording-format.md); repeatable")
        ->type_name("FILE")
        ->allow_extra_args(false)
        ->check(kNotEmpty);
    measure->add_option("--csv", csvFiles, "the same as --record FILE, for a .csv name")
        ->type_name("FILE.csv")
        ->allow_extra_args(false)
        ->check(kNotEmpty);
    bool overwrite = false;
    measure->add_flag("--overwrite", overwrite, "replace a recording file that already exists");
    cli::TriggerRequest triggerRequest;
    cli::addTriggerOptions(*measure, triggerRequest);
    TreeRequest treeRequest;
    auto* tree = app.add_subcommand("tree", "print the register tree; with --read and --write against the board");
    tree->add_option("--kit", treeRequest.kit, "kit whose description is loaded, without a board")
        ->check(CLI::IsMember({"6200", "6202"}))
        ->capture_default_str();
    tree->add_option("--ard", treeRequest.ardFile, "load this register description instead, without a board")
        ->check(kNotEmpty);
    tree->add_flag("--read", treeRequest.read, "connect and read all EEPROM registers first");
    tree->add_option("--set", treeRequest.sets,
                     "set register ADDR to VALUE in the tree (repeatable; decimal or 0x-hex)")
        ->check([](const std::string& t) {
            return parseSet(t) ? std::string() : quotedText(t) + " is not ADDR=VALUE with 0..255 each";
        });
    tree->add_flag("--write", treeRequest.write, "then write all EEPROM registers to the board (needs --read)");
    tree->add_flag("--check", treeRequest.check, "run the rule check and print its lines and level");
    tree->add_option("--detail", treeRequest.detail, "print the detail panel of the register, bitfield or bit NAME")
        ->check(kNotEmpty);
    auto* watch = app.add_subcommand("watch", "run the cyclic status display and print one line per tick");
    double watchSeconds = 5;
    watch->add_option("--seconds", watchSeconds, "how long to watch")->check(secondsCheck())->capture_default_str();

    auto* read = app.add_subcommand("read", "read all EEPROM registers and print the configuration file it makes");
    std::string readOutput;
    read->add_option("-o,--output", readOutput,
                     "write into FILE instead, as the window's Save does; an existing FILE must be a configuration "
                     "file")
        ->type_name("FILE")
        ->check(kNotEmpty);
    auto* write = app.add_subcommand(
        "write",
        "check a configuration file whole, read the chip's EEPROM registers, apply the file's on top, write and "
        "verify them, then apply the file's mode, interface and switches");
    std::string writeFile;
    write->add_option("FILE", writeFile, "configuration file (*.qv6200cfg)")->required()->check(kNotEmpty);
    auto* check = app.add_subcommand(
        "check",
        "without a board: a configuration file on the kit's description, then the rule check; exit status "
        "is its level, 4 for a refused or unreadable file");
    std::string checkFile, checkKit = "6200";
    check->add_option("FILE", checkFile, "configuration file (*.qv6200cfg)")->required()->check(kNotEmpty);
    check->add_option("--kit", checkKit, "kit whose description is loaded")
        ->check(CLI::IsMember({"6200", "6202"}))
        ->capture_default_str();

    auto* diff = app.add_subcommand(
        "diff",
        "compare a configuration file's registers with the chip's EEPROM registers, as the register tree holds "
        "them; one line per differing register and its fields and bits; exit status 0 equal, 1 different, 2 "
        "trouble");
    std::string diffFile;
    diff->add_option("FILE", diffFile, "configuration file (*.qv6200cfg)")->required()->check(kNotEmpty);

    auto* list = app.add_subcommand(
        "list", "list the kits plugged in, one line each, with the --port values that reach them; exit 1 when none");

    // A closed pipe or a full disk then fails the write, which is reported,
    // instead of killing the program.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    Span span;
    std::string recordingFile, exportOut;
    auto addSpan = [&span](CLI::App* cmd) {
        cmd->add_option("--from", span.from, "start, seconds from the recording's start")->check(offsetCheck());
        cmd->add_option("--to", span.to, "end, seconds from the recording's start (included)")
            ->check(offsetCheck())
            ->each([&span](const std::string&) { span.toGiven = true; });
    };
    auto* statsCmd =
        app.add_subcommand("stats", "without a board: each channel's min, mean and max in a recording (.h5 or .csv)");
    statsCmd->add_option("FILE", recordingFile, "recording")->required()->check(kNotEmpty);
    addSpan(statsCmd);
    auto* crossingsCmd = app.add_subcommand(
        "crossings", "without a board: one line per crossing of a level by a channel in a recording (.h5 or .csv)");
    crossingsCmd->add_option("FILE", recordingFile, "recording")->required()->check(kNotEmpty);
    std::string crossingChannel, crossingLevel;
    double crossingHysteresis = 0;
    crossingsCmd->add_option("--channel", crossingChannel, "the channel, by name (VSTS)")
        ->required()
        ->type_name("CH")
        ->check(kNotEmpty);
    crossingsCmd
        ->add_option("--level", crossingLevel, "volts, or the name of a threshold level in the recording (v_cs_hi)")
        ->required()
        ->type_name("L")
        ->check(kNotEmpty);
    crossingsCmd
        ->add_option("--hysteresis", crossingHysteresis,
                     "volts: above at L + H/2 or more, below at L - H/2 or less (with 0: below L)")
        ->type_name("H")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    addSpan(crossingsCmd);
    auto* measuresCmd = app.add_subcommand(
        "measures",
        "without a board: first, last and slope of each voltage, energy and mean power, flag shares and edges, "
        "and charge times over a span of a recording (.h5 or .csv)");
    measuresCmd->add_option("FILE", recordingFile, "recording")->required()->check(kNotEmpty);
    addSpan(measuresCmd);
    std::vector<std::string> capacitances, charges;
    measuresCmd
        ->add_option("--capacitance", capacitances,
                     "the storage capacitance on a channel, for its energy 1/2 C V^2 and mean power (repeatable)")
        ->type_name("CH=FARADS")
        ->allow_extra_args(false)
        ->check(kNotEmpty);
    measuresCmd
        ->add_option("--charge", charges,
                     "time from the first crossing of A toward B to the first crossing of B after it; A and B "
                     "volts or threshold names (repeatable)")
        ->type_name("CH=A:B")
        ->allow_extra_args(false)
        ->check(kNotEmpty);
    auto* exportCmd = app.add_subcommand("export", "without a board: a span of a recording as a CSV recording");
    exportCmd->add_option("FILE", recordingFile, "recording (.h5 or .csv)")->required()->check(kNotEmpty);
    addSpan(exportCmd);
    exportCmd
        ->add_option("-o,--output", exportOut,
                     "CSV file to write; never the input, a read-only file or one being recorded to")
        ->required()
        ->type_name("OUT.csv")
        ->check(kNotEmpty);
    bool exportOverwrite = false;
    exportCmd->add_flag("--overwrite", exportOverwrite, "replace an existing OUT.csv");
    auto* showCmd = app.add_subcommand("show", "without a board: a recording's metadata, events and marks");
    showCmd->add_option("FILE", recordingFile, "recording (.h5 or .csv)")->required()->check(kNotEmpty);
    auto* recoverCmd = app.add_subcommand(
        "recover",
        "without a board: finish a recording whose program stopped (crash, kill, power cut): an HDF5 file made "
        "whole in place, or a CSV recording's FILE.recording-in-progress (either name) renamed to FILE");
    recoverCmd->add_option("FILE", recordingFile, "recording (.h5, .csv or .csv.recording-in-progress)")
        ->required()
        ->check(kNotEmpty);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);  // --help and --version print and give 0
        if (code == 0) return flushStdout() ? 0 : fail("cannot write standard output: " + errnoText(stdoutError));
        return kExitUsage;
    }
    // What the command's status becomes when its output was lost.
    const int outputLost = *diff ? kDiffTrouble : *check ? kCheckRefused : 1;
    const auto finish = [outputLost](int rc) {
        const bool written = flushStdout();
        if (const int sig = caughtSignal.load()) return 128 + sig;
        if (written) return rc;
        fail("cannot write standard output: " + errnoText(stdoutError));
        return rc == 0 || outputLost != 1 ? outputLost : rc;
    };

    // Asked to end, the command finishes what it holds (a measurement its
    // summary and CSV file) and exits with 128 + the signal.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);

    // Registers the chip was not read for would be written as 0.
    if (*tree && treeRequest.write && !treeRequest.read) return usageError("tree --write needs --read");
    if (*list) return finish(runList());
    if ((*statsCmd || *exportCmd || *crossingsCmd || *measuresCmd) && span.from > span.to)
        return usageError("--from " + decimalText(span.from) + " is after --to " + decimalText(span.to));
    try {
        if (*statsCmd) return finish(runStats(recordingFile, span));
        if (*crossingsCmd)
            return finish(runCrossings(recordingFile, span, crossingChannel, crossingLevel, crossingHysteresis));
        if (*measuresCmd) return finish(runMeasures(recordingFile, span, capacitances, charges));
        if (*exportCmd) return finish(runExport(recordingFile, span, exportOut, exportOverwrite));
        if (*showCmd) return finish(runShow(recordingFile));
        if (*recoverCmd) return finish(runRecover(recordingFile));
    } catch (const std::bad_alloc&) {
        return finish(fail("not enough memory for " + quotedPath(recordingFile)));
    }
    if (*tree && !treeRequest.ardFile.empty()) {
        if (treeRequest.read || treeRequest.write)
            return usageError("--ard is for the tree without a board; the board's kit decides");
        if (!inputReadable(treeRequest.ardFile)) return 1;
    }
    if (*tree && !treeRequest.read && !treeRequest.write) {
        // The kit's description as the offline tree finds it: one in the
        // working folder that cannot be read fails, it is not passed over.
        const std::string name = ardFileName(treeRequest.kit == "6202" ? 0x65 : 0x55);
        if (treeRequest.ardFile.empty() && !inputReadable(ardDirectory(ardSearchPath(), name) / name)) return 1;
        return finish(runTreeOffline(treeRequest));
    }
    if (*check) {
        if (!inputReadable(checkFile)) return kCheckRefused;
        return finish(runCheck(checkKit, checkFile));
    }
    if (*diff && !inputReadable(diffFile)) return kDiffTrouble;
    if (*write && !inputReadable(writeFile)) return 1;
    if (*read && !readOutput.empty() && !configurationOutputAllowed(readOutput)) return 1;
    std::vector<std::filesystem::path> recordPaths(recordFiles.begin(), recordFiles.end());
    for (const auto& f : csvFiles) {
        if (recording::formatOf(f) != recording::Format::Csv)
            return usageError("--csv takes a .csv name, not " + quotedText(f) +
                              "; --record FILE takes the format from the name");
        recordPaths.emplace_back(f);
    }
    if (*measure) {
        for (const auto& f : recordPaths)
            if (!recording::formatOf(f))
                return usageError("--record " + quotedText(f.string()) + ": the format comes from the name; give " +
                                  std::string(recording::kFormatChoices));
        if (const auto problem = cli::triggerUsageProblem(triggerRequest, recordPaths)) return usageError(*problem);
        if (const auto problem = AppCore::recordingProblem(recordPaths, {overwrite, kOverwriteHint}))
            return fail(*problem);
    }

    const Settings settings;
    if (port.empty()) port = configuredPort(settings);
    const auto choice = parsePortChoice(port);
    if (!choice) {
        return usageError("unknown --port value " + quotedText(port) + "; use one of: " + kPortForms);
    }

    std::vector<SwitchRequest> switches;
    for (const auto& t : switchTexts) switches.push_back(*parseSwitch(t));

    TerminalHost host;
    CoreOptions options;
    options.verbose = verbose;
    AppCore core(host, makeUsbBridge(*choice), options);
    core.start();

    waitForConnection(core, std::chrono::duration<double>(timeoutSeconds), [] { return interrupted(); });

    // `diff` keeps 1 for "different".
    const int trouble = *diff ? kDiffTrouble : 1;
    int rc = 0;
    bool countLink = false;
    if (interrupted()) {
        rc = trouble;
    } else if (!host.connected()) {
        // Why, without --verbose: the last problem the connection logged.
        const std::string why =
            host.lastProblem().empty() ? "check the USB cable, or try --port sim" : host.lastProblem();
        fail("the kit did not connect within " + decimalText(timeoutSeconds) + " s on port " + quotedText(port, 200) +
             ": " + why);
        rc = trouble;
    } else if (applyBenchSettings(core, mode, interface, switches) != 0) {
        rc = trouble;
    } else if (*info) {
        rc = runInfo(core);
    } else if (*status) {
        rc = runStatus(core);
    } else if (*measure) {
        core.state().sampleRateIndex = *sampleRateIndexOf(rate);
        rc = runMeasure(core, seconds, recordPaths, overwrite, triggerRequest);
        printWaits(core);
        countLink = true;
    } else if (*tree) {
        rc = runTreeOnline(core, treeRequest);
    } else if (*watch) {
        rc = runWatch(core, watchSeconds);
        printWaits(core);
        countLink = true;
    } else if (*read) {
        rc = runRead(core, readOutput);
    } else if (*write) {
        rc = runWrite(core, writeFile);
    } else if (*diff) {
        rc = runDiff(core, diffFile);
    }
    core.drainHandOffs();
    core.shutdown();
    // After the close, so the answers to the last commands are counted too.
    if (countLink) printLinkCounters(core);
    return finish(rc);
}
