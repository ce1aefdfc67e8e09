#pragma once
// Options of the voltaris window program. Parsed twice: before the window
// system starts (so --help and a bad --port work without a display) with
// foreign options tolerated, and afterwards, when Qt has taken its own
// options out, strictly. --help and --version end the program at the first
// pass, before any window or connection.
#include <QStringList>
#include <optional>
#include <string>

namespace voltaris {

struct GuiOptions {
    bool help = false;
    bool version = false;
    bool verbose = false;
    std::optional<std::string> port;  // as given; checked against the port forms
    std::string error;                // empty when the command line is usable
};

GuiOptions parseGuiOptions(const QStringList& arguments, bool tolerateForeign);
std::string guiUsage();

}  // namespace voltaris
