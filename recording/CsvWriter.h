#pragma once
// Recording of every sample to a CSV file that a crash or a full disk
// cannot empty. The receive thread only hands samples over; a writer thread
// formats them into "<file>.recording-in-progress" beside the chosen file and
// writes at least every kFlushEvery, so a killed program leaves that file
// holding everything up to the last write. Stopping renames it over the
// chosen file.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "measure/SampleStore.h"
#include "recording/Writer.h"

namespace voltaris::recording {

// The first line of every recording, with its CR LF.
inline constexpr std::string_view kRecordHeader =
    "Timestamp [ms], VHRV [V], VLTS [V], VSTS [V], VAUX0 [V], VAUX1 [V], VAUX2 [V], VSUP [V], VAPP [V], "
    "HRV_LOW [V], BAT_LOW [V],\r\n";
// Room formatRecordLine needs: the widest time text and full 32-bit counts.
inline constexpr std::size_t kMaxRecordLineBytes = 160;

// One sample as a line with its CR LF, written at `out`; returns the end.
// The time in general format, the eight voltages with four decimals, the two
// flags with one, halves rounded away from zero; never locale-dependent.
char* formatRecordLine(const Sample& sample, char* out);
std::string recordLine(const Sample& sample);

// Where a recording to `file` is written until it stops.
std::filesystem::path inProgressPath(const std::filesystem::path& file);
// A name, beside an in-progress file, to keep its data under: "run-recovered.csv"
// for "run.csv.recording-in-progress", numbered when that is taken.
std::filesystem::path recoveredPath(const std::filesystem::path& inProgress);
// Why a recording cannot start over a leftover in-progress file, and how to
// keep its data.
std::string leftoverText(const std::filesystem::path& inProgress);
// Gives a leftover in-progress file the name `file`, which must be absent or
// a writable regular file (replaced); a link is followed. Nothing on success,
// else why not, naming both files; the leftover then stays as it was.
std::optional<std::string> recoverRecording(const std::filesystem::path& inProgress, const std::filesystem::path& file);
// Why a recording to `file` would be refused (CsvWriter::start's checks,
// without creating anything), or nothing.
std::optional<std::string> recordingProblem(const std::filesystem::path& file, const WriterOptions& options = {});

// Writes `samples` as a recording holds them (header, a line each, CR LF)
// into "<file>.export-in-progress", syncs it and renames it over `file`, so
// `file` is either as it was or complete. Nothing on success; else why not,
// naming the file and the system's reason, and nothing is left behind.
std::optional<std::string> exportSamples(std::span<const Sample> samples, const std::filesystem::path& file);
// The same for samples that come in batches: next() gives one batch after
// another and an empty one at the end (an export of none holds the header).
// A next() that sets `failure` abandons the export: `file` stays as it was
// and the result says "Cannot export to <file>: <failure>".
using SampleBatches = std::function<std::span<const Sample>(std::string& failure)>;
std::optional<std::string> exportSampleBatches(const std::filesystem::path& file, const SampleBatches& next);
// The same onto an open descriptor (standard output), written as the batches
// come: nothing to rename, so a failure leaves what was written. `name` is
// what the messages call it ("standard output").
std::optional<std::string> streamSampleBatches(int fd, const std::string& name, const SampleBatches& next);

class CsvWriter final : public Writer {
public:
    static constexpr std::chrono::milliseconds kFlushEvery{250};
    // The writer wakes early when this many samples wait (only when samples
    // come far faster than a kit sends them), so its buffers stay small.
    static constexpr std::size_t kWakeRows = 64 * 1024;

    CsvWriter() = default;
    ~CsvWriter() override;  // finishes an open recording as stop() does
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    std::optional<std::string> problem(const std::filesystem::path& file, const WriterOptions& options) const override {
        return recordingProblem(file, options);
    }
    // Creates the in-progress file with the header, locks it and starts the
    // writer. `file` must be a writable regular file or absent (a link is
    // followed: its target gets the data). Refuses an in-progress file left
    // by a crash, or one another recording holds.
    std::optional<std::string> start(const std::filesystem::path& file, const WriterOptions& options) override;

    void pushFrame(std::span<const Sample> samples, double periodMs) override;
    void push(const Sample& sample) { pushFrame({&sample, 1}, 0); }
    void pushEvent(const std::string&) override {}  // the format has no place for them

    // Writes what was pushed, then renames the file over the chosen one.
    // Nothing on success; else the text to show (a rename that failed, or a
    // write failure not yet taken by pollFailure).
    std::optional<std::string> stop() override;
    void abandon() override;

    // The chosen file keeps the complete lines written before a failure.
    std::optional<std::string> pollFailure() override;

    // Between start and stop (or a failure taken by pollFailure).
    bool recording() const override { return thread_.joinable(); }
    const std::filesystem::path& file() const override { return file_; }
    // Where the data is until the stop.
    const std::filesystem::path& inProgressFile() const { return temp_; }
    std::uint64_t samplesWritten() const override { return written_.load(std::memory_order_relaxed); }

private:
    void run(std::stop_token stop);
    bool writeSamples(std::span<const Sample> samples);
    bool writeChunk(const char* data, std::size_t size, std::size_t lines);
    std::optional<std::string> finish();

    std::filesystem::path file_, temp_;

    std::mutex mutex_;  // pending_ and accepting_
    std::condition_variable_any wake_;
    std::vector<Sample> pending_;
    bool accepting_ = false;

    // Writer thread only, while it runs. The descriptor carries the writer's lock.
    int fd_ = -1;
    std::uint64_t bytes_ = 0;  // complete lines in the file, header included
    std::uint64_t lines_ = 0;  // sample lines among them
    int writeError_ = 0;
    std::unique_ptr<char[]> chunk_;

    std::atomic<std::uint64_t> written_{0};
    // Set by the writer thread as its last act; read after joining it.
    std::optional<std::string> finishError_;
    std::optional<std::string> failure_;
    std::atomic<bool> failed_{false};
    std::atomic<bool> abandoned_{false};
    std::jthread thread_;
};

}  // namespace voltaris::recording
