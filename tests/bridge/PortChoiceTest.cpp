/*
 * Tests parsePortChoice and makeUsbBridge. The first two tests are table-driven: each accepted
 * string must give exactly the expected kind, path, simKit and serial number, and any other string
 * must give no value. The rejected strings include case changes, stray whitespace and forms with
 * an empty suffix. The third test builds a bridge for each kind and checks its describe() text and
 * that it starts closed.
 */
#include <gtest/gtest.h>

#include "app/PortChoice.h"

namespace voltaris {
namespace {

using Kind = PortChoice::Kind;

TEST(ParsePortChoice, AcceptsEachForm) {
    struct Case {
        const char* text;
        Kind kind;
        std::string path;
        // simKit stays 6200 unless a "sim:" suffix names another kit; only 6200 and 6202 pass, so
        // "sim:6201" is rejected below.
        int simKit;
    };
    const Case cases[] = {
        {"auto", Kind::Auto, "", 6200},
        {"ftdi", Kind::Ftdi, "", 6200},
        {"serial:/dev/ttyUSB0", Kind::Serial, "/dev/ttyUSB0", 6200},
        {"serial:/dev/serial/by-id/usb-ZOR:if00", Kind::Serial, "/dev/serial/by-id/usb-ZOR:if00", 6200},
        {"serial:x", Kind::Serial, "x", 6200},
        {"sim", Kind::Sim, "", 6200},
        {"sim:6200", Kind::Sim, "", 6200},
        {"sim:6202", Kind::Sim, "", 6202},
    };
    for (const auto& c : cases) {
        // Labels any failing assertion with the row's input text.
        SCOPED_TRACE(c.text);
        const auto choice = parsePortChoice(c.text);
        ASSERT_TRUE(choice.has_value());
        EXPECT_EQ(choice->kind, c.kind);
        EXPECT_EQ(choice->path, c.path);
        EXPECT_EQ(choice->simKit, c.simKit);
    }
    // The "SN:" form is checked outside the table because Case has no serialNumber field.
    const auto bySerial = parsePortChoice("SN:FT5ABC12");
    ASSERT_TRUE(bySerial.has_value());
    EXPECT_EQ(bySerial->kind, Kind::SerialNumber);
    EXPECT_EQ(bySerial->serialNumber, "FT5ABC12");
}

TEST(ParsePortChoice, RejectsEverythingElse) {
    const char* cases[] = {
        "",
        "AUTO",
        " auto",
        "auto ",
        "ftdi:",
        "ftdi:0",
        "serial",
        "serial:",
        "Serial:/dev/ttyUSB0",
        "/dev/ttyUSB0",
        "sim:",
        "SN:",
        "sn:FT5ABC12",
        "sim:6201",
        "sim:62020",
        "sim:6202 ",
        "sim6202",
        "simulator",
        "usb",
    };
    for (const char* text : cases) {
        // The quotes make whitespace-only differences visible in the failure output.
        EXPECT_FALSE(parsePortChoice(text).has_value()) << '"' << text << '"';
    }
}

TEST(MakeUsbBridge, BuildsTheChosenBackendClosed) {
    struct Case {
        Kind kind;
        const char* path;
        int simKit;
        const char* serialNumber;
        const char* described;
    };
    // A SerialNumber choice is described as "auto", the same as Kind::Auto.
    const Case cases[] = {
        {Kind::Auto, "", 6200, "", "auto"},
        {Kind::Ftdi, "", 6200, "", "ftdi"},
        {Kind::Serial, "/dev/ttyUSB3", 6200, "", "serial /dev/ttyUSB3"},
        {Kind::Sim, "", 6200, "", "sim QVKIT6200"},
        {Kind::Sim, "", 6202, "", "sim QVKIT6202"},
        {Kind::SerialNumber, "", 6200, "FT5ABC12", "auto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.described);
        const auto bridge = makeUsbBridge(PortChoice{c.kind, c.path, c.simKit, c.serialNumber});
        ASSERT_NE(bridge, nullptr);
        EXPECT_EQ(bridge->describe(), c.described);
        // Building a backend must not open the device.
        EXPECT_FALSE(bridge->isOpen());
    }
}

}  // namespace
}  // namespace voltaris
