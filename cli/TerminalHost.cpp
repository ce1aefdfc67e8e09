#include "cli/TerminalHost.h"

namespace voltaris {

void TerminalHost::showMessage(const std::string& text, const std::string& caption, MessageIcon icon) {
    const char* kind = icon == MessageIcon::Warning ? "warning" : icon == MessageIcon::Error ? "error" : "message";
    std::fprintf(stderr, "voltaris-cli: %s: %s: %s\n", kind, caption.c_str(), text.c_str());
}

bool TerminalHost::ask(const std::string& text, const std::string& caption) {
    std::fprintf(stderr, "voltaris-cli: %s: %s -> yes\n", caption.c_str(), text.c_str());
    return true;
}

}  // namespace voltaris
