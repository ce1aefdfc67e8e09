#pragma once
// Configuration files (*.qv6200cfg): the register values, the bench settings
// and the two charts' channels in an INI file. A save replaces the sections
// it writes; a load checks the whole file first, then replays the bench
// settings through the Measure page's handlers, so every interlock, log line
// and command applies as for a click.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Host.h"
#include "registers/Ard.h"
#include "registers/RuleCheck.h"

namespace voltaris {

struct AppState;
class IniFile;

inline constexpr const char* kConfigurationExtension = ".qv6200cfg";
inline constexpr const char* kInvalidConfigurationText = "Invalid configuration file";

// Applied: the file is in place. Refused: not a file of the connected kit
// ("Invalid configuration file" shown). Stopped: an entry is wrong, a
// [Registers] number or a MainMode / CommMode name (shown, naming it). A file
// is checked whole before any of it is applied: refused or stopped, nothing
// changed and nothing was sent.
enum class ConfigLoad : std::uint8_t { Applied, Refused, Stopped };

// The handlers a load replays [Options] through; MeasurementControl in the
// program. The load presets AppState so that each toggle ends where the file says.
class BenchToggles {
public:
    virtual ~BenchToggles() = default;
    virtual void toggleMode() = 0;
    virtual void toggleInterface() = 0;
    virtual void toggleSwitch(BoardSwitch which) = 0;
};

// What a save reads.
struct ConfigurationSource {
    const RegisterModel& model;
    std::uint8_t hwType;  // the connected kit's
    const AppState& state;
    std::array<ChartChannels, 2> charts;  // Chart1, Chart2
};

// Puts what a save writes into `ini`: [Global], [Registers] in tree order,
// [Options], [Graph1], [Graph2], each replacing the section of that name as a
// whole, so no stale entry survives. Other sections stay as they are.
void writeConfiguration(IniFile& ini, const ConfigurationSource& source);

// Replaces `file`'s sections as writeConfiguration says; sections of other
// tools stay. The new text goes to a file beside it that is then renamed over
// it, so a failed save leaves the old file whole. Nothing on success, else the
// text to show, naming the file and the reason.
std::optional<std::string> saveConfiguration(const std::filesystem::path& file, const ConfigurationSource& source);

// A configuration file read whole; nothing of it applied yet.
class ConfigurationFile {
public:
    // A file that cannot be read is refused by check() with "cannot read ...".
    static ConfigurationFile read(const std::filesystem::path& file);
    // Text already in memory; `file` names it.
    static ConfigurationFile fromText(const std::string& text, const std::filesystem::path& file);

    const std::filesystem::path& path() const { return file_; }
    // The whole file against the kit `hwType`: nothing when it may be
    // applied, else the refusal and the text to show.
    std::optional<std::pair<ConfigLoad, std::string>> check(std::uint8_t hwType) const;
    // [Registers] into the tree in file order, marked as the file's values.
    // Returns the tree's EEPROM registers it leaves out: they keep their values.
    std::vector<const RegisterNode*> applyRegisters(RegisterTree& tree) const;
    // [Options] replayed through the toggles, then both charts' channels.
    void applyBench(AppState& state, BenchToggles& toggles, Host& host) const;

private:
    ConfigurationFile(IniFile ini, std::filesystem::path file);
    std::shared_ptr<const IniFile> ini_;
    std::filesystem::path file_;
    std::string readError_;  // why the file could not be read, if it could not
};

// The one log line for the registers a file leaves out, or "" for none.
std::string leftOutRegistersText(const std::vector<const RegisterNode*>& left);

// What a load changes, and where its boxes and log line go.
struct ConfigurationTarget {
    RegisterTree& tree;
    std::uint8_t hwType;  // the connected kit's; 0 while none has answered
    AppState& state;
    BenchToggles& toggles;
    Host& host;  // message boxes and the charts' channels
    LogSink log;
};

// The Open button's file work, without the rule check that follows it:
// "Loading configuration file [...]", the check, the registers (a line
// naming those the file leaves out), the bench settings and the charts. A
// file that cannot be read (missing, not a regular file, over 16 MiB) is
// refused with "cannot read 'FILE': REASON"; so is one with a section twice.
ConfigLoad loadConfiguration(const std::filesystem::path& file, const ConfigurationTarget& target);
// The same on the file's text already in memory; `file` names it in the log.
ConfigLoad loadConfigurationText(const std::string& text, const std::filesystem::path& file,
                                 const ConfigurationTarget& target);

// Without a board: the file's [Registers] into the model when the file passes
// the check for `hwType`; bench settings and charts are left out. Boxes go
// to `message`.
ConfigLoad applyConfigurationRegisters(const std::filesystem::path& file, RegisterModel& model, std::uint8_t hwType,
                                       const MessageSink& message);

}  // namespace voltaris
