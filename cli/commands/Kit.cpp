// info, status, list, watch: the kit itself.
#include <chrono>
#include <cstdio>

#include "app/AppCore.h"
#include "base/Format.h"
#include "cli/commands/Command.h"
#include "cli/commands/Commands.h"
#include "cli/commands/Common.h"
#include "link/BoardText.h"
#include "link/usb_bridge/KitDiscovery.h"
#include "measure/CyclicDisplay.h"

namespace voltaris::cli {

using namespace std::chrono_literals;

namespace {

// Implements four kit commands. info and status query the board through AppCore's commands and
// then print the device snapshot those queries fill in. list finds plugged-in kits through sysfs,
// or libusb when sysfs shows no USB, without opening any device. watch polls the cyclic status for
// a set time. Each command has an add*Options function that binds its flags into the file-scope
// option variables below, and a run* function that reads them afterwards, so parsing must happen
// before the run. With --json, info, status and watch leave their object in session.json, while
// list prints its object itself.
struct WatchOptions {
    double seconds = 5;
    bool json = false;
} watchOptions;

// Each --json flag is bound to one of these by its add*Options function; false keeps the plain
// text output.
bool infoJson = false, statusJson = false, listJson = false;

// "0Eh" and "2Ah" as numbers; nothing for "---".
Json hexLabel(const std::string& text) {
    // Only a three-character label ending in 'h' is parsed, and its first two characters are read
    // as hex, so "2Ah" gives 42; "---" has '-' as its third character and gives null.
    if (text.size() != 3 || text[2] != 'h') return nullptr;
    return std::stoi(text.substr(0, 2), nullptr, 16);
}

// Bits 7..0 as one number; nothing while unknown.
Json bitsNumber(const std::array<std::string, 8>& bits) {
    // Folds the labels from first to last with the first as most significant, so {0,0,0,1,0,0,1,1}
    // gives 19; any label other than "0" or "1" makes the whole register null.
    int v = 0;
    for (const auto& b : bits) {
        if (b != "0" && b != "1") return nullptr;
        v = v * 2 + (b == "1");
    }
    return v;
}

// "YES", "NO", "HiZ"; nothing while unknown.
Json stateLabel(const std::string& text) { return text == "---" ? Json(nullptr) : Json(text); }

// A register's eight labels as one word, "00010011", or "---" while unknown.
std::string bitsText(const std::array<std::string, 8>& bits) {
    std::string out;
    for (const auto& b : bits) {
        // One unknown bit blanks the whole word rather than leaving a partial one.
        if (b != "0" && b != "1") return "---";
        out += b;
    }
    return out;
}

std::string clockText() {
    std::string stamp = formatLogStamp(std::chrono::system_clock::now());  // "14:03:27.045 : "
    // Keeps everything before the first space, so the stamp above becomes "14:03:27.045".
    return stamp.substr(0, stamp.find(' '));
}

}  // namespace

void addInfoOptions(CLI::App& cmd) { addJsonFlag(cmd, infoJson, "the features as one JSON object"); }

int runInfo(Session& session) {
    AppCore& core = session.core();
    // GET FEATURES must succeed first, because the snapshot read next holds what it fetched.
    if (core.commands().getFeatures() != 0) return fail("Command GET FEATURES failed !");
    const Features f = core.device().snapshot().features;
    if (!infoJson) {
        printValues(featuresText(f));
        return 0;
    }
    Json out = jsonObject("info");
    out["hw_type"] = f.hw_type;
    out["hw_version"] = f.hw_version;
    // The firmware version is held in hundredths, so 123 is reported as 1.23.
    out["fw_version"] = f.fw_version * 0.01;
    out["capability"] = f.capability;
    out["reserved"] = f.reserved;
    // Left in session.json rather than printed here, unlike list, which prints its own object.
    session.json = std::move(out);
    return 0;
}

void addStatusOptions(CLI::App& cmd) { addJsonFlag(cmd, statusJson, "the status fields as one JSON object"); }

int runStatus(Session& session) {
    AppCore& core = session.core();
    Commands& c = core.commands();
    // The four queries run in this order and the first failure stops the command; the snapshot is
    // read only when all four succeed, so every field comes from this call.
    if (c.getSysStatus() != 0) return fail("Command GET SYS STATUS failed !");
    if (c.getMode() != 0) return fail("Command GET MODE failed !");
    if (c.getAdcConfig() != 0) return fail("Command GET ADC CONFIG failed !");
    if (c.getHrvStatus() != 0) return fail("Command GET HRV STATUS failed !");
    const DeviceState s = core.device().snapshot();
    if (!statusJson) {
        printValues(sysStatusText(s.sysStatus));
        printValues(modeText(s.mode));
        printValues(adcConfigText(s.adcConfig));
        printValues(hrvStatusText(s.hrvStatus));
        return 0;
    }
    Json out = jsonObject("status");
    out["vbus"] = s.sysStatus.vbus;
    out["error_comm"] = s.sysStatus.error_comm;
    out["error_sys"] = s.sysStatus.error_sys;
    out["mode"] = s.mode.mode;
    out["interface"] = s.mode.interface;
    out["val"] = s.adcConfig.val;
    out["main_rate"] = s.adcConfig.main_rate;
    out["statpins"] = s.hrvStatus.statpins;
    out["i2c_address"] = s.hrvStatus.i2c_address;
    session.json = std::move(out);
    return 0;
}

void addListOptions(CLI::App& cmd) { addJsonFlag(cmd, listJson, "the kits as one JSON object"); }

// Every kit plugged in, one line each; libusb is asked only where sysfs
// shows no USB at all, so listing opens no device.
int runList(Session&) {
    const SystemRoots roots;
    // If sysfs shows any USB, the libusb list stays empty and listKits works from sysfs alone.
    const auto onLibusb = sysfsShowsUsb(roots) ? std::vector<FtdiUsbDevice>{} : makeLibFtdiApi()->findAll();
    const auto kits = listKits(roots, kDeviceDescription, onLibusb);
    if (listJson) {
        Json out = jsonObject("list");
        out["kits"] = Json::array();
        // An empty serial number becomes JSON null rather than an empty string.
        for (const KitListing& k : kits)
            out["kits"].push_back({{"port", k.port},
                                   {"serial_number", k.serialNumber.empty() ? Json(nullptr) : Json(k.serialNumber)},
                                   {"line", k.line}});
        printJson(out);
    } else {
        for (const KitListing& k : kits) std::printf("%s\n", k.line.c_str());
    }
    // An empty list is still printed (with --json, an empty kits array) before the command fails
    // with "no kit found".
    return kits.empty() ? fail("no kit found") : 0;
}

void addWatchOptions(CLI::App& cmd) {
    cmd.add_option("--seconds", watchOptions.seconds, "how long to watch")
        ->check(secondsCheck())
        ->capture_default_str();
    addJsonFlag(cmd, watchOptions.json, "JSON Lines: one object per tick, then one with the counters");
}

// The cyclic status display without a measurement, one line per tick.
int runWatch(Session& session) {
    AppCore& core = session.core();
    // Set before the loop so the link counters cover every tick; the help text promises them in
    // the closing summary object.
    session.countLink = true;
    StatusLabels labels;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(watchOptions.seconds);
    auto nextTick = start;
    if (watchOptions.json) {
        // The summary object waits in session.json from the start, marked type "summary", while
        // each tick is printed as its own line.
        session.json = jsonObject("watch");
        (*session.json)["type"] = "summary";
    }
    // Stops at the deadline, on an interrupt or when the USB link drops; the return below tells a
    // disconnect apart from the other two.
    while (std::chrono::steady_clock::now() < end && !interrupted() && core.state().usbConnected) {
        if (const auto now = std::chrono::steady_clock::now(); now >= nextTick) {
            // The cyclic step runs only on a tick, not on every 10 ms pass, so the status is
            // refreshed about every 300 ms.
            labels.apply(core.timerCyclic());
            if (watchOptions.json) {
                Json tick = jsonObject("watch");
                tick["type"] = "tick";
                tick["time_s"] = std::chrono::duration<double>(now - start).count();
                tick["clock"] = clockText();
                tick["hrv_low"] = stateLabel(labels.hrvLow);
                tick["bat_low"] = stateLabel(labels.batLow);
                tick["i2c_address"] = hexLabel(labels.i2cAddress);
                tick["lux"] = hexLabel(labels.luxMeterResult);
                tick["reg_status"] = bitsNumber(labels.regStatus);
                tick["reg_vld_status"] = bitsNumber(labels.regVldStatus);
                printJson(tick);
            } else
                std::printf("%s HRV_LOW=%s BAT_LOW=%s I2C=%s LUX=%s REG_STATUS=%s REG_VLD_STATUS=%s\n",
                            clockText().c_str(), labels.hrvLow.c_str(), labels.batLow.c_str(),
                            labels.i2cAddress.c_str(), labels.luxMeterResult.c_str(),
                            bitsText(labels.regStatus).c_str(), bitsText(labels.regVldStatus).c_str());
            if (!flushStdout()) return 1;  // nobody reads any more
            // Advancing from the scheduled time rather than from now keeps ticks on a 300 ms grid:
            // a tick served at 310 ms leaves the next one due at 600 ms, and after a stall the
            // missed ticks run back to back.
            nextTick += 300ms;
        }
        // The loop waits here between ticks, so a tick can start up to about 10 ms late, and
        // pending hand-offs are handled in the meantime.
        core.drainHandOffsFor(10ms);
    }
    // A run that ended because the link dropped fails; the deadline and an interrupt both give 0.
    return core.state().usbConnected ? 0 : fail("the kit was disconnected");
}

}  // namespace voltaris::cli
