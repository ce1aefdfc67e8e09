/*
 * Turns a port text into a PortChoice, and a PortChoice into the bridge backend it names. Texts
 * must match exactly, except the serial: and SN: prefixes, which need text after them; anything
 * else gives nullopt.
 */
#include "app/PortChoice.h"

#include "link/usb_bridge/AutoBridge.h"
#include "link/usb_bridge/FtdiBridge.h"
#include "link/usb_bridge/SerialBridge.h"
#include "sim/SimBridge.h"

namespace voltaris {

std::optional<PortChoice> parsePortChoice(std::string_view text) {
    constexpr std::string_view serialPrefix = "serial:";
    PortChoice choice;
    if (text == "auto") {
        choice.kind = PortChoice::Kind::Auto;
    } else if (text == "ftdi") {
        choice.kind = PortChoice::Kind::Ftdi;
    } else if (text.starts_with(serialPrefix) && text.size() > serialPrefix.size()) {
        choice.kind = PortChoice::Kind::Serial;
        choice.path = std::string(text.substr(serialPrefix.size()));
    } else if (text.starts_with("SN:") && text.size() > 3) {
        choice.kind = PortChoice::Kind::SerialNumber;
        choice.serialNumber = std::string(text.substr(3));
    } else if (text == "sim" || text == "sim:6200") {
        choice.kind = PortChoice::Kind::Sim;
        choice.simKit = 6200;
    } else if (text == "sim:6202") {
        choice.kind = PortChoice::Kind::Sim;
        choice.simKit = 6202;
    } else {
        return std::nullopt;
    }
    return choice;
}

std::unique_ptr<UsbBridge> makeUsbBridge(const PortChoice& choice) {
    switch (choice.kind) {
        case PortChoice::Kind::Ftdi:
            // FTDI always asks to detach the kernel driver.
            return std::make_unique<FtdiBridge>(FtdiBridge::KernelDriver::Detach);
        case PortChoice::Kind::Serial:
            return std::make_unique<SerialBridge>(choice.path);
        case PortChoice::Kind::Sim:
            return sim::makeSimBridge(choice.simKit);
        case PortChoice::Kind::SerialNumber:
            return std::make_unique<AutoBridge>(choice.serialNumber);
        // Auto falls through to an AutoBridge without a serial number, as does any value outside
        // the enum.
        case PortChoice::Kind::Auto:
            break;
    }
    return std::make_unique<AutoBridge>();
}

}  // namespace voltaris
