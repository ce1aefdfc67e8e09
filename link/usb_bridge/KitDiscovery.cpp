#include "link/usb_bridge/KitDiscovery.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

namespace voltaris {
namespace {

namespace fs = std::filesystem;

std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

int number(const fs::path& file) {
    try {
        return std::stoi(firstLine(file));
    } catch (const std::exception&) {
        return 0;
    }
}

fs::path usbDevices(const SystemRoots& roots) { return roots.sys / "bus/usb/devices"; }

}  // namespace

std::string KitOnUsb::node() const {
    char text[32];
    std::snprintf(text, sizeof text, "/dev/bus/usb/%03d/%03d", bus, address);
    return text;
}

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
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](unsigned char c) { return std::isdigit(c); })) {
            continue;
        }
        std::error_code fdEc;  // another user's process: not readable, passed over
        for (fs::directory_iterator fd(proc->path() / "fd", fdEc); !fdEc && fd != fs::directory_iterator();
             fd.increment(fdEc)) {
            std::error_code linkEc;
            if (fs::read_symlink(fd->path(), linkEc) == node) {
                found.push_back(firstLine(proc->path() / "comm") + " (pid " + pid + ")");
                break;
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<KitOnUsb> findKitsOnUsb(const SystemRoots& roots, std::string_view description) {
    std::vector<KitOnUsb> kits;
    std::error_code ec;
    for (fs::directory_iterator it(usbDevices(roots), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path dir = it->path();
        if (firstLine(dir / "idVendor").empty() || firstLine(dir / "product") != description) continue;
        KitOnUsb kit;
        kit.usbPath = dir.filename().string();
        kit.bus = number(dir / "busnum");
        kit.address = number(dir / "devnum");
        kit.serialNumber = firstLine(dir / "serial");
        // Interface 0 of configuration 1: where ftdi_sio or libusb binds.
        const fs::path interface = dir / (kit.usbPath + ":1.0");
        std::error_code linkEc;
        const fs::path driver = fs::read_symlink(interface / "driver", linkEc);
        if (!linkEc) kit.driver = driver.filename().string();
        std::error_code ttyEc;
        for (fs::directory_iterator t(interface, ttyEc); !ttyEc && t != fs::directory_iterator(); t.increment(ttyEc)) {
            const std::string name = t->path().filename().string();
            if (name.starts_with("tty")) kit.tty = name;
        }
        if (kit.driver == "usbfs") kit.holders = programsHolding(roots, kit.node());
        kits.push_back(std::move(kit));
    }
    std::sort(kits.begin(), kits.end(), [](const KitOnUsb& a, const KitOnUsb& b) { return a.usbPath < b.usbPath; });
    return kits;
}

}  // namespace voltaris
