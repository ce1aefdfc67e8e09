#pragma once
// The terminal as the core's front end: message boxes become lines on
// standard error, "voltaris-cli: warning: TEXT" with one severity word at
// most, and every question is answered yes. It has no pictures or labels:
// `measure` prints its own summary and `tree` the register tree.
#include <atomic>
#include <cstdio>
#include <string>

#include "app/HeadlessHost.h"

namespace voltaris {

class TerminalHost : public HeadlessHost {
public:
    // --verbose mirrors them; a red one is kept, to say why the kit did not connect.
    void appendLogLine(const std::string& stamp, const std::string& text, LogColour colour) override;
    void showMessage(const std::string& text, const std::string& caption, MessageIcon icon) override;
    bool ask(const std::string& text, const std::string& caption, QuestionButtons buttons) override;
    void connectionChanged(bool connected) override { connected_ = connected; }

    bool connected() const { return connected_; }
    // The last problem the log showed in red, without its "ERROR: "; empty when none.
    const std::string& lastProblem() const { return lastProblem_; }

private:
    std::atomic<bool> connected_{false};
    std::string lastProblem_;
};

}  // namespace voltaris
