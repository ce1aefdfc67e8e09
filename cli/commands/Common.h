#pragma once
// What the commands share: failure lines, validators, the signal and
// standard-output state, file checks and the recording helpers.
#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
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
// device included, is refused at once. "-" is standard input: read later.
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
    analysis::OfflineSpan offline() const { return {from, toGiven ? std::optional<double>(to) : std::nullopt}; }
};
void addSpanOptions(CLI::App& cmd, Span& span);
// --from after --to is a usage error.
std::optional<int> checkSpan(const Span& span);

// The recording, its warnings (unfinished, damaged summaries) on standard
// error; nothing when it cannot be opened, which has been said.
std::unique_ptr<recording::Reader> openRecording(const std::string& file);

// "-" for FILE: standard input, and for an output, standard output.
inline constexpr const char* kStandardStream = "-";
// Standard input whole, up to the limit of an input file; nothing (and said
// why) when it cannot be read or is longer.
std::optional<std::string> readStandardInput();

// Progress on standard error ("export 42 %"), only when it is a terminal and
// --quiet was not given; the line is cleared at the end.
class Progress {
public:
    explicit Progress(std::string what);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    // `done` of `total`; drawn at most every 100 ms.
    void update(std::uint64_t done, std::uint64_t total);
    // For work of no known size: the seconds it has taken.
    void tick();
    // Clears the line (before the command's own lines); nothing is drawn after.
    void finish();

private:
    void draw(const std::string& text);
    std::string what_;
    bool enabled_ = false;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_, next_;
};

// --json: one object on standard output (JSON Lines for watch), each with
// the schema version of docs/cli-json.md and the command's name.
using Json = nlohmann::ordered_json;
inline constexpr int kJsonSchema = 1;
Json jsonObject(const char* command);
// The object on one line of standard output.
void printJson(const Json& object);
void addJsonFlag(CLI::App& cmd, bool& json, const char* what);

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
