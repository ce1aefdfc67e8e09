// The one table of voltaris-cli's commands, in --help's order.
#include "cli/commands/Command.h"
#include "cli/commands/Commands.h"

namespace voltaris::cli {

// The --help footer. The per-command lines for check and diff match those commands' trouble values
// in the table below, which the dispatch returns when a run cannot happen or standard output is
// lost.
const char* const kExitStatusText = R"(Exit status:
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

namespace {

// Short aliases that keep each table row to one or two lines; KitUse::OnRequest is spelled out
// where it is used.
constexpr auto None = KitUse::None;
constexpr auto Kit = KitUse::Always;

// Each row gives, in this order: the subcommand name; its --help summary; its kit use; the
// function that adds its options; an optional check that runs before any session is made (nullptr
// for none); and the runner. With Always, the kit is connected before the runner, which is skipped
// when connecting fails. With OnRequest and None, the runner gets an unconnected session. Only
// check and diff add a trouble exit status. Subcommands are added in this order, which is the
// order --help shows.
const Command kCommands[] = {
    {"info", "print the board's features", Kit, addInfoOptions, nullptr, runInfo},
    {"status", "print the board's status fields", Kit, addStatusOptions, nullptr, runStatus},
    {"measure", "measure for a while and print each channel's min, mean, max", Kit, addMeasureOptions, checkMeasure,
     runMeasure},
    {"tree", "print the register tree; with --read and --write against the board", KitUse::OnRequest, addTreeOptions,
     checkTree, runTree},
    {"watch", "run the cyclic status display and print one line per tick", Kit, addWatchOptions, nullptr, runWatch},
    {"read", "read all EEPROM registers and print the configuration file it makes", Kit, addReadOptions, checkRead,
     runRead},
    {"write",
     "check a configuration file whole, read the chip's EEPROM registers, apply the file's on top, write and "
     "verify them, then apply the file's mode, interface and switches",
     Kit, addWriteOptions, checkWrite, runWrite},
    {"check",
     "without a board: a configuration file on the kit's description, then the rule check; exit status "
     "is its level, 4 for a refused or unreadable file",
     None, addCheckOptions, checkCheck, runCheck, kCheckRefused},
    {"diff",
     "compare a configuration file's registers with the chip's EEPROM registers, as the register tree holds "
     "them; one line per differing register and its fields and bits; exit status 0 equal, 1 different, 2 "
     "trouble",
     Kit, addDiffOptions, checkDiff, runDiff, kDiffTrouble},
    {"list", "list the kits plugged in, one line each, with the --port values that reach them; exit 1 when none", None,
     addListOptions, nullptr, runList},
    {"stats",
     "without a board: each voltage's min, mean and max, and each flag's shares set and undetermined, in a "
     "recording (.h5 or .csv)",
     None, addStatsOptions, checkStats, runStats},
    {"crossings", "without a board: one line per crossing of a level by a channel in a recording (.h5 or .csv)", None,
     addCrossingsOptions, checkCrossings, runCrossings},
    {"measures",
     "without a board: first, last and slope of each voltage, energy and mean power, flag shares and edges, "
     "and charge times over a span of a recording (.h5 or .csv)",
     None, addMeasuresOptions, checkMeasures, runMeasures},
    {"export", "without a board: a span of a recording as a CSV recording", None, addExportOptions, checkExport,
     runExport},
    {"show", "without a board: a recording's metadata, events and marks", None, addShowOptions, nullptr, runShow},
    {"recover",
     "without a board: finish a recording whose program stopped (crash, kill, power cut): an HDF5 file made "
     "whole in place, or a CSV recording's FILE.recording-in-progress (either name) renamed to FILE",
     None, addRecoverOptions, nullptr, runRecover},
};

}  // namespace

// A span over a static array, so it stays valid for the whole run of the program.
std::span<const Command> commandTable() { return kCommands; }

}  // namespace voltaris::cli
