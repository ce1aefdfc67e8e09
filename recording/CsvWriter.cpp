/*
 * Turns samples into CSV text and writes it to disk with raw POSIX calls: each sample becomes one
 * line holding the time, then the channels in CSV column order, formatted by hand into a fixed
 * chunk buffer. Exports write to a side file that is fsynced and then renamed onto the chosen
 * name. A live recording through CsvWriter writes to a locked in-progress file from a background
 * thread, which pushFrame feeds through a shared pending vector under mutex_; stop, or the
 * thread's own finish, renames that file. An in-progress file left without its rename can be given
 * a free name with recoveredPath and recoverRecording.
 */
#include "recording/CsvWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <system_error>
#include <utility>

#include "base/FileSafety.h"
#include "base/Format.h"
#include "recording/Channels.h"

namespace voltaris::recording {

namespace {

// A chunk is flushed once fewer than kMaxRecordLineBytes remain in it, so formatting the next line
// never runs past the buffer.
constexpr std::size_t kChunkBytes = 256 * 1024;

// counts * 5 / 32768 V is exact in binary, so rounding the integer
// numerator gives the same digits as rounding the double, halves up.
inline char* putVolts(char* p, std::uint32_t counts, std::uint32_t scale, int decimals) {
    // Adding 16384 (half of 32768) before the shift rounds halves up. For example, counts 32768 at
    // scale 10000 gives exactly 50000, which prints as "5.0000". A flag at 6553 and scale 10 gives
    // 344034 >> 15 = 10, which prints as "1.0". A flag at 3277 gives 5, which prints as "0.5".
    const std::uint64_t q = (std::uint64_t{counts} * 5 * scale + 16384) >> 15;
    p = std::to_chars(p, p + 12, q / scale).ptr;
    *p++ = '.';
    std::uint64_t frac = q % scale;
    // The fraction digits are filled from the right, so leading zeros survive: frac 5 with 4
    // decimals becomes "0005".
    for (int i = decimals - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + frac % 10);
        frac /= 10;
    }
    return p + decimals;
}

// Loops over partial writes and retries EINTR. On false, errno holds the reason for the caller's
// message.
bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;  // nothing written and no reason given: the device is full
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Formats `samples` into `buffer` (kChunkBytes) a chunk at a time and hands
// each chunk to write(data, size, lines); false once a write fails.
template <class Write>
bool writeInChunks(std::span<const Sample> samples, char* buffer, Write&& write) {
    // The line count travels with each chunk, so CsvWriter can keep lines_ exact without counting
    // newlines on success.
    char* p = buffer;
    std::size_t lines = 0;
    for (const Sample& s : samples) {
        p = formatRecordLine(s, p);
        ++lines;
        if (static_cast<std::size_t>(p - buffer) > kChunkBytes - kMaxRecordLineBytes) {
            if (!write(buffer, static_cast<std::size_t>(p - buffer), lines)) return false;
            p = buffer;
            lines = 0;
        }
    }
    // The last partial chunk is written here. An empty input writes nothing and returns true.
    return p == buffer || write(buffer, static_cast<std::size_t>(p - buffer), lines);
}

}  // namespace

char* formatRecordLine(const Sample& s, char* out) {
    // The time is written in general format with up to 15 significant digits.
    char* p = std::to_chars(out, out + 32, s.timeMs, std::chars_format::general, 15).ptr;
    // The file's column order differs from the store's; flags with one decimal.
    for (Channel ch : kCsvOrder) {
        *p++ = ',';
        // Flags get scale 10 and one decimal. Every other channel gets scale 10000 and four
        // decimals.
        p = channelInfo(ch).flag ? putVolts(p, s.counts[ch], 10, 1) : putVolts(p, s.counts[ch], 10000, 4);
    }
    *p++ = '\r';
    *p++ = '\n';
    return p;
}

std::string recordLine(const Sample& sample) {
    char buf[kMaxRecordLineBytes];
    return std::string(buf, formatRecordLine(sample, buf));
}

// The suffix is appended to the whole name, so "run.csv" becomes "run.csv.recording-in-progress".
std::filesystem::path inProgressPath(const std::filesystem::path& file) {
    std::filesystem::path p = file;
    p += ".recording-in-progress";
    return p;
}

std::string leftoverText(const std::filesystem::path& inProgress) {
    return quotedPath(inProgress) +
           " already exists, left by a recording that did not finish; it holds that recording's data: rename it "
           "to keep it (for example to " +
           quotedPath(recoveredPath(inProgress)) + "), or delete it, then start again";
}

// Strips the in-progress suffix and tries "run-recovered.csv", then "run-recovered-2.csv", "-3"
// and so on. It returns the first name with nothing there, and a dangling symlink counts as taken.
// The loop has no upper bound.
std::filesystem::path recoveredPath(const std::filesystem::path& inProgress) {
    std::string name = inProgress.filename().string();
    constexpr std::string_view kSuffix = ".recording-in-progress";
    if (name.ends_with(kSuffix)) name.resize(name.size() - kSuffix.size());
    std::filesystem::path file = inProgress.parent_path() / name;
    const std::string stem = file.stem().string(), extension = file.extension().string();
    for (int n = 1;; ++n) {
        // Appended piece by piece: GCC 12 at -O3 misreads "-" + to_string(n) (-Wrestrict).
        std::string candidateName = stem;
        candidateName += "-recovered";
        if (n > 1) {
            candidateName += '-';
            candidateName += std::to_string(n);
        }
        candidateName += extension;
        const std::filesystem::path candidate = file.parent_path() / candidateName;
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
    }
}

// Both the in-progress file and the target must pass their checks before the rename. Returns
// nullopt on success, otherwise the reason.
std::optional<std::string> recoverRecording(const std::filesystem::path& inProgress,
                                            const std::filesystem::path& file) {
    const std::string cannot = "Cannot keep " + quotedPath(inProgress) + " as " + quotedPath(file) + ": ";
    if (const auto problem = replaceProblem(inProgress)) return cannot + *problem;
    const OutputTarget out = checkOutput(file);
    if (!out.ok()) return cannot + out.problem;
    if (::rename(inProgress.c_str(), out.path.c_str()) != 0) return cannot + errnoText(errno);
    return std::nullopt;
}

namespace {
// Why `file` cannot be recorded to; `temp` is set to its in-progress file.
std::optional<std::string> outputProblem(const std::filesystem::path& file, const WriterOptions& options,
                                         std::filesystem::path& target, std::filesystem::path& temp) {
    const std::string cannot = "Cannot record to " + quotedPath(file) + ": ";
    // overwriteHint is appended only when the problem is an existing file.
    const NewOutputTarget out = checkNewOutput(file, {.overwrite = options.overwrite, .inputs = {}});
    if (!out.ok())
        return cannot + out.problem +
               (out.existing && !options.overwriteHint.empty() ? " " + options.overwriteHint : "");
    target = out.path;
    temp = inProgressPath(out.path);
    // The lock is tested before existence, so the in-progress file of a live recording is reported
    // as locked, not as a leftover.
    if (lockedByWriter(temp)) return cannot + quotedPath(temp) + ": " + kLockedText;
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(temp, ec))) return cannot + leftoverText(temp);
    return std::nullopt;
}
}  // namespace

// Runs the same checks as start without opening anything, and discards the resolved paths.
std::optional<std::string> recordingProblem(const std::filesystem::path& file, const WriterOptions& options) {
    std::filesystem::path target, temp;
    return outputProblem(file, options, target, temp);
}

std::optional<std::string> exportSamples(std::span<const Sample> samples, const std::filesystem::path& file) {
    if (samples.empty()) return "Cannot export to " + quotedPath(file) + ": there are no samples in the range";
    bool given = false;
    // Adapts one span to the batch interface: it is returned on the first call and an empty span
    // after that, which ends the loop.
    return exportSampleBatches(file, [&](std::string&) -> std::span<const Sample> {
        if (given) return {};
        given = true;
        return samples;
    });
}

// next is called until it returns an empty span. If next sets its failure string, the export is
// abandoned and the side file removed.
std::optional<std::string> exportSampleBatches(const std::filesystem::path& file, const SampleBatches& next) {
    const std::string cannot = "Cannot export to " + quotedPath(file) + ": ";
    const OutputTarget out = checkOutput(file);
    if (!out.ok()) return cannot + out.problem;
    std::filesystem::path temp = out.path;
    temp += ".export-in-progress";
    // A leftover of an export that did not finish holds nothing worth keeping,
    // but only a plain file of that name is removed.
    if (const auto problem = replaceProblem(temp)) return cannot + quotedPath(temp) + ": " + *problem;
    ::unlink(temp.c_str());
    // O_EXCL makes the open fail if something recreated the name after the unlink.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return cannot + "creating " + quotedPath(temp) + " failed: " + errnoText(errno);

    const auto fail = [&](const std::string& what, int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return cannot + what + " failed: " + errnoText(err);
    };
    const auto chunk = std::make_unique<char[]>(kChunkBytes);
    // The per-chunk line count is not needed for exports.
    const auto write = [fd](const char* data, std::size_t size, std::size_t) { return writeAll(fd, {data, size}); };
    if (!writeAll(fd, kRecordHeader)) return fail("writing " + quotedPath(temp), errno);
    std::string failure;
    for (auto batch = next(failure); !batch.empty(); batch = next(failure))
        if (!writeInChunks(batch, chunk.get(), write)) return fail("writing " + quotedPath(temp), errno);
    if (!failure.empty()) {
        ::close(fd);
        ::unlink(temp.c_str());
        return cannot + failure;
    }
    // On disk before the rename, or a power cut could leave the chosen name empty.
    if (::fsync(fd) != 0) return fail("saving " + quotedPath(temp) + " to disk", errno);
    // close can still report a failed write, so its result decides whether the side file is kept.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return cannot + "writing " + quotedPath(temp) + " failed: " + errnoText(err);
    }
    // The target is checked again just before the rename, since it may have changed during a long
    // export.
    if (const auto problem = replaceProblem(out.path)) {
        ::unlink(temp.c_str());
        return cannot + *problem;
    }
    if (::rename(temp.c_str(), out.path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return cannot + "renaming " + quotedPath(temp) + " to it failed: " + errnoText(err);
    }
    return std::nullopt;
}

// Writes straight to a caller-owned descriptor: there is no side file, fsync, rename or close.
// name is used in messages exactly as given.
std::optional<std::string> streamSampleBatches(int fd, const std::string& name, const SampleBatches& next) {
    const std::string cannot = "Cannot export to " + name + ": ";
    const auto chunk = std::make_unique<char[]>(kChunkBytes);
    const auto write = [fd](const char* data, std::size_t size, std::size_t) { return writeAll(fd, {data, size}); };
    if (!writeAll(fd, kRecordHeader)) return cannot + "writing failed: " + errnoText(errno);
    std::string failure;
    for (auto batch = next(failure); !batch.empty(); batch = next(failure))
        if (!writeInChunks(batch, chunk.get(), write)) return cannot + "writing failed: " + errnoText(errno);
    if (!failure.empty()) return cannot + failure;
    return std::nullopt;
}

// Joins the thread and lets it finish the file. Any error is dropped here.
CsvWriter::~CsvWriter() { stop(); }

// All checks and the exclusive open happen before any member changes, so a failed start leaves a
// running or idle writer as it was.
std::optional<std::string> CsvWriter::start(const std::filesystem::path& file, const WriterOptions& options) {
    if (recording()) return "Already recording to " + quotedPath(file_);
    const std::string cannot = "Cannot record to " + quotedPath(file) + ": ";
    std::filesystem::path target, temp;
    if (auto problem = outputProblem(file, options, target, temp)) return problem;
    // O_EXCL: an in-progress file left by a crash holds that recording's data.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        // EEXIST means the file appeared after the checks. The lock tells whether a live recording
        // owns it or a crash left it.
        if (err == EEXIST)
            return cannot + (lockedByWriter(temp) ? quotedPath(temp) + ": " + kLockedText : leftoverText(temp));
        return cannot + "creating " + quotedPath(temp) + " failed: " + errnoText(err);
    }
    // Held until the rename: recover and other recordings leave it alone meanwhile.
    if (!lockForWriting(fd) || !writeAll(fd, kRecordHeader)) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return cannot + "writing " + quotedPath(temp) + " failed: " + errnoText(err);
    }
    file_ = target;
    temp_ = temp;
    fd_ = fd;
    // bytes_ counts from the start of the file, so the truncation offsets in writeChunk include
    // the header.
    bytes_ = kRecordHeader.size();
    lines_ = 0;
    written_ = 0;
    writeError_ = 0;
    finishError_.reset();
    failure_.reset();
    failed_ = false;
    abandoned_ = false;
    // The chunk buffer is kept across recordings.
    if (!chunk_) chunk_ = std::make_unique<char[]>(kChunkBytes);
    {
        std::lock_guard lock(mutex_);
        pending_.clear();
        pending_.reserve(16 * 1024);
        accepting_ = true;
    }
    // The thread starts last, because run reads the members set above.
    thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
    return std::nullopt;
}

// Samples are dropped while accepting_ is false: before start, after the final swap, and after a
// write failure. The writer is woken early at kWakeRows; otherwise it wakes every kFlushEvery.
void CsvWriter::pushFrame(std::span<const Sample> samples, double) {
    std::lock_guard lock(mutex_);
    if (!accepting_) return;
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    if (pending_.size() >= kWakeRows) wake_.notify_one();
}

// Does nothing without a thread. abandoned_ is set before the stop request, and the thread reads
// it only after its loop. The cleared results make a later stop report nothing.
void CsvWriter::abandon() {
    if (!thread_.joinable()) return;
    abandoned_ = true;  // the thread then removes the in-progress file instead of renaming it
    thread_.request_stop();
    thread_.join();
    thread_ = {};
    failed_ = false;
    failure_.reset();
    finishError_.reset();
}

void CsvWriter::run(std::stop_token stop) {
    std::vector<Sample> batch;
    batch.reserve(16 * 1024);
    bool ok = true;
    for (bool last = false; ok && !last;) {
        {
            std::unique_lock lock(mutex_);
            // Waits for kWakeRows pending samples, a stop request or kFlushEvery, whichever comes
            // first.
            wake_.wait_for(lock, stop, kFlushEvery, [this] { return pending_.size() >= kWakeRows; });
            last = stop.stop_requested();
            batch.swap(pending_);
            // accepting_ is cleared under the same lock as the final swap, so no sample can arrive
            // after the last batch.
            if (last) accepting_ = false;
        }
        ok = writeSamples(batch);
        batch.clear();
    }
    if (abandoned_) {
        ::unlink(temp_.c_str());
        ::close(fd_);
        fd_ = -1;
    } else if (ok) {
        // Any rename error is kept for stop to return.
        finishError_ = finish();
    } else {
        {
            // After a failure, pushFrame stops growing pending_.
            std::lock_guard lock(mutex_);
            accepting_ = false;
            pending_.clear();
        }
        std::string text =
            "Recording to " + quotedPath(file_) + " stopped: writing failed: " + errnoText(writeError_) + ".";
        if (const auto err = finish()) {
            text += " " + *err;
        } else {
            text += " The file keeps the " + std::to_string(lines_) + " samples written before.";
        }
        failure_ = std::move(text);
        // The release store comes after failure_ is set, pairing with the acquire load in
        // pollFailure.
        failed_.store(true, std::memory_order_release);
    }
}

bool CsvWriter::writeSamples(std::span<const Sample> samples) {
    return writeInChunks(samples, chunk_.get(), [this](const char* data, std::size_t size, std::size_t lines) {
        return writeChunk(data, size, lines);
    });
}

// On a failed write, the file is cut back to the last whole line. For example, with bytes_ 1000
// and 150 bytes written whose last newline ends at 120, kept is 120, the file is truncated to
// 1120, and lines_ grows by the newlines in those 120 bytes. A write returning 0 is reported as
// ENOSPC.
bool CsvWriter::writeChunk(const char* data, std::size_t size, std::size_t lines) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        writeError_ = n < 0 ? errno : ENOSPC;
        // A partly written last line is cut off: the file ends with whole lines.
        const auto lastNewline =
            std::find(std::make_reverse_iterator(data + done), std::make_reverse_iterator(data), '\n');
        // With no newline among the written bytes, kept is 0 and the file returns to bytes_.
        const auto kept = static_cast<std::size_t>(lastNewline.base() - data);
        if (kept != done) (void)::ftruncate(fd_, static_cast<off_t>(bytes_ + kept));
        bytes_ += kept;
        lines_ += static_cast<std::uint64_t>(std::count(data, data + kept, '\n'));
        written_.store(lines_, std::memory_order_relaxed);
        return false;
    }
    bytes_ += size;
    lines_ += lines;
    written_.store(lines_, std::memory_order_relaxed);
    return true;
}

// A failed fsync is noted but the rename is still tried, and both messages can be joined.
std::optional<std::string> CsvWriter::finish() {
    std::string error;
    // On disk before the rename, or a power cut could leave the chosen name empty.
    if (::fsync(fd_) != 0) error = "Saving " + quotedPath(temp_) + " to disk failed: " + errnoText(errno) + ". ";
    // Never over a FIFO, device or folder that took the name meanwhile.
    std::optional<std::string> problem = replaceProblem(file_);
    if (!problem && ::rename(temp_.c_str(), file_.c_str()) != 0) problem = errnoText(errno);
    // Closed (and so unlocked) only once it has its name.
    ::close(fd_);
    fd_ = -1;
    if (problem)
        error += "Renaming " + quotedPath(temp_) + " to " + quotedPath(file_) + " failed: " + *problem +
                 "; the data stays in " + quotedPath(temp_) + ".";
    if (error.empty()) return std::nullopt;
    // Removes the trailing space left when only the fsync message is present.
    if (error.back() == ' ') error.pop_back();
    return error;
}

// Joining lets the thread write the remaining samples and finish the file. A write failure is
// reported first, otherwise the finish error. Both are exchanged out, so a second stop returns
// nullopt.
std::optional<std::string> CsvWriter::stop() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
        thread_ = {};
    }
    if (auto failure = pollFailure()) return failure;
    return std::exchange(finishError_, std::nullopt);
}

// Lets a caller notice a write failure while recording. Without one, it returns at once.
std::optional<std::string> CsvWriter::pollFailure() {
    if (!failed_.load(std::memory_order_acquire)) return std::nullopt;
    // Setting failed_ is the thread's last act: this join does not wait.
    if (thread_.joinable()) thread_.join();
    thread_ = {};
    failed_ = false;
    return std::exchange(failure_, std::nullopt);
}

}  // namespace voltaris::recording
