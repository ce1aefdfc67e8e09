#pragma once
// A Host for end-to-end tests: records what the user would see, answers
// questions as scripted, and lets the test thread play the user-interface thread.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/AppCore.h"
#include "app/Host.h"

namespace voltaris::test {

struct LoggedLine {
    std::string text;
    LogColour colour;
};

struct ShownMessage {
    std::string text, caption;
    MessageIcon icon;
};

class RecordingHost : public Host {
public:
    std::vector<LoggedLine> log;
    std::vector<ShownMessage> messages;
    std::vector<bool> connectionChanges;
    bool answer = true;

    void appendLogLine(const std::string& stamp, const std::string& text, LogColour colour) override {
        stamps.push_back(stamp);
        log.push_back({text, colour});
    }
    void showMessage(const std::string& text, const std::string& caption, MessageIcon icon) override {
        messages.push_back({text, caption, icon});
    }
    bool ask(const std::string&, const std::string&) override { return answer; }
    void connectionChanged(bool connected) override { connectionChanges.push_back(connected); }
    void wakeUiThread() override {}

    int count(const std::string& text) const {
        int n = 0;
        for (const auto& l : log) n += l.text == text ? 1 : 0;
        return n;
    }
    // Plays the user-interface thread until `done` holds or `limit` passes.
    bool pumpUntil(AppCore& core, const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            core.drainHandOffsFor(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::vector<std::string> stamps;
};

}  // namespace voltaris::test
