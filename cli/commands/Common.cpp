/*
 * Implements the commands' shared helpers: error lines with their exit statuses, the flush state
 * of standard output, validators for seconds and non-empty texts, and a watchdog thread that ends
 * the process after a signal. It also covers span options, opening a recording with its warnings,
 * bounded reading of standard input, a throttled progress line on standard error, and the JSON
 * envelope each --json object starts from. caughtSignal is the state shared across threads:
 * nothing here stores it, and interrupted(), the watchdog thread and readStandardInput poll it.
 */
#include "cli/commands/Common.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/FileSafety.h"
#include "base/Format.h"
#include "cli/commands/Command.h"

namespace voltaris::cli {

using namespace std::chrono_literals;

std::atomic<int> caughtSignal{0};
// The assert keeps the atomic lock-free, which is the kind a signal handler may store to.
static_assert(std::atomic<int>::is_always_lock_free);

namespace {
// The errno of the first failed flush of standard output, or 0 while none has failed; later
// failures do not replace it.
int stdoutError = 0;
}  // namespace

int fail(const std::string& text) {
    std::fprintf(stderr, "voltaris-cli: %s\n", text.c_str());
    return 1;
}

int usageError(const std::string& text) {
    std::fprintf(stderr, "voltaris-cli: %s\n", text.c_str());
    return kExitUsage;
}

void printValues(const NamedValues& values) {
    for (const auto& [name, value] : values) std::printf("%s: %s\n", name.c_str(), value.c_str());
}

bool flushStdout() {
    // errno is cleared first, so a failure that sets no errno is recorded as EIO rather than a
    // stale value.
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    if (stdoutError == 0) stdoutError = errno != 0 ? errno : EIO;
    return false;
}

int stdoutErrno() { return stdoutError; }

CLI::Validator offsetCheck() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            double v = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            // from_chars must consume the whole text, so "1.5s" and " 1" are refused. inf, nan and
            // negatives are refused too, while 0 passes.
            if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v) || v < 0)
                return quotedText(text) + " is not a number of seconds from 0 up";
            return {};
        },
        "SECONDS");
}

// A year in seconds, 31,536,000, the upper bound of secondsCheck.
constexpr double kMaxSeconds = 365.0 * 24 * 3600;
CLI::Validator secondsCheck() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            double v = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            // Unlike offsetCheck, this refuses 0 as well.
            if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v) || v <= 0 ||
                v > kMaxSeconds)
                return quotedText(text) + " is not a number of seconds above 0 and up to a year";
            return {};
        },
        "SECONDS");
}

const CLI::Validator& notEmpty() {
    // Built once on first use and shared by every option that checks with it.
    static const CLI::Validator check(
        [](std::string& text) -> std::string { return text.empty() ? "must not be empty" : std::string(); }, "");
    return check;
}

bool inputReadable(const std::string& file) {
    if (file == kStandardStream) return true;
    const InputFile in = readInputFile(file);
    if (in.text) return true;
    fail(cannotReadText(file, in.reason));
    return false;
}

SignalDeadline::SignalDeadline(std::filesystem::path partial)
    : thread_([partial = std::move(partial)](std::stop_token done) {
          while (!done.stop_requested() && !interrupted()) std::this_thread::sleep_for(10ms);
          for (int i = 0; i < 70 && !done.stop_requested(); ++i) std::this_thread::sleep_for(10ms);
          if (done.stop_requested()) return;
          if (!partial.empty()) ::unlink(partial.c_str());
          // _exit skips destructors and atexit handlers, so standard output is flushed by hand
          // first.
          std::fflush(stdout);
          ::_exit(128 + caughtSignal.load());
      }) {}

void addSpanOptions(CLI::App& cmd, Span& span) {
    cmd.add_option("--from", span.from, "start, seconds from the recording's start")->check(offsetCheck());
    cmd.add_option("--to", span.to, "end, seconds from the recording's start (included)")
        ->check(offsetCheck())
        ->each([&span](const std::string&) { span.toGiven = true; });
}

std::optional<int> checkSpan(const Span& span) {
    // With --to left at 1e300, any --from passes.
    if (span.from > span.to)
        return usageError("--from " + decimalText(span.from) + " is after --to " + decimalText(span.to));
    return std::nullopt;
}

std::unique_ptr<recording::Reader> openRecording(const std::string& file) {
    std::string error;
    auto reader = recording::Reader::open(file, error);
    if (!reader) {
        fail(error);
        return reader;
    }
    // Both conditions only warn; the reader is still returned and used.
    if (reader->unfinished())
        std::fprintf(stderr, "voltaris-cli: %s did not finish; read as far as it was saved (recover makes it whole)\n",
                     quotedPath(file).c_str());
    if (!reader->summariesDamaged().empty())
        std::fprintf(stderr, "voltaris-cli: %s: the summaries are damaged (%s); the figures come from the samples\n",
                     quotedPath(file).c_str(), reader->summariesDamaged().c_str());
    return reader;
}

std::optional<std::string> readStandardInput() {
    std::string text;
    char buffer[65536];
    for (;;) {
        // Reads descriptor 0 directly, 64 KiB at a time, until end of file.
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n == 0) return text;
        if (n < 0) {
            // A read cut short by a signal is retried, unless that signal asks the program to end,
            // in which case it fails.
            if (errno == EINTR && !interrupted()) continue;
            fail("cannot read standard input: " + errnoText(errno));
            return std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        // The limit is checked after each append, so up to one buffer beyond kMaxInputBytes is
        // held before the refusal.
        if (text.size() > kMaxInputBytes) {
            fail("cannot read standard input: it is longer than " + std::to_string(kMaxInputBytes) + " bytes");
            return std::nullopt;
        }
    }
}

Progress::Progress(std::string what)
    : what_(std::move(what)),
      enabled_(!globals().quiet && ::isatty(2) == 1),
      start_(std::chrono::steady_clock::now()),
      next_(start_ + 300ms) {}

Progress::~Progress() { finish(); }

void Progress::finish() {
    // A carriage return and erase-to-end-of-line remove a drawn line. Clearing enabled_ keeps draw
    // silent afterwards.
    if (drawn_) std::fprintf(stderr, "\r\033[K");
    drawn_ = false;
    enabled_ = false;
}

void Progress::draw(const std::string& text) {
    const auto now = std::chrono::steady_clock::now();
    if (!enabled_ || now < next_) return;
    // Draws after the first come at least 100 ms apart.
    next_ = now + 100ms;
    drawn_ = true;
    std::fprintf(stderr, "\r%s %s\033[K", what_.c_str(), text.c_str());
    std::fflush(stderr);
}

void Progress::update(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return;
    // done is clamped to total, so the figure never passes 100; 3 of 8 gives 0.375, shown as 37 %
    // after truncation.
    const double share = static_cast<double>(std::min(done, total)) / static_cast<double>(total);
    draw(std::to_string(static_cast<int>(share * 100)) + " %");
}

void Progress::tick() {
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start_;
    draw(std::to_string(static_cast<long long>(taken.count())) + " s");
}

Json jsonObject(const char* command) {
    Json out;
    out["schema"] = kJsonSchema;
    out["command"] = command;
    return out;
}

void printJson(const Json& object) {
    // Invalid UTF-8 in a recording's texts becomes U+FFFD rather than an exception.
    const std::string text = object.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

void addJsonFlag(CLI::App& cmd, bool& json, const char* what) {
    cmd.add_flag("--json", json, std::string("print ") + what + " (schema: docs/cli-json.md)");
}

}  // namespace voltaris::cli
