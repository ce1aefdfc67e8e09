/*
 * Runs one recording into several files at once. check validates every name before anything is
 * created, and start opens one Writer per file and routes the store's frames and the activity
 * log's lines to all of them through hooks. stop and pollFailure unhook before the files are
 * finished. writers_ is both the state and the flag: recording() is its being non-empty, and every
 * path that ends a recording clears it.
 */
#include "recording/Session.h"

#include <algorithm>

#include "base/FileSafety.h"
#include "base/Format.h"
#include "recording/CsvWriter.h"
#include "recording/Hdf5Writer.h"

namespace voltaris::recording {

namespace {

// Anything not CSV gets the HDF5 writer; callers pass a format that formatOf has already found.
std::unique_ptr<Writer> makeWriter(Format format) {
    if (format == Format::Csv) return std::make_unique<CsvWriter>();
    return std::make_unique<Hdf5Writer>();
}

// Joins texts one per line.
void addLine(std::optional<std::string>& all, const std::optional<std::string>& text) {
    if (!text) return;
    // Joining "disk full" onto nothing gives "disk full"; joining "x" after that gives those two
    // lines.
    all = all ? *all + "\n" + *text : *text;
}

}  // namespace

// Any error text stop returns is discarded.
RecordingSession::~RecordingSession() { (void)stop(); }

std::optional<std::string> RecordingSession::check(std::span<const std::filesystem::path> files,
                                                   const WriterOptions& options) {
    std::vector<std::filesystem::path> targets;
    for (const auto& file : files) {
        const auto format = formatOf(file);
        if (!format)
            return "Cannot record to " + quotedPath(file) + ": the format comes from the name; give " +
                   std::string(kFormatChoices);
        std::error_code ec;
        // Canonical paths make the same file named two ways, such as through a link or a relative
        // path, count as named twice; the error code keeps a failure from throwing.
        const std::filesystem::path target = std::filesystem::weakly_canonical(checkOutput(file).path, ec);
        if (std::find(targets.begin(), targets.end(), target) != targets.end())
            return "Cannot record to " + quotedPath(file) + ": it is named twice";
        targets.push_back(target);
        // A throwaway writer of that format only checks the file; problem creates nothing.
        if (auto problem = makeWriter(*format)->problem(file, options)) return problem;
    }
    return std::nullopt;
}

std::optional<std::string> RecordingSession::start(std::span<const std::filesystem::path> files,
                                                   const WriterOptions& options) {
    if (recording()) return "Already recording to " + quotedPath(writers_.front()->file());
    if (files.empty()) return "Cannot record: no file given";
    if (auto problem = check(files, options)) return problem;
    std::vector<std::unique_ptr<Writer>> started;
    for (const auto& file : files) {
        auto writer = makeWriter(*formatOf(file));
        // At the first writer that cannot start, the ones already started are abandoned, so a
        // failed start leaves no files behind.
        if (auto error = writer->start(file, options)) {
            for (auto& w : started) w->abandon();
            return error;
        }
        started.push_back(std::move(writer));
    }
    // writers_ is filled before the hooks go in, so the first frame already finds every writer.
    writers_ = std::move(started);
    hook([this](std::span<const Sample> samples, double periodMs) {
        for (auto& w : writers_) w->pushFrame(samples, periodMs);
    });
    log_.setTap([this](const std::string& text) {
        for (auto& w : writers_) w->pushEvent(text);
    });
    return std::nullopt;
}

void RecordingSession::unhook() {
    hook({});  // no sample reaches a writer after this
    log_.setTap({});
}

std::optional<std::string> RecordingSession::stop() {
    if (!recording()) return std::nullopt;
    // Unhooking first means no frame or log line reaches a writer while it finishes or after it is
    // destroyed.
    unhook();
    std::optional<std::string> errors;
    for (auto& w : writers_) addLine(errors, w->stop());
    writers_.clear();
    return errors;
}

std::optional<std::string> RecordingSession::pollFailure() {
    std::optional<std::string> failure;
    for (auto& w : writers_)
        if ((failure = w->pollFailure())) break;
    // Only the first failing writer, in order, is reported. Stopping then ends every writer, and
    // with writers_ empty a later call returns nothing, so the failure is told once.
    if (!failure) return std::nullopt;
    addLine(failure, stop());
    return failure;
}

std::vector<std::filesystem::path> RecordingSession::files() const {
    std::vector<std::filesystem::path> out;
    for (const auto& w : writers_) out.push_back(w->file());
    return out;
}

std::filesystem::path RecordingSession::hdf5File() const {
    for (const auto& w : writers_)
        if (dynamic_cast<const Hdf5Writer*>(w.get())) return w->file();
    return {};
}

std::filesystem::path RecordingSession::csvInProgressFile() const {
    for (const auto& w : writers_)
        if (const auto* csv = dynamic_cast<const CsvWriter*>(w.get())) return csv->inProgressFile();
    return {};
}

std::uint64_t RecordingSession::samplesWritten() const {
    if (writers_.empty()) return 0;
    // The minimum over the writers: with 1000 and 990 samples written, 990.
    std::uint64_t n = UINT64_MAX;
    for (const auto& w : writers_) n = std::min(n, w->samplesWritten());
    return n;
}

}  // namespace voltaris::recording
