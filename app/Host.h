#pragma once
// What the core needs from its front end (GUI window, terminal, test recorder).
// Every call except wakeUiThread() is made on the user-interface thread.
#include <cstdint>
#include <string>

namespace voltaris {

enum class LogColour : std::uint8_t { Fuchsia, Green, Blue, Navy, Red, Grey };

struct Rgb {
    std::uint8_t r, g, b;
};

constexpr Rgb rgbOf(LogColour c) {
    switch (c) {
        case LogColour::Fuchsia: return {255, 0, 255};
        case LogColour::Green: return {0, 128, 0};
        case LogColour::Blue: return {0, 0, 255};
        case LogColour::Navy: return {0, 0, 128};
        case LogColour::Red: return {255, 0, 0};
        case LogColour::Grey: return {128, 128, 128};
    }
    return {0, 0, 0};
}

const char* colourName(LogColour c);

enum class MessageIcon : std::uint8_t { None, Information, Warning, Error };

class Host {
public:
    virtual ~Host() = default;

    // One activity-log line: the grey stamp ("14:03:27.045 : ") then the text in
    // its colour; the status line shows "  " + text in the same colour.
    virtual void appendLogLine(const std::string& stamp, const std::string& text, LogColour colour) = 0;
    // A modal message box with one OK button; returns when the user closed it.
    virtual void showMessage(const std::string& text, const std::string& caption, MessageIcon icon) = 0;
    // A modal yes/no question; true for yes.
    virtual bool ask(const std::string& text, const std::string& caption) = 0;
    // The board came or went: LED, connection caption and the controls that
    // follow the connection.
    virtual void connectionChanged(bool connected) = 0;
    // Called from any thread: make the user-interface thread call
    // AppCore::drainHandOffs() soon. Must not block.
    virtual void wakeUiThread() = 0;
};

}  // namespace voltaris
