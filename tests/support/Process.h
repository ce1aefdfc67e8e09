#pragma once
// Starts a program of ours as a child process, for tests of whole executables.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace voltaris::test {

class Process {
public:
    enum class Stdout { Read, Closed };
    // stdout and stderr of the child go to pipes that the test reads; with
    // Stdout::Closed nobody reads stdout, so every write to it fails (EPIPE).
    explicit Process(std::vector<std::string> argv, Stdout output = Stdout::Read) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        if (output == Stdout::Closed) {
            ::close(out[0]);
            out[0] = -1;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Process() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int sig) const { ::kill(pid_, sig); }

    // One line of standard output (without the newline).
    std::string readLine() {
        std::string line;
        char c;
        if (out_ < 0) return line;
        while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    // Reads standard error as it comes until `text` has appeared `times` times
    // in all; false when `limit` passes or the child closes it first.
    bool waitForErr(const std::string& text, int times = 1,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int seen = 0;
            for (auto at = stderr_.find(text); at != std::string::npos; at = stderr_.find(text, at + 1)) ++seen;
            if (seen >= times) return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{err_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100))) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(err_, buf, sizeof buf);
            if (n <= 0) return false;
            stderr_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Exit code, or nothing when it did not end in time (it is then killed).
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        for (;;) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) break;
            if (std::chrono::steady_clock::now() > end) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        exited_ = true;
        stdout_ = drain(out_);
        stderr_ += drain(err_);
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + WTERMSIG(status);
    }
    const std::string& out() const { return stdout_; }
    const std::string& err() const { return stderr_; }

private:
    static std::string drain(int fd) {
        std::string s;
        if (fd < 0) return s;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
        return s;
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    bool exited_ = false;
    std::string stdout_, stderr_;
};

}  // namespace voltaris::test
