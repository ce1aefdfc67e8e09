#pragma once
// Names and types of the recording file (docs/recording-format.md).
#include <cstdint>

namespace voltaris::recording {

inline constexpr std::int64_t kFormatVersion = 1;
inline constexpr const char* kFormatName = "voltaris-recording";
inline constexpr const char* kSamplesGroup = "samples";
inline constexpr const char* kTimeDataset = "time_us";
inline constexpr const char* kSummaryGroup = "summary";
inline constexpr const char* kMarksDataset = "marks";
inline constexpr const char* kEventsDataset = "events";
inline constexpr unsigned long long kSampleChunkRows = 16384;
inline constexpr unsigned long long kSummaryChunkRows = 1024;
inline constexpr unsigned kEventTextBytes = 200;

// A mark's kind: where the samples are not one even stream.
enum class MarkKind : std::int32_t {
    LostFrames = 1,  // the link dropped damaged frames (value: how many)
    TimeGap = 2,     // the board's time jumped forward (value: samples missing)
    RateChange = 3,  // new sample period (value: microseconds)
    Restart = 4,     // the board's time went back (a new measurement); times continue after it
};

struct MarkRow {
    std::int64_t row;
    std::int64_t timeUs;
    std::int32_t kind;
    std::int64_t value;
};

struct EventRow {
    double timeS;
    char text[kEventTextBytes];
};

}  // namespace voltaris::recording
