/*
 * Implements the terminal host's three overrides. A red log line is kept as the last problem, with
 * a leading "ERROR: " removed. A message goes to standard error with a severity prefix, and with
 * its caption only when the caption adds something. A question is echoed on one line and always
 * answered true.
 */
#include "cli/TerminalHost.h"

#include <cctype>

namespace voltaris {

namespace {

// Compares `a` to the lowercase literal `b`, ignoring case, and is true only when both end
// together: "Warning" matches "warning" but "warnings" does not. Only `a` is folded, so `b` must
// be lowercase.
bool sameWord(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return i == a.size() && b[i] == '\0';
}

}  // namespace

void TerminalHost::appendLogLine(const std::string&, const std::string& text, LogColour colour) {
    if (colour != LogColour::Red) return;
    constexpr std::string_view kError = "ERROR: ";
    lastProblem_ = text.starts_with(kError) ? text.substr(kError.size()) : text;
}

void TerminalHost::showMessage(const std::string& text, const std::string& caption, MessageIcon icon) {
    const char* kind = icon == MessageIcon::Warning ? "warning: " : icon == MessageIcon::Error ? "error: " : "";
    // A caption that is only a severity word or the program's name says nothing more.
    const bool plain = caption.empty() || caption == kApplicationTitle || sameWord(caption, "warning") ||
                       sameWord(caption, "error") || sameWord(caption, "information");
    std::fprintf(stderr, "voltaris-cli: %s%s%s%s\n", kind, plain ? "" : caption.c_str(), plain ? "" : ": ",
                 text.c_str());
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
