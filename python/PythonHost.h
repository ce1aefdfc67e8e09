#pragma once
// The Python module's front end: no window, so message boxes are kept for the
// call that caused them (it turns a refusal into an exception with the box's
// text), questions are answered yes as voltaris-cli answers them, and the
// activity log is kept as a short tail for error texts.
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "app/HeadlessHost.h"

namespace voltaris::python {

// One activity-log line on its way to Python's logging.
struct LogLine {
    std::string port, text;
    LogColour colour;
};

// The lines every kit logged since the last call, oldest first. The kits'
// threads never take the interpreter lock; the bindings hand these on
// whenever they hold it (after each call, in each wait's stop check).
std::vector<LogLine> takeLogLines();

struct ShownBox {
    std::string text, caption;
    MessageIcon icon;
};

class PythonHost : public HeadlessHost {
public:
    void setPort(const std::string& port);
    void appendLogLine(const std::string& stamp, const std::string& text, LogColour colour) override;
    void showMessage(const std::string& text, const std::string& caption, MessageIcon icon) override;
    bool ask(const std::string&, const std::string&, QuestionButtons) override { return true; }
    void connectionChanged(bool connected) override { connected_ = connected; }

    bool connected() const { return connected_; }
    // Each call of the module forgets the boxes before it and then looks at
    // the ones it caused.
    void forgetBoxes();
    std::vector<ShownBox> boxes() const;
    // The last activity-log lines, oldest first.
    std::vector<std::string> logTail() const;

private:
    static constexpr std::size_t kLogTail = 50;
    mutable std::mutex mutex_;
    std::atomic<bool> connected_{false};
    std::vector<ShownBox> boxes_;
    std::deque<std::string> log_;
    std::string port_;
};

}  // namespace voltaris::python
