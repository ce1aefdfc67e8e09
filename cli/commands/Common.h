#pragma once
// What the commands share: failure lines, validators, the signal and
// standard-output state, file checks and the recording helpers.
#include <CLI/CLI.hpp>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "analysis/Offline.h"
#include "base/Format.h"
#include "link/BoardText.h"
#include "recording/Reader.h"

namespace voltaris::cli {

// "voltaris-cli: TEXT" on standard error; 1.
int fail(const std::string& text);
// The same; kExitUsage.
int usageError(const std::string& text);
// What a refusal of an existing recording file adds.
inline constexpr const char* kOverwriteHint = "(use --overwrite to replace it)";

void printValues(const NamedValues& values);

// The signal that asked the program to end; 0 while none has.
extern std::atomic<int> caughtSignal;
inline bool interrupted() { return caughtSignal.load() != 0; }

// Flushes standard output; false (and the first errno kept) when it failed.
bool flushStdout();
int stdoutErrno();

// A time in a recording: finite and not below 0.
CLI::Validator offsetCheck();
// A number of seconds: finite, above 0, and no more than a year, so that a
// deadline computed from it cannot overflow the clock.
CLI::Validator secondsCheck();
// File names, ports and names: an empty one is a mistake, never "none".
const CLI::Validator& notEmpty();

// Before the kit is asked anything: an input that cannot be read, a FIFO or
// device included, is refused at once.
bool inputReadable(const std::string& file);

// stats, export and recover end within a second of a signal: they stop
// between pieces of work, and one held up inside a single long read is
// ended here, its partial output removed first.
class SignalDeadline {
public:
    explicit SignalDeadline(std::filesystem::path partial = {});

private:
    std::jthread thread_;
};

// A span of a recording as --from and --to give it.
struct Span {
    double from = 0, to = 1e300;
    bool toGiven = false;
    analysis::OfflineSpan offline() const {
        return {from, toGiven ? std::optional<double>(to) : std::nullopt};
    }
};
void addSpanOptions(CLI::App& cmd, Span& span);
// --from after --to is a usage error.
std::optional<int> checkSpan(const Span& span);

// The recording, its warnings (unfinished, damaged summaries) on standard
// error; nothing when it cannot be opened, which has been said.
std::unique_ptr<recording::Reader> openRecording(const std::string& file);

// The bad_alloc of a long read as a failure naming the file.
template <class F>
int guardMemory(const std::string& file, F&& run) {
    try {
        return run();
    } catch (const std::bad_alloc&) {
        return fail("not enough memory for " + quotedPath(file));
    }
}

}  // namespace voltaris::cli
