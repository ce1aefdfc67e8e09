#include "python/PythonHost.h"

namespace voltaris::python {

void PythonHost::appendLogLine(const std::string& stamp, const std::string& text, LogColour) {
    std::lock_guard lock(mutex_);
    log_.push_back(stamp + text);
    if (log_.size() > kLogTail) log_.pop_front();
}

void PythonHost::showMessage(const std::string& text, const std::string& caption, MessageIcon icon) {
    std::lock_guard lock(mutex_);
    boxes_.push_back({text, caption, icon});
}

void PythonHost::forgetBoxes() {
    std::lock_guard lock(mutex_);
    boxes_.clear();
}

std::vector<ShownBox> PythonHost::boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

std::vector<std::string> PythonHost::logTail() const {
    std::lock_guard lock(mutex_);
    return {log_.begin(), log_.end()};
}

}  // namespace voltaris::python
