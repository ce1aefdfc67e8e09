// voltaris-cli: the bench kit from a terminal, for lab automation.
// Exit status: 0 success, 1 the board did not connect or answer, 2 usage error.
#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "app/AppCore.h"
#include "app/Format.h"
#include "cli/TerminalHost.h"
#include "link/BoardText.h"
#include "link/usb_bridge/PortChoice.h"

using namespace voltaris;
using namespace std::chrono_literals;

namespace {

std::atomic<bool> interrupted{false};
void onSignal(int) { interrupted = true; }

void printValues(const NamedValues& values) {
    for (const auto& [name, value] : values) std::printf("%s: %s\n", name.c_str(), value.c_str());
}

int fail(const std::string& text) {
    std::fprintf(stderr, "voltaris-cli: %s\n", text.c_str());
    return 1;
}

int runInfo(AppCore& core) {
    if (core.commands().getFeatures() != 0) return fail("Command GET FEATURES failed !");
    printValues(featuresText(core.device().snapshot().features));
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
    std::string port;
    bool verbose = false;
    double timeoutSeconds = 5.0;
    app.add_option("--port", port, std::string("where the kit is: ") + kPortForms);
    app.add_flag("--verbose", verbose, "mirror every activity-log line to standard error");
    app.add_option("--timeout", timeoutSeconds, "seconds to wait for the kit to connect")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    auto* info = app.add_subcommand("info", "print the board's features");
    auto* status = app.add_subcommand("status", "print the board's status fields");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }

    const Settings settings;
    if (port.empty()) port = configuredPort(settings);
    const auto choice = parsePortChoice(port);
    if (!choice) {
        std::fprintf(stderr, "voltaris-cli: unknown --port value '%s'; use one of: %s\n", port.c_str(), kPortForms);
        return 2;
    }

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    TerminalHost host;
    CoreOptions options;
    options.verbose = verbose;
    AppCore core(host, makeUsbBridge(*choice), options);
    core.start();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!host.connected() && !interrupted && std::chrono::steady_clock::now() < deadline)
        core.drainHandOffsFor(20ms);

    int rc = 0;
    if (interrupted) {
        rc = 1;
    } else if (!host.connected()) {
        rc = fail("the kit did not connect within " + decimalText(timeoutSeconds) +
                  " s on port '" + port + "'; check the USB cable, or try --port sim");
    } else if (*info) {
        rc = runInfo(core);
    } else if (*status) {
        rc = runStatus(core);
    }
    core.drainHandOffs();
    core.shutdown();
    return rc;
}
