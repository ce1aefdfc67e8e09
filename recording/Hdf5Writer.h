#pragma once
// Recording of every sample into an HDF5 file. The receive thread
// only hands each frame's samples over (a copy under a short lock); a writer
// thread owns the file, appends the samples, summary levels, marks and
// events, and flushes it at least every kFlushEvery. The file is written in
// HDF5's single-writer mode, whose on-disk state stays consistent between
// flushes, so a killed program leaves a file that recover() turns into a
// plain one holding everything up to the last flush. A write that fails
// (full disk) cuts every dataset back to what the last flush saved.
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

#include "base/FileSafety.h"
#include "measure/SampleStore.h"
#include "recording/Writer.h"

namespace voltaris::recording {

class Hdf5Writer final : public Writer {
public:
    static constexpr std::chrono::milliseconds kFlushEvery{500};
    // Below this much room for the file (free disk space, or the file-size
    // limit) the recording stops and closes the file while it still can.
    static constexpr std::uint64_t kReserveBytes = 32ull << 20;
    // The writer wakes early when this many samples wait (only when samples
    // come far faster than a kit sends them), so its buffers stay small.
    static constexpr std::size_t kWakeRows = 64 * 1024;

    Hdf5Writer();
    ~Hdf5Writer() override;  // finishes an open recording as stop() does
    Hdf5Writer(const Hdf5Writer&) = delete;
    Hdf5Writer& operator=(const Hdf5Writer&) = delete;

    // Refuses an existing file unless options.overwrite, a file left
    // unfinished by a crash (recover it first), one another writer holds, and
    // a place that cannot be written.
    std::optional<std::string> problem(const std::filesystem::path& file, const WriterOptions& options) const override;
    // Creates the file with options.info as its metadata, locks it and
    // starts the writer.
    std::optional<std::string> start(const std::filesystem::path& file, const WriterOptions& options) override;

    void pushFrame(std::span<const Sample> samples, double periodMs) override;
    // Cut to the file's text field on a character boundary.
    void pushEvent(const std::string& text) override;

    // Writes what was pushed, the last summary blocks, and closes the file.
    std::optional<std::string> stop() override;
    void abandon() override;
    std::optional<std::string> pollFailure() override;

    bool recording() const override { return thread_.joinable(); }
    const std::filesystem::path& file() const override { return file_; }
    std::uint64_t samplesWritten() const override { return written_.load(std::memory_order_relaxed); }

private:
    struct File;
    void run(std::stop_token stop);
    // After a failed write: every dataset back to its length at the last
    // flush, then closed. The text says what the file keeps.
    std::string giveUp(const std::string& reason);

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
    WriterLock lock_;  // on the file, from before its creation until it is closed
    std::jthread thread_;
};

// The UTC time as ISO 8601 with milliseconds, "2026-12-15T18:35:46.123Z".
std::string isoUtc(std::chrono::system_clock::time_point t);

}  // namespace voltaris::recording
