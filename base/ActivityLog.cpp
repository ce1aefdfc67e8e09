/*
 * Names the log colours, formats the time stamp, and sends each activity-log line to standard
 * error when verbose, to the tap when one is set, and then to the host.
 */
#include "base/ActivityLog.h"

#include <cstdio>
#include <ctime>

namespace voltaris {

const char* colourName(LogColour c) {
    switch (c) {
        case LogColour::Fuchsia:
            return "fuchsia";
        case LogColour::Green:
            return "green";
        case LogColour::Blue:
            return "blue";
        case LogColour::Navy:
            return "navy";
        case LogColour::Red:
            return "red";
        case LogColour::Grey:
            return "grey";
    }
    // Reached only for a value outside the enum.
    return "";
}

std::string formatLogStamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Milliseconds come from the epoch count because time_t holds whole seconds; for example,
    // 27.045 s past the minute prints as 27.045.
    const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count() % 1000;
    const std::time_t t = system_clock::to_time_t(when);
    std::tm local{};
    // The reentrant POSIX form fills the caller's tm instead of a shared static one.
    localtime_r(&t, &local);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d : ", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms));
    return buf;
}

void ActivityLog::append(const std::string& text, LogColour colour) {
    // One stamp serves standard error and the host, so both show the same time.
    const std::string stamp = formatLogStamp(std::chrono::system_clock::now());
    if (verbose_) std::fprintf(stderr, "%s%s\n", stamp.c_str(), text.c_str());
    if (tap_) tap_(text);
    host_.appendLogLine(stamp, text, colour);
}

}  // namespace voltaris
