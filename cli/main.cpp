// voltaris-cli: the bench kit from a terminal, for lab automation. The
// commands are the table of cli/commands/Table.cpp; here are the global
// options and the dispatch. The exit status is a script's to trust:
// kExitStatusText is the table.
#include <csignal>
#include <cstdio>

#include "Version.h"
#include "app/Bench.h"
#include "app/PortChoice.h"
#include "base/Format.h"
#include "cli/CliDocs.h"
#include "cli/commands/Command.h"
#include "cli/commands/Common.h"

using namespace voltaris;
using namespace voltaris::cli;

namespace {

void onSignal(int sig) { caughtSignal.store(sig); }

void addGlobalOptions(CLI::App& app, GlobalOptions& g) {
    app.add_option("--port", g.port, std::string("where the kit is: ") + kPortForms)->check(notEmpty());
    app.add_flag("--verbose", g.verbose, "mirror every activity-log line to standard error");
    app.add_flag("-q,--quiet", g.quiet,
                 "no progress on standard error (shown only when it is a terminal: export, recover, stats)");
    app.add_option("--timeout", g.timeoutSeconds, "seconds to wait for the kit to connect")
        ->check(secondsCheck())
        ->capture_default_str();
    app.add_option("--mode", g.mode, "chip mode before the command")
        ->check(CLI::IsMember({"configure", "application"}));
    app.add_option("--interface", g.interface, "configuration interface before the command")
        ->check(CLI::IsMember({"i2c", "spi"}));
    app.add_option(
           "--switch", g.switches,
           std::string("board switch before the command, NAME=open|closed (repeatable); names ") + kSwitchOptionNames)
        ->check([](const std::string& t) {
            return parseSwitchSetting(t) ? std::string() : quotedText(t) + " is not NAME=open|closed";
        });
}

// The command's status, or what it becomes after a signal or a lost standard output.
int finish(int rc, int trouble) {
    const bool written = flushStdout();
    if (const int sig = caughtSignal.load()) return 128 + sig;
    if (written) return rc;
    fail("cannot write standard output: " + errnoText(stdoutErrno()));
    return rc == 0 || trouble != 1 ? trouble : rc;
}

int runCommand(const Command& command) {
    if (command.check)
        if (const auto rc = command.check()) return *rc;
    Session session;
    int rc = command.trouble;
    if (command.kit != KitUse::Always || session.connect()) rc = command.run(session);
    session.close();
    return finish(rc, command.trouble);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Voltaris command-line tool for the QVKIT6200 / QVKIT6202 kits", "voltaris-cli"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("voltaris-cli ") + kVersion, "print the version and exit");
    app.footer(kExitStatusText);
    // The man page, completions and reference, from this app as parsed (hidden).
    addGenerateOption(app, cliDocs(), kVersion);
    addGlobalOptions(app, mutableGlobals());
    std::vector<std::pair<CLI::App*, const Command*>> subcommands;
    for (const Command& c : commandTable()) {
        CLI::App* sub = app.add_subcommand(c.name, c.summary);
        c.addOptions(*sub);
        subcommands.emplace_back(sub, &c);
    }

    // A closed pipe or a full disk then fails the write, which is reported,
    // instead of killing the program.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);  // --help and --version print and give 0
        if (code == 0) return flushStdout() ? 0 : fail("cannot write standard output: " + errnoText(stdoutErrno()));
        return kExitUsage;
    }

    // Asked to end, the command finishes what it holds (a measurement its
    // summary and CSV file) and exits with 128 + the signal.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);

    for (const auto& [sub, command] : subcommands) {
        if (!*sub) continue;
        try {
            return runCommand(*command);
        } catch (const CLI::RuntimeError& e) {  // an unknown --port, told when the kit is looked for
            return e.get_exit_code();
        }
    }
    return kExitUsage;
}
