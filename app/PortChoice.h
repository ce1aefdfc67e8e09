#pragma once
// Which bridge backend to talk to the kit through, as chosen on the command
// line or in the settings ("auto", "ftdi", "serial:/dev/ttyUSB0", "sim:6202").
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "wire/UsbBridge.h"

namespace voltaris {

struct PortChoice {
    enum class Kind { Auto, Ftdi, Serial, Sim, SerialNumber };
    Kind kind = Kind::Auto;
    std::string path;          // Serial only
    int simKit = 6200;         // Sim only: 6200 or 6202
    std::string serialNumber;  // SerialNumber only: the kit's USB serial number
};

inline constexpr const char* kPortForms = "auto, ftdi, serial:PATH, sim, sim:6202, SN:SERIALNUMBER";

// nullopt for anything that is not one of kPortForms (plus sim:6200).
std::optional<PortChoice> parsePortChoice(std::string_view text);

std::unique_ptr<UsbBridge> makeUsbBridge(const PortChoice& choice);

}  // namespace voltaris
