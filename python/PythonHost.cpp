/*
 * Collects each host's log and message boxes under its own mutex: a stamped tail capped at
 * kLogTail and every box shown. Each logged line also goes, unstamped and tagged with the port,
 * into one process-wide queue that takeLogLines empties whole. appendLogLine copies the port and
 * lets the host mutex go before taking the queue's, so the two locks are never held together.
 */
#include "python/PythonHost.h"

#include <iterator>

namespace voltaris::python {

namespace {

// Dropped beyond this many (oldest first) should nobody call for a long time.
constexpr std::size_t kQueuedLines = 10000;

// Namespace scope, not a function's static: no guard for threads to meet on.
std::mutex queueMutex;
std::deque<LogLine> queued;

}  // namespace

std::vector<LogLine> takeLogLines() {
    std::lock_guard lock(queueMutex);
    // Moves every line out and clears the queue under the same lock, so each line reaches exactly
    // one taker.
    std::vector<LogLine> out(std::make_move_iterator(queued.begin()), std::make_move_iterator(queued.end()));
    queued.clear();
    return out;
}

void PythonHost::setPort(const std::string& port) {
    std::lock_guard lock(mutex_);
    port_ = port;
}

void PythonHost::appendLogLine(const std::string& stamp, const std::string& text, LogColour colour) {
    std::string port;
    {
        std::lock_guard lock(mutex_);
        log_.push_back(stamp + text);
        if (log_.size() > kLogTail) log_.pop_front();
        port = port_;
    }
    std::lock_guard lock(queueMutex);
    queued.push_back({std::move(port), text, colour});
    if (queued.size() > kQueuedLines) queued.pop_front();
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
