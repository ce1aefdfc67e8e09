#pragma once
// Stamps activity-log lines and hands them to the front end; with --verbose
// each line also goes to standard error with its stamp.
#include <chrono>
#include <functional>
#include <string>

#include "base/Host.h"

namespace voltaris {

// "14:03:27.045 : " for the given local time.
std::string formatLogStamp(std::chrono::system_clock::time_point when);

class ActivityLog {
public:
    ActivityLog(Host& host, bool verbose) : host_(host), verbose_(verbose) {}
    // User-interface thread only.
    void append(const std::string& text, LogColour colour);
    // Also hands every line's text to `tap` (a recording's event list); empty: none.
    void setTap(std::function<void(const std::string&)> tap) { tap_ = std::move(tap); }

private:
    Host& host_;
    bool verbose_;
    std::function<void(const std::string&)> tap_;
};

}  // namespace voltaris
