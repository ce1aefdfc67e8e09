#pragma once
// Full-rate recording of every sample into an HDF5 file. The receive thread
// only hands each frame's samples over (a copy under a short lock); a writer
// thread owns the file, appends the samples, summary levels, marks and
// events, and flushes it at least every kFlushEvery. The file is written in
// HDF5's single-writer mode, whose on-disk state stays consistent between
// flushes, so a killed program leaves a file that recover() turns into a
// plain one holding everything up to the last flush.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "measure/SampleStore.h"

namespace voltaris::recording {

// What the file says about where its samples came from.
struct RecordingInfo {
    std::string kitType;         // "QVKIT6200"
    std::string firmware;        // "1.05"
    std::string programVersion;  // "2.1"
    double samplePeriodMs = 0.32;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> registers;  // address, value at the start
    // 1 where that value was read from the chip, 0 where not (the tree's
    // placeholder, or a value set since); missing entries count as read.
    std::vector<std::uint8_t> registerRead;
    int ruleCheckLevel = 0;  // -1: not run
    std::vector<std::string> ruleCheckLines;
    std::vector<std::string> thresholdNames;
    std::vector<double> thresholdVolts;
    std::vector<std::uint8_t> thresholdRead;  // 1 where computed from registers read (or fixed); as registerRead
};

class Recorder {
public:
    static constexpr std::chrono::milliseconds kFlushEvery{500};
    // Below this much room for the file (free disk space, or the file-size
    // limit) the recording stops and closes the file while it still can.
    static constexpr std::uint64_t kReserveBytes = 32ull << 20;
    // The writer wakes early when this many samples wait (only when samples
    // come far faster than a kit sends them), so its buffers stay small.
    static constexpr std::size_t kWakeRows = 64 * 1024;

    Recorder();
    ~Recorder();  // finishes an open recording as stop() does
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Creates the file with its metadata and starts the writer. Nothing on
    // success; else why not, naming the file. Refuses a file left unfinished
    // by a crash (recover it first) and a place that cannot be written.
    // `droppedFrames` (any thread) gives the link's count of dropped frames.
    std::optional<std::string> start(const std::filesystem::path& file, const RecordingInfo& info,
                                     std::function<std::uint64_t()> droppedFrames = {});

    // Any thread, cheap: one frame's samples and their period. Ignored while not recording.
    void pushFrame(std::span<const Sample> samples, double periodMs);
    // Any thread: an activity-log event, timed from the start.
    void pushEvent(const std::string& text);

    // Writes what was pushed, the last summary blocks, and closes the file.
    std::optional<std::string> stop();
    // Never blocks: a write failure since the last call, once. The recording
    // has then ended; the file keeps what was flushed before.
    std::optional<std::string> pollFailure();

    bool recording() const { return thread_.joinable(); }
    const std::filesystem::path& file() const { return file_; }
    // Samples written so far (writer's count, any thread).
    std::uint64_t samplesWritten() const { return written_.load(std::memory_order_relaxed); }

private:
    struct File;
    void run(std::stop_token stop);

    std::filesystem::path file_;
    std::unique_ptr<File> out_;  // writer thread only while it runs
    std::function<std::uint64_t()> droppedFrames_;
    std::chrono::steady_clock::time_point started_;

    std::mutex mutex_;  // the pending lists and accepting_
    std::condition_variable_any wake_;
    std::vector<Sample> pending_;
    std::vector<std::pair<std::size_t, double>> pendingPeriods_;  // index into pending_, new period
    std::vector<std::pair<double, std::string>> pendingEvents_;
    double lastPeriod_ = 0;
    bool accepting_ = false;

    std::atomic<std::uint64_t> written_{0};
    std::optional<std::string> finishError_;
    std::optional<std::string> failure_;
    std::atomic<bool> failed_{false};
    std::jthread thread_;
};

// The UTC time as ISO 8601 with milliseconds, "2026-12-15T18:35:46.123Z".
std::string isoUtc(std::chrono::system_clock::time_point t);

}  // namespace voltaris::recording
