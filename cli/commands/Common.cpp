#include "cli/commands/Common.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/FileSafety.h"
#include "cli/commands/Command.h"

namespace voltaris::cli {

using namespace std::chrono_literals;

std::atomic<int> caughtSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

namespace {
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
            if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v) || v < 0)
                return quotedText(text) + " is not a number of seconds from 0 up";
            return {};
        },
        "SECONDS");
}

constexpr double kMaxSeconds = 365.0 * 24 * 3600;
CLI::Validator secondsCheck() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            double v = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v) || v <= 0 ||
                v > kMaxSeconds)
                return quotedText(text) + " is not a number of seconds above 0 and up to a year";
            return {};
        },
        "SECONDS");
}

const CLI::Validator& notEmpty() {
    static const CLI::Validator check(
        [](std::string& text) -> std::string { return text.empty() ? "must not be empty" : std::string(); }, "");
    return check;
}

bool inputReadable(const std::string& file) {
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
    if (reader->unfinished())
        std::fprintf(stderr, "voltaris-cli: %s did not finish; read as far as it was saved (recover makes it whole)\n",
                     quotedPath(file).c_str());
    if (!reader->summariesDamaged().empty())
        std::fprintf(stderr, "voltaris-cli: %s: the summaries are damaged (%s); the figures come from the samples\n",
                     quotedPath(file).c_str(), reader->summariesDamaged().c_str());
    return reader;
}

}  // namespace voltaris::cli
