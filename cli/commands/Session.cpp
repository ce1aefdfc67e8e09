// The kit behind a command: found through --port, connected, the bench set
// as the global options ask; shut down, and its counters printed, at the end.
#include <cstdio>

#include "app/AppCore.h"
#include "app/Bench.h"
#include "app/PortChoice.h"
#include "base/Settings.h"
#include "cli/TerminalHost.h"
#include "cli/commands/Command.h"
#include "cli/commands/Common.h"
#include "link/BoardText.h"

namespace voltaris::cli {

// One options object for the whole process. The parser fills it through this mutable reference,
// and the rest of the code reads it through globals(); being a function-local static, it is built
// on first use.
GlobalOptions& mutableGlobals() {
    static GlobalOptions options;
    return options;
}
const GlobalOptions& globals() { return mutableGlobals(); }

// What a session owns: the host the core reports to, the core once connect() has built it, and
// whether connecting and setting the bench both succeeded.
struct Session::State {
    TerminalHost host;
    std::unique_ptr<AppCore> core;
    bool connected = false;
};

Session::Session() : state_(std::make_unique<State>()) {}

// Closing from the destructor means a session that leaves scope still shuts its core down and
// prints any pending JSON. A second close() finds no core and an emptied json, so it does nothing
// more.
Session::~Session() { close(); }

// Precondition: connect() has already built the core.
AppCore& Session::core() { return *state_->core; }

AppCore* Session::connect() {
    // A second call does not reconnect. It returns the core when the first call succeeded and
    // nullptr when it failed, so a failure is reported only once.
    if (state_->core) return state_->connected ? state_->core.get() : nullptr;
    const GlobalOptions& g = globals();
    std::string port = g.port;
    const Settings settings;
    // An empty --port falls back to the port stored in the settings.
    if (port.empty()) port = configuredPort(settings);
    const auto choice = parsePortChoice(port);
    if (!choice) {
        usageError("unknown --port value " + quotedText(port) + "; use one of: " + kPortForms);
        // This is thrown rather than returned so that main's catch turns it into the usage exit
        // status.
        throw CLI::RuntimeError(kExitUsage);
    }
    CoreOptions options;
    options.verbose = g.verbose;
    state_->core = std::make_unique<AppCore>(state_->host, makeUsbBridge(*choice), options);
    AppCore& core = *state_->core;
    core.start();
    // Waits up to --timeout seconds, and stops early once a signal has been caught.
    waitForConnection(core, std::chrono::duration<double>(g.timeoutSeconds), [] { return interrupted(); });
    // A signal during the wait ends the connect quietly; the exit status then comes from the
    // signal.
    if (interrupted()) return nullptr;
    if (!state_->host.connected()) {
        // Why, without --verbose: the last problem the connection logged.
        const std::string why =
            state_->host.lastProblem().empty() ? "check the USB cable, or try --port sim" : state_->host.lastProblem();
        fail("the kit did not connect within " + decimalText(g.timeoutSeconds) + " s on port " + quotedText(port, 200) +
             ": " + why);
        return nullptr;
    }
    BenchRequest bench;
    // An option left unset leaves that part of the bench as it is. When set, only "application"
    // and "i2c" count as true, since the parser allows just two values for each option.
    if (!g.mode.empty()) bench.application = g.mode == "application";
    if (!g.interface.empty()) bench.i2c = g.interface == "i2c";
    // Dereferenced without a check because the --switch validator already refused any text that
    // parseSwitchSetting rejects.
    for (const auto& t : g.switches) bench.switches.push_back(*parseSwitchSetting(t));
    if (const auto problem = applyBench(core, bench)) {
        fail(*problem);
        return nullptr;
    }
    // Reached only when both the connection and the bench succeeded. Any failure leaves connected
    // false, so later calls return nullptr.
    state_->connected = true;
    return &core;
}

void Session::close() {
    if (state_->core) {
        AppCore& core = *state_->core;
        const WaitTally waits = core.commandsTally();
        core.drainHandOffs();
        core.shutdown();
        // After the close, so the answers to the last commands are counted too.
        if (countLink) {
            const LinkCounters link = core.linkCounters();
            const BridgeCounters bridge = core.bridgeCounters();
            // With a JSON document, the counters go into it under "waits", "link" and "bridge";
            // without one, they are printed as three plain lines.
            if (json) {
                (*json)["waits"] = {{"answered", waits.answered}, {"late", waits.late}};
                (*json)["link"] = {{"frames_received", link.framesReceived},
                                   {"frames_dropped", link.framesDropped()},
                                   {"bytes_skipped", link.bytesSkipped}};
                (*json)["bridge"] = {{"chip_overruns", bridge.chipOverruns},
                                     {"queue_overflow_bytes", bridge.queueOverflowBytes},
                                     {"read_timeouts", bridge.readTimeouts}};
            } else {
                std::printf("waits: %llu answered in time, %llu late\n",
                            static_cast<unsigned long long>(waits.answered),
                            static_cast<unsigned long long>(waits.late));
                std::printf("link: %llu frames received, %llu frames dropped, %llu bytes skipped\n",
                            static_cast<unsigned long long>(link.framesReceived),
                            static_cast<unsigned long long>(link.framesDropped()),
                            static_cast<unsigned long long>(link.bytesSkipped));
                std::printf("bridge: %s\n", bridgeCountersText(bridge).c_str());
            }
        }
        // With the core destroyed, a later close() has nothing to shut down.
        state_->core.reset();
    }
    // The JSON document is printed whether or not a core was ever built, then cleared so it is
    // printed only once.
    if (json) printJson(*json);
    json.reset();
}

}  // namespace voltaris::cli
