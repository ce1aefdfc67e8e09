#pragma once
// voltaris-cli's commands: one table (Table.cpp) of name, summary, whether
// the kit is needed, the function that adds the options and the one that
// runs. main() builds the CLI::App from it, so --help, the man page, the
// completions and docs/cli-reference.md follow the table. Each command's
// options live in its own file, beside its run function.
#include <CLI/CLI.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace voltaris {
class AppCore;
class TerminalHost;
}  // namespace voltaris

namespace voltaris::cli {

inline constexpr int kExitUsage = 64;  // sysexits' EX_USAGE, in every command
inline constexpr int kDiffTrouble = 2;
inline constexpr int kCheckRefused = 4;

// The global options, as main() parsed them.
struct GlobalOptions {
    std::string port;
    bool verbose = false;
    bool quiet = false;  // no progress on standard error
    double timeoutSeconds = 5.0;
    std::string mode, interface;
    std::vector<std::string> switches;  // NAME=open|closed
};
const GlobalOptions& globals();
GlobalOptions& mutableGlobals();

// The kit of one command run: connected on the first connect(), shut down
// (and the link counters printed when asked) when the session ends.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The kit connected and with --mode, --interface and --switch applied;
    // null when that failed, which has been said on standard error.
    AppCore* connect();
    AppCore& core();  // after a successful connect()
    // The link and bridge counters printed after the close (measure, watch).
    bool countLink = false;
    // With --json: the object printed after the close, with the counters in
    // it when countLink is set, instead of the text lines.
    std::optional<nlohmann::ordered_json> json;
    // Shuts the kit down (idempotent); the destructor does it too.
    void close();

private:
    struct State;
    std::unique_ptr<State> state_;
};

enum class KitUse {
    None,       // without a board: files alone
    Always,     // connected before run()
    OnRequest,  // run() calls Session::connect() when its options ask for the kit
};

struct Command {
    const char* name;
    const char* summary;  // --help's line; "without a board: ..." for KitUse::None
    KitUse kit;
    void (*addOptions)(CLI::App& cmd);
    // After the parse, before the kit is looked for: usage and file checks.
    // A status ends the command there.
    std::optional<int> (*check)();
    int (*run)(Session& session);
    // The status of a failure that is not the command's own answer: the kit
    // did not connect, standard output was lost.
    int trouble = 1;
};

std::span<const Command> commandTable();

// The exit-status table, the app's footer (and the man page's EXIT STATUS).
extern const char* const kExitStatusText;

}  // namespace voltaris::cli
