#pragma once
// Configuration files (*.qv6200cfg): the register values, the bench settings
// and the two charts' channels in an INI file. A save updates the file in
// place; a load replays the bench settings through the Measure page's
// handlers, so every interlock, log line and command applies as for a click.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/Host.h"
#include "registers/Ard.h"
#include "registers/RuleCheck.h"

namespace voltaris {

struct AppState;
class IniFile;

inline constexpr const char* kConfigurationExtension = ".qv6200cfg";
inline constexpr const char* kInvalidConfigurationText = "Invalid configuration file";

// Applied: the file is in place. Refused: not a file of the connected kit
// ("Invalid configuration file" shown), nothing changed. Stopped: an entry of
// [Registers] is not a number (shown); the entries before it are applied,
// nothing after it.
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

// Sets every entry a save writes into `ini`: [Global], [Registers] in tree
// order, [Options], [Graph1], [Graph2]. Other entries stay as they are.
void writeConfiguration(IniFile& ini, const ConfigurationSource& source);

// Updates `file` in place: entries it does not write stay. The new text goes to
// a file beside it that is then renamed over it, so a failed save leaves the
// old file whole. Nothing on success, else the text to show, naming the file
// and the reason.
std::optional<std::string> saveConfiguration(const std::filesystem::path& file, const ConfigurationSource& source);

// What a load changes, and where its boxes and log line go.
struct ConfigurationTarget {
    RegisterTree& tree;
    std::uint8_t hwType;  // the connected kit's; 0 while none has answered
    AppState& state;
    BenchToggles& toggles;
    Host& host;  // message boxes and the charts' channels
    LogSink log;
};

// The Open button's file work, without the rule check that follows it. A
// file that cannot be read (missing, not a regular file, over 16 MiB) is
// refused with "cannot read 'FILE': REASON"; so is one with a section twice.
ConfigLoad loadConfiguration(const std::filesystem::path& file, const ConfigurationTarget& target);
// The same on the file's text already in memory; `file` names it in the log.
ConfigLoad loadConfigurationText(const std::string& text, const std::filesystem::path& file,
                                 const ConfigurationTarget& target);

// Without a board: the file's [Registers] into the model when its HWType is
// `hwType`; bench settings and charts are left out. Boxes go to `message`.
ConfigLoad applyConfigurationRegisters(const std::filesystem::path& file, RegisterModel& model, std::uint8_t hwType,
                                       const MessageSink& message);

}  // namespace voltaris
