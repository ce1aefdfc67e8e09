// Runs the real qvkit-sim binary and talks to it through its pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/sim/SimTestSupport.h"

// posix_spawn below passes the parent's environment to the child through this global.
extern char** environ;

namespace voltaris::sim::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// qvkit-sim as a child process; its first stdout line is the terminal path.
class SimProcess {
public:
    // Puts the binary path in front of the arguments as argv[0]; argv points into args, which
    // lives until the constructor returns, after the spawn has copied it.
    explicit SimProcess(std::vector<std::string> args) {
        args.insert(args.begin(), QVKIT_SIM_PATH);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        // If the pipe cannot be made, both descriptors stay -1 and started() is false.
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child writes its stdout into the pipe and closes its copy of the read end.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        stdout_ = out[0];
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    // A still-running child is terminated and reaped before the pipe is closed.
    ~SimProcess() {
        if (pid_ > 0) stop();
        if (stdout_ >= 0) ::close(stdout_);
    }

    // Reads one byte at a time so that nothing after the newline is consumed, giving up when no
    // byte arrives within 5 s; on timeout or end of file it returns what it has, possibly empty.
    std::string firstLine() {
        std::string line;
        char c = 0;
        pollfd p{stdout_, POLLIN, 0};
        while (::poll(&p, 1, 5000) > 0 && ::read(stdout_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    // Exit status after SIGTERM; -1 if it died otherwise.
    int stop() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int stdout_ = -1;
};

// Collects bytes until at least wanted have arrived or the time limit passes. A 256-byte read can
// overshoot wanted, and a timeout returns fewer. The 50 ms poll lets the deadline be checked while
// the fd is quiet.
Bytes readFor(int fd, std::size_t wanted, std::chrono::milliseconds limit) {
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::uint8_t buf[256];
    while (got.size() < wanted && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) got.insert(got.end(), buf, buf + n);
    }
    return got;
}

TEST(QvkitSimTest, AnswersOverThePtyAndTracesRequests) {
    // The pid in the directory name keeps concurrent test runs from sharing files.
    const fs::path dir = fs::temp_directory_path() / ("qvkit-sim-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path trace = dir / "trace.txt";
    const fs::path link = dir / "ttyQV";

    // Kit 6202 with firmware 98, so the features answer must carry the 6202 kit byte and 98.
    SimProcess sim({"--kit", "6202", "--fw", "98", "--trace", trace.string(), "--link", link.string()});
    ASSERT_TRUE(sim.started());
    const std::string path = sim.firstLine();
    ASSERT_FALSE(path.empty());
    // The --link symlink must point at the terminal path printed on the first stdout line.
    EXPECT_EQ(fs::read_symlink(link), path);

    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    // These are the same twelve bytes SimBridgeTest sends and the kit logs as a features request
    // with payload C8 00.
    const Bytes request{0x22, 0x44, 0x66, 0x88, 0x01, 0x02, 0x00, 0x56, 0xC8, 0x00, 0x9D, 0xAA};
    ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));

    HostSide host;
    // A features answer is 22 bytes on the wire, and 3 s of wall time allows for process start-up.
    const auto frames = host.feed(readFor(fd, 22, 3s));
    ::close(fd);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].id, COMMAND_GET_FEATURES);
    // Payload byte 0 is the kit byte, 0x65 for a 6202, and byte 2 is the firmware version passed
    // with --fw.
    EXPECT_EQ(frames[0].payload[0], 0x65);
    EXPECT_EQ(frames[0].payload[2], 98);

    // A clean exit on SIGTERM is status 0; stopping before reading the trace ensures it has been
    // written out.
    EXPECT_EQ(sim.stop(), 0);
    std::ifstream lines(trace);
    std::string line;
    std::getline(lines, line);
    // The trace records each request as upper-case hex bytes separated by spaces, one request per
    // line.
    EXPECT_EQ(line, "22 44 66 88 01 02 00 56 C8 00 9D AA");
    EXPECT_FALSE(fs::is_symlink(link)) << "link removed at exit";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace voltaris::sim::test
