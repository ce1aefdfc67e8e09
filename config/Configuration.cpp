/*
 * Reads, checks, applies and saves the kit's INI configuration files. Such a file has a [Global]
 * section with the chip and hardware type, [Registers] as address=value pairs, [Options] for the
 * chip mode, interface and board switches, and two graph sections of channel flags. Loading runs
 * the whole check first, then writes the registers into the register tree, then replays the
 * options through the bench toggles and sends the chart channels to the host, so a refused file
 * changes nothing. Saving rewrites these five sections within the existing file's text. It then
 * replaces the file by writing a temporary beside it, syncing it and renaming it over the target.
 */
#include "config/Configuration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <set>
#include <string_view>
#include <system_error>

#include "base/AppState.h"
#include "base/FileSafety.h"
#include "base/Format.h"
#include "base/IniFile.h"
#include "measure/ChartData.h"

namespace voltaris {

namespace {

constexpr const char* kGlobal = "Global";
constexpr const char* kRegisters = "Registers";
constexpr const char* kOptions = "Options";
constexpr std::array<const char*, 2> kGraphs = {"Graph1", "Graph2"};

// Maps a graph-section key to the index of its chart series; ChartChannels is indexed by that
// series.
struct ChannelKey {
    const char* key;
    std::size_t series;
};
// In the order the files have always listed them; v_bat_min_hi_dis (19) sits
// among the battery levels. The placeholder (10) is never written.
constexpr ChannelKey kChannelKeys[] = {
    {"VHRV", 0},
    {"VSTS", 1},
    {"VLTS", 2},
    {"VSUP", 3},
    {"VAUX0", 4},
    {"VAUX1", 5},
    {"VAUX2", 6},
    {"VAPP", 7},
    {"HRV_LOW", 8},
    {"BAT_LOW", 9},
    {"V_BAT_MAX_HI", 11},
    {"V_BAT_MAX_LO", 12},
    {"V_APL_MAX_HI", 13},
    {"V_APL_MAX_LO", 14},
    {"V_ULP_LDO", 15},
    {"V_BAT_MIN_HI_CON", 16},
    {"V_BAT_MIN_HI_DIS", 19},
    {"V_BAT_MIN_LO", 17},
    {"V_CS_HI", 18},
};

// The [Options] keys of the board switches. The same list drives saving and replay, so a switch is
// written and read under one name.
struct SwitchKey {
    const char* key;
    BoardSwitch which;
};
constexpr SwitchKey kSwitchKeys[] = {
    {"Switch_HRVenable", BoardSwitch::HrvConnect},      {"Switch_HRVdischarge", BoardSwitch::HrvDischarge},
    {"Switch_LTSenable", BoardSwitch::LtsConnect},      {"Switch_LTSdischarge", BoardSwitch::LtsDischarge},
    {"Switch_STSdischarge", BoardSwitch::StsDischarge},
};

// Upper-cases byte by byte, going through unsigned char so that bytes above 127 are valid input to
// toupper. Every key and value comparison below uses it, which makes them all case-insensitive.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The spelling the files use for booleans. Reading compares the upper-cased value with "TRUE", so
// any letter case reads back.
const char* trueFalse(bool on) { return on ? "True" : "False"; }

// Decimal, or hexadecimal after "0x", "0X" or "$"; nothing else, no sign.
std::optional<std::uint64_t> parseNumber(std::string_view text) {
    // Examples: "31", "0x1f", "0X1F" and "$1F" all give 31. "-1", "+1", "0x", "$" and "" all fail.
    int base = 10;
    if (text.starts_with('$')) {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars fails on an empty range and on values above 64 bits. The end check also refuses
    // trailing text, so "12a" fails instead of giving 12.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The whole file, or nothing with the errno.
std::optional<std::string> readFile(const std::filesystem::path& file, int& error) {
    // O_CLOEXEC keeps the descriptor out of any child process.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried instead of being treated as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            ::close(fd);
            return std::nullopt;
        }
        // Zero bytes read means end of file.
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// Loops because write may take only part of the text. A write of zero bytes counts as failure, so
// the loop cannot spin forever.
bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes `text` to a file beside `target` and renames it over `target`: the
// target is either the old file or the new one, never half of each.
std::optional<std::string> replaceFile(const std::filesystem::path& target, std::string_view text,
                                       const std::string& cannot) {
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    // A rename would replace a file the user made read-only.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return cannot + errnoText(errno);
    std::filesystem::path temp = target;
    // For a target "a.ini" and process 4242, the temporary file is "a.ini.saving-4242".
    temp += ".saving-" + std::to_string(::getpid());
    ::unlink(temp.c_str());  // only ours can carry our process id: left by a crash
    // O_EXCL fails if any file appeared at that name after the unlink, so an existing file or link
    // is never written through. The mode 0666 is narrowed by the umask.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return cannot + "creating " + quotedPath(temp) + " failed: " + errnoText(errno);
    // Copies only the permission bits; owner and group stay those of the writing process.
    if (exists) ::fchmod(fd, st.st_mode & 07777);  // the new file keeps the old one's permissions
    int error = 0;
    // errno is cleared first so that a zero-byte write, which sets no errno, reports EIO instead
    // of a stale code.
    errno = 0;
    if (!writeAll(fd, text) || ::fsync(fd) != 0) error = errno != 0 ? errno : EIO;
    // A close failure is kept only when nothing failed before it, so the first error is the one
    // reported.
    if (::close(fd) != 0 && error == 0) error = errno;
    // Renames only after the write, fsync and close all succeeded. After any failure the target is
    // left untouched and the temporary file is removed.
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) {
        const int renameError = errno;
        ::unlink(temp.c_str());
        return cannot + "renaming " + quotedPath(temp) + " to it failed: " + errnoText(renameError);
    }
    if (error != 0) {
        ::unlink(temp.c_str());
        return cannot + "writing " + quotedPath(temp) + " failed: " + errnoText(error);
    }
    // The rename itself on disk; a folder that cannot be synced still holds the file.
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    // A folder that cannot be opened is passed over: the rename has already put the new file in
    // place.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

// Whitespace is removed and both sides are upper-cased before comparing, so spacing and letter
// case in the file do not matter. A file without HWType is compared as "0xFF".
bool sameHardware(const IniFile& ini, std::uint8_t hwType) {
    std::string text = ini.getString(kGlobal, "HWType", "0xFF");
    std::erase_if(text, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
    return upper(text) == upper(hexText(hwType, 2));
}

// An [Options] value that must be one of two names.
struct NamedOption {
    const char* key;
    const char* first;
    const char* second;
};
// Either name is accepted on reading, whichever one was saved, and the comparison ignores letter
// case.
constexpr NamedOption kNamedOptions[] = {
    {"MainMode", "ApplicationMode", "ConfigurationMode"},
    {"CommMode", "I2C", "SPI"},
};

// The whole file before anything of it is applied: a refused file changes
// nothing and sends nothing.
std::optional<std::pair<ConfigLoad, std::string>> checkFile(const IniFile& ini, std::uint8_t hwType) {
    // Its entries would be replayed merged, out of the file's order.
    if (const auto repeated = ini.repeatedSection())
        return std::pair{ConfigLoad::Refused,
                         std::string(kInvalidConfigurationText) + ": section [" + *repeated + "] appears twice"};
    // A wrong hardware type is refused with only the generic text.
    if (!sameHardware(ini, hwType)) return std::pair{ConfigLoad::Refused, std::string(kInvalidConfigurationText)};
    // Every register entry needs both a numeric address and a numeric value. Values above 0xFF
    // pass here and are cut to their low byte when applied.
    for (const std::string& key : ini.keys(kRegisters)) {
        const std::string value = ini.getString(kRegisters, key, "");
        const auto address = parseNumber(key);
        // The message quotes the value when the address parsed, and the key otherwise; either way
        // it is Stopped, while file-level faults are Refused.
        if (!address || !parseNumber(value))
            return std::pair{ConfigLoad::Stopped, "Invalid number " + quotedText(address ? value : key) + " in [" +
                                                      kRegisters + "] " + cutText(key + "=" + value)};
    }
    // A misspelt mode would otherwise switch the chip into the other one.
    for (const std::string& key : ini.keys(kOptions)) {
        for (const auto& o : kNamedOptions) {
            // Keys other than MainMode and CommMode pass unchecked here; replay ignores any that
            // name no switch.
            if (upper(key) != upper(o.key)) continue;
            const std::string value = ini.getString(kOptions, key, "");
            if (upper(value) != upper(o.first) && upper(value) != upper(o.second))
                return std::pair{ConfigLoad::Stopped, std::string(kInvalidConfigurationText) + ": [" + kOptions + "] " +
                                                          key + "=" + quotedText(value) + " is neither " + o.first + " nor " +
                                                          o.second};
        }
    }
    return std::nullopt;
}

// The file's registers into the tree, in file order; those of the tree that
// it leaves out keep their values and are returned.
std::vector<const RegisterNode*> applyRegisters(const IniFile& ini, RegisterTree& tree) {
    // Addresses beyond int range still count as listed, though no register can match them.
    std::set<std::uint64_t> listed;
    for (const std::string& key : ini.keys(kRegisters)) {
        const auto address = parseNumber(key);
        const auto number = parseNumber(ini.getString(kRegisters, key, ""));
        if (!address || !number) continue;  // refused by checkFile
        listed.insert(*address);
        if (*address > static_cast<std::uint64_t>(INT_MAX)) continue;  // no register has it
        // Only the low byte is stored: a value of "0x1FF" writes 0xFF.
        setRegisterValue(tree, static_cast<int>(*address), static_cast<int>(*number & 0xFF), ValueSource::File);
    }
    std::vector<const RegisterNode*> left;
    tree.walk([&](const RegisterNode& n) {
        const auto* r = n.level == 2 ? n.registerData() : nullptr;
        // Only level-2 nodes are registers, and only EEPROM registers the file leaves out are
        // reported.
        if (r && r->eeprom && !listed.contains(static_cast<std::uint64_t>(r->address))) left.push_back(&n);
        return false;
    });
    return left;
}

// Replayed in file order: each entry through its handler, as the clicks would be.
void replayOptions(const IniFile& ini, AppState& state, BenchToggles& toggles) {
    for (const std::string& key : ini.keys(kOptions)) {
        // Keys and values are upper-cased, so "mainmode=applicationmode" replays the same as the
        // saved spelling.
        const std::string name = upper(key);
        const std::string value = upper(ini.getString(kOptions, key, ""));
        if (name == "MAINMODE") {
            // The opposite preset makes the toggle enter the wanted mode with
            // all its switch positions and commands, even when already there.
            state.applicationMode = value != "APPLICATIONMODE";
            // Example: for "ApplicationMode" the preset is false, and the toggle then enters
            // application mode.
            toggles.toggleMode();
        } else if (name == "COMMMODE") {
            // Unlike the mode, the interface is toggled only when it differs from the current one.
            if ((value == "I2C" && !state.interfaceI2C) || (value == "SPI" && state.interfaceI2C))
                toggles.toggleInterface();
        } else {
            for (const auto& sw : kSwitchKeys) {
                if (name != upper(sw.key)) continue;
                // The same opposite-preset rule as the mode: "True" presets the switch open, so
                // the toggle closes it.
                switchClosedFlag(state, sw.which) = value != "TRUE";
                state.switchesUnlocked = true;  // the file may set switches in configure mode too
                toggles.toggleSwitch(sw.which);
                state.switchesUnlocked = false;
            }
        }
    }
    // After the replay, the switches stay unlocked only in application mode.
    state.switchesUnlocked = state.applicationMode;
}

// Keys are matched upper-cased against kChannelKeys. No key maps to the placeholder series, so a
// file never sets it directly.
ChartChannels readChart(const IniFile& ini, const char* section) {
    ChartChannels active{};
    for (const std::string& key : ini.keys(section)) {
        const std::string name = upper(key);
        for (const auto& ch : kChannelKeys)
            if (name == ch.key && upper(ini.getString(section, key, "")) == "TRUE") active[ch.series] = true;
    }
    // With no channel on, the placeholder series is switched on instead, so the returned set is
    // never all false.
    if (std::none_of(active.begin(), active.end(), [](bool on) { return on; })) active[kPlaceholderSeries] = true;
    return active;
}

// The file's text, or nothing after saying why it cannot be read.
std::optional<std::string> readInput(const std::filesystem::path& file, const MessageSink& message) {
    // With an empty message sink, a read failure gives nothing and says nothing.
    InputFile in = readInputFile(file);
    if (!in.text && message) message(cannotReadText(file, in.reason));
    return std::move(in.text);
}

}  // namespace

// Fills ini in place; sections other than these five are kept as they were.
void writeConfiguration(IniFile& ini, const ConfigurationSource& source) {
    // Entries of an older save (another chip's registers) must not survive.
    for (const char* section : {kGlobal, kRegisters, kOptions, kGraphs[0], kGraphs[1]}) ini.clearSection(section);
    ini.setString(kGlobal, "Chip", source.model.chipName);
    ini.setString(kGlobal, "HWType", hexText(source.hwType, 2));
    source.model.tree.walk([&ini](const RegisterNode& n) {
        // Writes every register, EEPROM or not, with both address and value as two-digit
        // hexadecimal.
        if (const auto* r = n.level == 2 ? n.registerData() : nullptr)
            ini.setString(kRegisters, hexText(static_cast<std::uint32_t>(r->address), 2),
                          hexText(static_cast<std::uint8_t>(r->value), 2));
        return false;
    });
    const AppState& s = source.state;
    ini.setString(kOptions, "MainMode", s.applicationMode ? "ApplicationMode" : "ConfigurationMode");
    ini.setString(kOptions, "CommMode", s.interfaceI2C ? "I2C" : "SPI");
    // A switch is written "True" when it is closed.
    for (const auto& sw : kSwitchKeys) ini.setString(kOptions, sw.key, trueFalse(switchClosedFlag(s, sw.which)));
    for (std::size_t g = 0; g < kGraphs.size(); ++g)
        for (const auto& ch : kChannelKeys) ini.setString(kGraphs[g], ch.key, trueFalse(source.charts[g][ch.series]));
}

// Returns nothing on success, and otherwise a message that starts with the cannot text.
std::optional<std::string> saveConfiguration(const std::filesystem::path& file, const ConfigurationSource& source) {
    const std::string cannot = "Cannot save the configuration to " + quotedPath(file) + ": ";
    // Through a link the file it points at is updated, and the link stays.
    std::error_code ec;
    std::filesystem::path target = file;
    // The error-code overloads never throw. When resolving fails, the path is used as given.
    if (std::filesystem::is_symlink(file, ec)) {
        const auto resolved = std::filesystem::weakly_canonical(file, ec);
        if (!ec) target = resolved;
    }
    int error = 0;
    std::optional<std::string> old = readFile(target, error);
    // A missing file is saved as if it were empty; any other read error stops the save before
    // anything is written.
    if (!old && error != ENOENT) return cannot + "reading it failed: " + errnoText(error);
    IniFile ini;
    ini.loadFromString(old.value_or(std::string()));
    writeConfiguration(ini, source);
    return replaceFile(target, ini.text(), cannot);
}

// A shared pointer to a const IniFile, so copies of a ConfigurationFile share one parsed file.
ConfigurationFile::ConfigurationFile(IniFile ini, std::filesystem::path file)
    : ini_(std::make_shared<const IniFile>(std::move(ini))), file_(std::move(file)) {}

// An unreadable file still gives an object, parsed from empty text, whose check() reports the read
// error.
ConfigurationFile ConfigurationFile::read(const std::filesystem::path& file) {
    InputFile in = readInputFile(file);
    ConfigurationFile config = fromText(in.text.value_or(std::string()), file);
    if (!in.text) config.readError_ = cannotReadText(file, in.reason);
    return config;
}

ConfigurationFile ConfigurationFile::fromText(const std::string& text, const std::filesystem::path& file) {
    IniFile ini;
    ini.loadFromString(text);
    return ConfigurationFile(std::move(ini), file);
}

std::optional<std::pair<ConfigLoad, std::string>> ConfigurationFile::check(std::uint8_t hwType) const {
    // A read error is reported as Refused before the content is checked at all.
    if (!readError_.empty()) return std::pair{ConfigLoad::Refused, readError_};
    return checkFile(*ini_, hwType);
}

std::vector<const RegisterNode*> ConfigurationFile::applyRegisters(RegisterTree& tree) const {
    return voltaris::applyRegisters(*ini_, tree);
}

// Expects check() to have passed. Options are replayed first; then graphs 1 and 2 go to the host,
// numbered from 1.
void ConfigurationFile::applyBench(AppState& state, BenchToggles& toggles, Host& host) const {
    replayOptions(*ini_, state, toggles);
    for (std::size_t g = 0; g < kGraphs.size(); ++g)
        host.setChartChannels(static_cast<int>(g) + 1, readChart(*ini_, kGraphs[g]));
}

std::string leftOutRegistersText(const std::vector<const RegisterNode*>& left) {
    if (left.empty()) return {};
    // Lists every left-out register, for example "The configuration file leaves out 1 EEPROM
    // register, which keeps its value: ...".
    return "The configuration file leaves out " + std::to_string(left.size()) +
           (left.size() == 1 ? " EEPROM register, which keeps its value: "
                             : " EEPROM registers, which keep their values: ") +
           registerListText(left, left.size());
}

ConfigLoad loadConfiguration(const std::filesystem::path& file, const ConfigurationTarget& target) {
    const auto text = readInput(
        file, [&target](const std::string& t) { target.host.showMessage(t, kApplicationTitle, MessageIcon::None); });
    // An unreadable file gives Refused after its message is shown.
    return text ? loadConfigurationText(*text, file, target) : ConfigLoad::Refused;
}

ConfigLoad loadConfigurationText(const std::string& text, const std::filesystem::path& file,
                                 const ConfigurationTarget& target) {
    if (target.log) target.log("Loading configuration file [" + file.string() + "]", LogColour::Fuchsia);
    const ConfigurationFile config = ConfigurationFile::fromText(text, file);
    // The refusal is shown to the user, and no register or option has been touched.
    if (const auto refusal = config.check(target.hwType)) {
        target.host.showMessage(refusal->second, kApplicationTitle, MessageIcon::None);
        return refusal->first;
    }
    // Registers go into the tree first; the left-out list is logged only when there is a log; the
    // mode, interface, switches and charts come last.
    const std::string leftOut = leftOutRegistersText(config.applyRegisters(target.tree));
    if (!leftOut.empty() && target.log) target.log(leftOut, LogColour::Fuchsia);
    config.applyBench(target.state, target.toggles, target.host);
    return ConfigLoad::Applied;
}

// Applies registers only, leaving out options and charts; the list of left-out registers is
// discarded.
ConfigLoad applyConfigurationRegisters(const std::filesystem::path& file, RegisterModel& model, std::uint8_t hwType,
                                       const MessageSink& message) {
    const ConfigurationFile config = ConfigurationFile::read(file);
    if (const auto refusal = config.check(hwType)) {
        if (message) message(refusal->second);
        return refusal->first;
    }
    config.applyRegisters(model.tree);
    return ConfigLoad::Applied;
}

}  // namespace voltaris
