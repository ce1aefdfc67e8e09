#pragma once
// One recording, into one or more files at once, each written by the writer
// its name asks for (.csv, .h5 / .hdf5). Every writer is fed from the
// store's frame hook, so each file gets every sample the board sent, and the
// activity log's lines go to those that keep them. User-interface thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/ActivityLog.h"
#include "measure/SampleStore.h"
#include "recording/Writer.h"

namespace voltaris::recording {

class RecordingSession {
public:
    using FrameHook = std::function<void(std::span<const Sample>, double)>;
    // `setHook` puts the session's frame hook in place, or takes it away
    // (empty); once it returns, the old one no longer runs. By default the
    // store's own slot; a front end that shares the frames (live triggers)
    // gives its fan-out's.
    RecordingSession(SampleStore& store, ActivityLog& log, std::function<void(FrameHook)> setHook = {})
        : store_(store), log_(log), setHook_(std::move(setHook)) {}
    ~RecordingSession();  // stops an open recording
    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    // Why recording into `files` would be refused: a name of no known
    // format, a file named twice, or what its writer's start would refuse.
    // Creates nothing; for the checks before anything is measured.
    static std::optional<std::string> check(std::span<const std::filesystem::path> files, const WriterOptions& options);
    // Checks every file, then starts a writer for each and hooks them to the
    // store and the log. Nothing on success; else why not, and nothing was
    // created.
    std::optional<std::string> start(std::span<const std::filesystem::path> files, const WriterOptions& options);
    // Unhooks the writers, then finishes every file. Nothing on success, else
    // every writer's error, one per line.
    std::optional<std::string> stop();
    // Never blocks. A writer that failed (full disk) ends the whole
    // recording: the failure, with the others' stop errors, once.
    std::optional<std::string> pollFailure();

    bool recording() const { return !writers_.empty(); }
    // The files being recorded to (links followed), in the order given.
    std::vector<std::filesystem::path> files() const;
    // The HDF5 file being written, which views may read while it grows; empty if none.
    std::filesystem::path hdf5File() const;
    // Where a CSV recording's lines are until its stop; empty if none.
    std::filesystem::path csvInProgressFile() const;
    // The fewest samples any writer has handed to its file.
    std::uint64_t samplesWritten() const;

private:
    void unhook();
    void hook(FrameHook h) {
        if (setHook_)
            setHook_(std::move(h));
        else
            store_.setFrameHook(std::move(h));
    }

    SampleStore& store_;
    ActivityLog& log_;
    std::function<void(FrameHook)> setHook_;
    std::vector<std::unique_ptr<Writer>> writers_;
};

}  // namespace voltaris::recording
