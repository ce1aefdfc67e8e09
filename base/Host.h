#pragma once
// What the core needs from its front end (GUI window, terminal, test recorder).
// Every call except wakeUiThread() is made on the user-interface thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace voltaris {

enum class LogColour : std::uint8_t { Fuchsia, Green, Blue, Navy, Red, Grey };

struct Rgb {
    std::uint8_t r, g, b;
};

constexpr Rgb rgbOf(LogColour c) {
    switch (c) {
        case LogColour::Fuchsia:
            return {255, 0, 255};
        case LogColour::Green:
            return {0, 128, 0};
        case LogColour::Blue:
            return {0, 0, 255};
        case LogColour::Navy:
            return {0, 0, 128};
        case LogColour::Red:
            return {255, 0, 0};
        case LogColour::Grey:
            return {128, 128, 128};
    }
    return {0, 0, 0};
}

const char* colourName(LogColour c);

// The caption of plain message boxes.
inline constexpr const char* kApplicationTitle = "QV6200 Voltaris";

enum class MessageIcon : std::uint8_t { None, Information, Warning, Error };
enum class QuestionButtons : std::uint8_t { YesNo, OkCancel };

// Which of the twenty chart series a chart shows; measure/ChartData.h says
// which series is which.
using ChartChannels = std::array<bool, 20>;

// The five board switches, in the order of their pictures on the Measure page.
enum class BoardSwitch : std::uint8_t { HrvConnect, LtsConnect, HrvDischarge, LtsDischarge, StsDischarge };

// What one tick of the cyclic display shows; an empty field leaves its label as it is.
struct CyclicStatus {
    // VHRV, VSTS, VLTS, VSUP, VAUX0, VAUX1, VAUX2, VAPP, e.g. "1.6667 V".
    std::optional<std::array<std::string, 8>> voltages;
    std::optional<std::string> hrvLow;  // "YES", "NO" or "HiZ"
    std::optional<std::string> batLow;
    std::optional<std::string> i2cAddress;  // "0Eh" or "---"
    std::optional<std::string> luxMeterResult;
    std::optional<std::array<std::string, 8>> regStatus;     // bits 7..0: "1", "0" or "---"
    std::optional<std::array<std::string, 8>> regVldStatus;  // bits 7..0
};

class Host {
public:
    virtual ~Host() = default;

    // One activity-log line: the grey stamp ("14:03:27.045 : ") then the text in
    // its colour; the status line shows "  " + text in the same colour.
    virtual void appendLogLine(const std::string& stamp, const std::string& text, LogColour colour) = 0;
    // A modal message box with one OK button; returns when the user closed it.
    virtual void showMessage(const std::string& text, const std::string& caption, MessageIcon icon) = 0;
    // A modal question with the warning icon; true for Yes or OK.
    virtual bool ask(const std::string& text, const std::string& caption, QuestionButtons buttons) = 0;
    // The board came or went: LED, connection caption and the controls that
    // follow the connection.
    virtual void connectionChanged(bool connected) = 0;
    // Measure page: switch pictures (100/101, 110/111), the mode changeover
    // (121 application, 120 configure) and the interface changeover (130 I2C, 131 SPI).
    virtual void showSwitchPicture(BoardSwitch which, bool closed) = 0;
    virtual void showModePicture(bool applicationMode) = 0;
    virtual void showInterfacePicture(bool i2c) = 0;
    // The measurement toggle button's state, when code presses or releases it.
    virtual void setMeasureButtonDown(bool down) = 0;
    // The six "Click to visualize" pictures, the eight voltage labels and the
    // HRV LOW / BAT LOW labels with their captions.
    virtual void showMeasurementVisuals(bool shown) = 0;
    virtual void setSampleRateLocked(bool locked) = 0;
    virtual void showCyclicStatus(const CyclicStatus& status) = 0;
    // Measure page: the QVKIT6202's own picture over the chip button, or none.
    virtual void showKitVariant(bool qvkit6202) = 0;
    // The register tree was rebuilt from scratch (each connect): mirror it anew.
    virtual void showRegisterTree() = 0;
    // RefreshChart for chart 1 or 2, handed over by the chart update thread.
    virtual void refreshChart(int chart) = 0;
    // The series chart 1 or 2 shows, as configuration files save and load them.
    virtual ChartChannels chartChannels(int graph) const = 0;
    virtual void setChartChannels(int graph, const ChartChannels& active) = 0;
    // Called from any thread: make the user-interface thread call
    // AppCore::drainHandOffs() soon. Must not block.
    virtual void wakeUiThread() = 0;
};

}  // namespace voltaris
