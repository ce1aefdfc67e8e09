#include "cli/TerminalHost.h"

namespace voltaris {

void TerminalHost::showMessage(const std::string& text, const std::string& caption, MessageIcon icon) {
    const char* kind = icon == MessageIcon::Warning ? "warning" : icon == MessageIcon::Error ? "error" : "message";
    std::fprintf(stderr, "voltaris-cli: %s: %s: %s\n", kind, caption.c_str(), text.c_str());
}

bool TerminalHost::ask(const std::string& text, const std::string& caption, QuestionButtons buttons) {
    std::string oneLine = text;
    for (char& c : oneLine)
        if (c == '\n') c = ' ';
    std::fprintf(stderr, "voltaris-cli: %s: %s -> %s\n", caption.c_str(), oneLine.c_str(),
                 buttons == QuestionButtons::OkCancel ? "OK" : "yes");
    return true;
}

}  // namespace voltaris
