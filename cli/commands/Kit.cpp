// info, status, list, watch: the kit itself.
#include <chrono>
#include <cstdio>

#include "app/AppCore.h"
#include "base/Format.h"
#include "cli/commands/Command.h"
#include "cli/commands/Common.h"
#include "cli/commands/Commands.h"
#include "link/BoardText.h"
#include "link/usb_bridge/KitDiscovery.h"
#include "measure/CyclicDisplay.h"

namespace voltaris::cli {

using namespace std::chrono_literals;

namespace {

struct WatchOptions {
    double seconds = 5;
} watchOptions;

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

}  // namespace

void addInfoOptions(CLI::App&) {}

int runInfo(Session& session) {
    AppCore& core = session.core();
    if (core.commands().getFeatures() != 0) return fail("Command GET FEATURES failed !");
    printValues(featuresText(core.device().snapshot().features));
    return 0;
}

void addStatusOptions(CLI::App&) {}

int runStatus(Session& session) {
    AppCore& core = session.core();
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

void addListOptions(CLI::App&) {}

// Every kit plugged in, one line each; libusb is asked only where sysfs
// shows no USB at all, so listing opens no device.
int runList(Session&) {
    const SystemRoots roots;
    const auto onLibusb = sysfsShowsUsb(roots) ? std::vector<FtdiUsbDevice>{} : makeLibFtdiApi()->findAll();
    const auto kits = listKits(roots, kDeviceDescription, onLibusb);
    for (const KitListing& k : kits) std::printf("%s\n", k.line.c_str());
    return kits.empty() ? fail("no kit found") : 0;
}

void addWatchOptions(CLI::App& cmd) {
    cmd.add_option("--seconds", watchOptions.seconds, "how long to watch")
        ->check(secondsCheck())
        ->capture_default_str();
}

// The cyclic status display without a measurement, one line per tick.
int runWatch(Session& session) {
    AppCore& core = session.core();
    session.countLink = true;
    StatusLabels labels;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(watchOptions.seconds);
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

}  // namespace voltaris::cli
