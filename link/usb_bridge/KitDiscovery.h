#pragma once
// The kits plugged in, as sysfs and /proc show them: one entry per USB
// device whose product string is the kit's description, whichever backend
// would reach it. Read only; nothing here opens a device.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/usb_bridge/FtdiApi.h"

namespace voltaris {

// Where the system's trees are; tests point them at a fake one.
struct SystemRoots {
    std::filesystem::path sys = "/sys";
    std::filesystem::path proc = "/proc";
    std::filesystem::path dev = "/dev";
};

struct KitOnUsb {
    std::string usbPath;  // sysfs name of the device, e.g. "1-4"
    int bus = 0;
    int address = 0;
    std::string serialNumber;  // empty when the chip has none
    std::string driver;        // of its first interface: "ftdi_sio", "usbfs", another, or "" (none)
    std::string tty;           // "ttyUSB0" while ftdi_sio has made one
    // Programs that hold /dev/bus/usb/BBB/DDD open, "name (pid N)"; only
    // those whose /proc entries this user may read.
    std::vector<std::string> holders;

    std::string node() const;  // "/dev/bus/usb/001/007"
};

// The first line of a sysfs (or /proc) file, without trailing blanks; empty
// when it cannot be read. The one reader of those files in usb_bridge/.
std::string sysfsLine(const std::filesystem::path& file);

// Sorted by USB path. Empty when none is plugged in.
std::vector<KitOnUsb> findKitsOnUsb(const SystemRoots& roots, std::string_view description);
// False when sysfs shows no USB device at all (not mounted, not Linux):
// then only libusb can tell what is there.
bool sysfsShowsUsb(const SystemRoots& roots);
// "name (pid N)" of each process with `node` open.
std::vector<std::string> programsHolding(const SystemRoots& roots, const std::filesystem::path& node);

// One line per kit, for `voltaris-cli list` and the kit chooser:
//   serial:/dev/ttyUSB0  ftdi:1-4  serial number FT5ABC12  QVKIT "ZOR Development System"  ok
// Kits in sysfs first, then those only libusb shows (`onLibusb`: what
// libftdi found; one sysfs has too is not listed twice). The last column is
// "ok", "no permission (NODE)" or "in use by PROGRAM".
struct KitListing {
    std::string port;          // what --port takes to open this kit
    std::string serialNumber;  // empty when it has none
    std::string line;
};
std::vector<KitListing> listKits(const SystemRoots& roots, std::string_view description,
                                 const std::vector<FtdiUsbDevice>& onLibusb);

}  // namespace voltaris
