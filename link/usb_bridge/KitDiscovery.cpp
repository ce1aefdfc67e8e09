/*
 * Finds kits by scanning the USB device directories under the given system roots, reading each
 * device's attributes, the driver bound to interface 0 and its tty, and, for devices bound to
 * usbfs, which processes hold the device node through /proc fd links. listKits lists those kits
 * first, then adds libusb devices whose bus and address sysfs did not show, giving each a port
 * label and an availability state.
 */
#include "link/usb_bridge/KitDiscovery.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>

namespace voltaris {
namespace {

namespace fs = std::filesystem;

// Returns 0 when the file is missing or not a number, since stoi throws on an empty or non-numeric
// line.
int number(const fs::path& file) {
    try {
        return std::stoi(sysfsLine(file));
    } catch (const std::exception&) {
        return 0;
    }
}

fs::path usbDevices(const SystemRoots& roots) { return roots.sys / "bus/usb/devices"; }

}  // namespace

// Only the first line is read, without trailing CR, spaces and tabs; a missing file gives an empty
// string.
std::string sysfsLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return line;
}

std::string KitOnUsb::node() const {
    char text[32];
    // Zero-padded to match the node names: bus 1, address 7 gives /dev/bus/usb/001/007.
    std::snprintf(text, sizeof text, "/dev/bus/usb/%03d/%03d", bus, address);
    return text;
}

// True once any entry carries idVendor; false when none does or the directory cannot be read.
bool sysfsShowsUsb(const SystemRoots& roots) {
    std::error_code ec;
    for (fs::directory_iterator it(usbDevices(roots), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (fs::exists(it->path() / "idVendor", ec)) return true;
    }
    return false;
}

std::vector<std::string> programsHolding(const SystemRoots& roots, const fs::path& node) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator proc(roots.proc, ec); !ec && proc != fs::directory_iterator(); proc.increment(ec)) {
        const std::string pid = proc->path().filename().string();
        // Only all-digit names under proc are processes.
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](unsigned char c) { return std::isdigit(c); })) {
            continue;
        }
        std::error_code fdEc;  // another user's process: not readable, passed over
        for (fs::directory_iterator fd(proc->path() / "fd", fdEc); !fdEc && fd != fs::directory_iterator();
             fd.increment(fdEc)) {
            std::error_code linkEc;
            // A failed read_symlink yields an empty path, which never equals the node; break lists
            // each process once.
            if (fs::read_symlink(fd->path(), linkEc) == node) {
                found.push_back(sysfsLine(proc->path() / "comm") + " (pid " + pid + ")");
                break;
            }
        }
    }
    // Sorted so the text is stable across scans.
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<KitOnUsb> findKitsOnUsb(const SystemRoots& roots, std::string_view description) {
    std::vector<KitOnUsb> kits;
    std::error_code ec;
    for (fs::directory_iterator it(usbDevices(roots), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path dir = it->path();
        // Entries without idVendor and devices whose product differs from the description are
        // skipped.
        if (sysfsLine(dir / "idVendor").empty() || sysfsLine(dir / "product") != description) continue;
        KitOnUsb kit;
        kit.usbPath = dir.filename().string();
        kit.bus = number(dir / "busnum");
        kit.address = number(dir / "devnum");
        kit.serialNumber = sysfsLine(dir / "serial");
        // Interface 0 of configuration 1: where ftdi_sio or libusb binds.
        const fs::path interface = dir / (kit.usbPath + ":1.0");
        std::error_code linkEc;
        const fs::path driver = fs::read_symlink(interface / "driver", linkEc);
        // Without a driver link the driver stays empty, which the listing treats as unbound.
        if (!linkEc) kit.driver = driver.filename().string();
        std::error_code ttyEc;
        for (fs::directory_iterator t(interface, ttyEc); !ttyEc && t != fs::directory_iterator(); t.increment(ttyEc)) {
            const std::string name = t->path().filename().string();
            // With several tty entries, the last one iterated is kept.
            if (name.starts_with("tty")) kit.tty = name;
        }
        // Holders are looked up only for usbfs, where a program has claimed the interface.
        if (kit.driver == "usbfs") kit.holders = programsHolding(roots, kit.node());
        kits.push_back(std::move(kit));
    }
    std::sort(kits.begin(), kits.end(), [](const KitOnUsb& a, const KitOnUsb& b) { return a.usbPath < b.usbPath; });
    return kits;
}

namespace {

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    // For {"a", "b"} this gives "a, b".
    for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// Whether this user may open `node`, and who holds it: the list's last column.
std::string availability(const SystemRoots& roots, const std::string& node, std::vector<std::string> holders) {
    // An empty list triggers a fresh /proc scan for the node.
    if (holders.empty()) holders = programsHolding(roots, node);
    if (!holders.empty()) return "in use by " + joined(holders);
    // The node is mapped under roots.dev, so /dev/ttyUSB0 is checked as roots.dev/ttyUSB0.
    const fs::path local = roots.dev / fs::path(node).lexically_relative("/dev");
    // Only EACCES counts as no permission; a missing node or other failure still reads "ok".
    if (::access(local.c_str(), R_OK | W_OK) != 0 && errno == EACCES) return "no permission (" + node + ")";
    return "ok";
}

}  // namespace

std::vector<KitListing> listKits(const SystemRoots& roots, std::string_view description,
                                 const std::vector<FtdiUsbDevice>& onLibusb) {
    std::vector<KitListing> listed;
    auto add = [&](const std::string& serialPort, const std::string& ftdiPort, const std::string& serialNumber,
                   const std::string& state) {
        KitListing k;
        // Port preference: "SN:" with the serial number, else "serial:" with the tty, else plain
        // "ftdi".
        k.port = !serialNumber.empty() ? "SN:" + serialNumber : serialPort != "-" ? "serial:" + serialPort : "ftdi";
        k.serialNumber = serialNumber;
        k.line = "serial:" + serialPort + "  ftdi:" + ftdiPort + "  serial number " +
                 (serialNumber.empty() ? "-" : serialNumber) + "  QVKIT \"" + std::string(description) + "\"  " + state;
        listed.push_back(std::move(k));
    };
    const std::vector<KitOnUsb> kits = findKitsOnUsb(roots, description);
    for (const KitOnUsb& kit : kits) {
        std::string state;
        // Checked in order: usbfs, ftdi_sio with a tty, any other driver, then unbound, whose USB
        // node is checked.
        if (kit.driver == "usbfs") {
            state = kit.holders.empty() ? "in use by another program" : "in use by " + joined(kit.holders);
        } else if (kit.driver == "ftdi_sio" && !kit.tty.empty()) {
            state = availability(roots, "/dev/" + kit.tty, {});
        } else if (!kit.driver.empty() && kit.driver != "ftdi_sio") {
            state = "in use by the kernel driver " + kit.driver;
        } else {
            state = availability(roots, kit.node(), {});
        }
        add(kit.tty.empty() ? "-" : "/dev/" + kit.tty, kit.usbPath, kit.serialNumber, state);
    }
    for (const FtdiUsbDevice& dev : onLibusb) {
        // Devices whose strings could not be read or whose description differs are skipped.
        if (dev.stringsResult != 0 || dev.description != description) continue;
        // A device sysfs already listed, matched by bus and address, is not added twice.
        const bool known = std::any_of(kits.begin(), kits.end(),
                                       [&](const KitOnUsb& k) { return k.bus == dev.bus && k.address == dev.address; });
        if (known) continue;
        char where[16];
        // Bus 1, address 7 gives "1.7".
        std::snprintf(where, sizeof where, "%d.%d", dev.bus, dev.address);
        add("-", where, dev.serialNumber, "ok");
    }
    return listed;
}

}  // namespace voltaris
