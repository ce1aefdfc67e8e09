// qvkit-sim: a simulated kit behind a pseudo-terminal, for the serial backend
// and for end-to-end tests. The first line on stdout is the terminal's path.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Version.h"
#include "sim/BridgeChip.h"
#include "sim/SimKit.h"

namespace {

using voltaris::sim::SimKit;

// Throws with the message followed by the text of the current errno, so it must be called right
// after the failing call; every setup error then reaches main's catch and exit code 1.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Owns one descriptor and closes it on destruction unless it is negative, so a failed open leaves
// nothing to close.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    // Moving leaves -1 behind so only the new owner closes; this is what lets openPty hand its
    // descriptors over inside Pty.
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Master side for us; the slave stays open here too, so the master never sees
// a hang-up while no client is attached.
struct Pty {
    Fd master;
    Fd slave;
    std::string path;
};

Pty openPty() {
    // O_NOCTTY keeps the new terminal from becoming this process's controlling terminal.
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY));
    if (master.get() < 0) fail("posix_openpt");
    // A client that stops reading must not stall us.
    if (::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK) != 0) fail("fcntl");
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) fail("grantpt/unlockpt");
    std::array<char, 128> name{};
    if (::ptsname_r(master.get(), name.data(), name.size()) != 0) fail("ptsname_r");
    Fd slave(::open(name.data(), O_RDWR | O_NOCTTY));
    if (slave.get() < 0) fail(std::string("open ") + name.data());
    // Raw mode turns off echo, line editing and byte translation, so frames cross the terminal
    // unchanged both ways; it is set on the slave before any client opens the path.
    termios tio{};
    if (::tcgetattr(slave.get(), &tio) != 0) fail("tcgetattr");
    ::cfmakeraw(&tio);
    if (::tcsetattr(slave.get(), TCSANOW, &tio) != 0) fail("tcsetattr");
    return Pty{std::move(master), std::move(slave), name.data()};
}

// A symlink to the terminal that disappears with us.
class Link {
public:
    // An empty path makes the constructor and destructor do nothing; an existing symlink at the
    // path is replaced, but any other file there makes symlink fail and the constructor throw.
    Link(const std::string& link, const std::string& target) : link_(link) {
        if (link_.empty()) return;
        struct stat st {};
        if (::lstat(link_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(link_.c_str());  // left by a crash
        if (::symlink(target.c_str(), link_.c_str()) != 0) fail("symlink " + link_);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link() {
        if (!link_.empty()) ::unlink(link_.c_str());
    }

private:
    std::string link_;
};

// Re-encodes a received request as a whole frame and writes it as two-digit uppercase hex with
// single spaces, so bytes 10 and 255 give "0A FF"; the four-char buffer fits a space, two digits
// and the terminator.
std::string hexLine(const voltaris::sim::ReceivedFrame& f) {
    std::array<std::uint8_t, voltaris::kMaxFrameBytes> bytes;
    const std::size_t n = voltaris::encodeFrame(voltaris::makeFrame(f.id, f.payload), bytes);
    std::string line;
    std::array<char, 4> hex{};
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(hex.data(), hex.size(), i ? " %02X" : "%02X", bytes[i]);
        line += hex.data();
    }
    return line;
}

// SIGINT and SIGTERM arrive as a readable descriptor, so poll() sees them.
int signalFd() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Blocking both signals makes them queue for the signalfd instead of taking their default
    // action; main calls this first, so a signal during setup stays pending until serve polls.
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) fail("sigprocmask");
    const int fd = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (fd < 0) fail("signalfd");
    return fd;
}

// The bridge chip's view of the host: the kernel keeps a tty buffer in front
// of the program, and the chip can hand over only what still fits there.
struct BridgeEmulation {
    voltaris::sim::BridgeChip chip;
    std::size_t ttyBuffer = 4096;
};

// FIONREAD on the slave counts bytes written to the master that the client has not read yet. With
// 4096 and 1000 unread the room is 3096; once unread reaches the size it is 0, not a wrapped
// value.
std::size_t hostRoom(const Pty& pty, std::size_t ttyBuffer) {
    int unread = 0;
    if (::ioctl(pty.slave.get(), FIONREAD, &unread) != 0) fail("FIONREAD");
    return ttyBuffer > static_cast<std::size_t>(unread) ? ttyBuffer - static_cast<std::size_t>(unread) : 0;
}

void serve(SimKit& kit, const Pty& pty, int signals, std::ofstream* trace, BridgeEmulation* bridge) {
    constexpr int kBusyPollMs = 2;  // a 500 frames/s stream comes out in 2 ms steps
    constexpr int kIdlePollMs = 100;
    // out holds the bytes due to the client and sent counts those written; new bytes are taken
    // only once all of out has gone, so partial writes keep their order.
    std::vector<std::uint8_t> out;
    std::size_t sent = 0;
    std::array<std::uint8_t, 4096> in{};
    std::vector<std::uint8_t> produced(64 * 1024);
    for (;;) {
        if (sent == out.size()) {
            sent = 0;
            if (bridge) {
                // With the bridge, the kit's output passes through the chip, which moves into the
                // emptied out only what the host's free buffer allows at the kit's current time.
                out.clear();
                const std::size_t n = kit.take(produced.data(), produced.size());
                bridge->chip.transfer({produced.data(), n}, kit.now(), hostRoom(pty, bridge->ttyBuffer), out);
            } else {
                out.resize(64 * 1024);
                out.resize(kit.take(out.data(), out.size()));
            }
        }
        // POLLOUT is asked for only while bytes wait; otherwise the writable master would wake
        // poll at once on every round.
        const bool backlog = sent < out.size();
        std::array<pollfd, 2> fds{
            {{pty.master.get(), static_cast<short>(POLLIN | (backlog ? POLLOUT : 0)), 0}, {signals, POLLIN, 0}}};
        // Every 2 ms while bytes wait or the kit is not idle, every 100 ms otherwise.
        int timeout = backlog || !kit.idle() ? kBusyPollMs : kIdlePollMs;
        // The chip's latency timer needs a finer look.
        if (bridge && (bridge->chip.buffered() > 0 || !kit.idle())) timeout = 1;
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        // A pending SIGINT or SIGTERM ends serve normally, so main still prints its totals and the
        // destructors remove the link and close the terminal.
        if (fds[1].revents & POLLIN) return;
        // Only error and invalid-descriptor events end the run; a client closing its end is not
        // one of them, since the slave stays open here.
        if (fds[0].revents & (POLLERR | POLLNVAL)) throw std::runtime_error("pseudo-terminal failed");
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(pty.master.get(), in.data(), in.size());
            if (n > 0) {
                kit.receive(in.data(), static_cast<std::size_t>(n));
                if (trace) {
                    // Each received frame becomes one hex line, flushed by endl so the trace file
                    // is current while the simulator runs.
                    for (const auto& f : kit.takeReceived()) *trace << hexLine(f) << std::endl;
                }
            }
        }
        if (backlog) {
            // A short write advances sent by what the kernel took; EAGAIN, from a client that is
            // not reading, and EINTR leave sent for a retry on the next round.
            const ssize_t n = ::write(pty.master.get(), out.data() + sent, out.size() - sent);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                fail("write");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Simulated QVKIT6200/QVKIT6202 on a pseudo-terminal"};
    app.set_version_flag("--version", std::string("qvkit-sim ") + voltaris::kVersion, "Print the version and exit");
    int model = 6200;
    int firmware = voltaris::sim::kDefaultFirmwareVersion;
    std::string linkPath;
    std::string tracePath;
    bool mute = false;
    double speed = 1.0;
    app.add_option("--kit", model, "Kit model")->check(CLI::IsMember({6200, 6202}));
    app.add_option("--fw", firmware, "Firmware version in hundredths (105 = 1.05)")->check(CLI::Range(0, 255));
    app.add_option("--link", linkPath, "Also make this symlink to the terminal");
    app.add_option("--trace", tracePath, "Append every request frame received, one hex line each");
    app.add_flag("--mute", mute, "Receive but never answer");
    app.add_option("--speed", speed, "Clock speed, 1 = real time")->check(CLI::PositiveNumber);
    unsigned corruptEvery = 0;
    app.add_option("--corrupt-every", corruptEvery, "Flip one bit in every N-th frame sent, for the host's checks");
    double noise = 0;
    std::uint32_t seed = 1;
    app.add_option("--noise", noise,
                   "A noisy line: the share of ADC frames damaged (a bit flipped, a byte lost or doubled), "
                   "and the chance of stray bytes before a frame and of a one-byte read")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--seed", seed, "Seed of the noise, to repeat a run byte for byte")->capture_default_str();
    bool emulateBridge = false;
    int latencyMs = voltaris::sim::BridgeChip::kDefaultLatencyMs;
    std::size_t ttyBuffer = 4096;
    app.add_flag("--bridge", emulateBridge,
                 "Emulate the bridge chip: packets, latency timer, a small FIFO that overruns when the host "
                 "does not read in time");
    app.add_option("--latency", latencyMs,
                   "With --bridge: the latency timer in ms, as the host sets it through the kernel driver "
                   "(a pseudo-terminal cannot carry that setting)")
        ->check(CLI::Range(1, 255))
        ->capture_default_str();
    app.add_option("--tty-buffer", ttyBuffer, "With --bridge: bytes the kernel buffers in front of the host")
        ->check(CLI::Range(std::size_t{256}, std::size_t{1} << 24))
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    try {
        const Fd signals(signalFd());
        SimKit kit(*voltaris::sim::kitTypeFromModel(model), voltaris::sim::SimClock(speed));
        kit.setFirmwareVersion(static_cast<std::uint8_t>(firmware));
        kit.setMute(mute);
        kit.setCorruptEvery(corruptEvery);
        kit.setNoise({.damagedFrames = noise, .strayBytes = noise, .oneByteReads = noise, .seed = seed});

        std::ofstream trace;
        if (!tracePath.empty()) {
            trace.open(tracePath, std::ios::app);
            if (!trace) throw std::runtime_error("cannot open " + tracePath);
        }
        const Pty pty = openPty();
        // Declared after pty, link is destroyed before it, so the symlink goes while its target
        // still exists.
        const Link link(linkPath, pty.path);
        // endl flushes, so a parent reading stdout gets the path before serve starts its loop.
        std::cout << pty.path << std::endl;
        // The firmware prints as major.minor with two minor digits: 105 gives 1.05 and 7 gives
        // 0.07.
        std::cerr << "qvkit-sim: " << voltaris::sim::kitName(kit.kit()) << " firmware " << firmware / 100 << '.'
                  << (firmware % 100 < 10 ? "0" : "") << firmware % 100 << " on " << pty.path << '\n';
        // bridge is always built but handed to serve only with --bridge; its buffer size comes
        // from --tty-buffer, limited to 256 bytes through 16 MiB.
        BridgeEmulation bridge;
        bridge.chip.setLatencyMs(latencyMs);
        bridge.ttyBuffer = ttyBuffer;
        serve(kit, pty, signals.get(), tracePath.empty() ? nullptr : &trace, emulateBridge ? &bridge : nullptr);
        if (emulateBridge)
            std::cerr << "qvkit-sim: bridge FIFO overruns: " << bridge.chip.overrunBytes() << " bytes lost\n";
        if (noise > 0 || corruptEvery > 0) {
            const auto t = kit.tally();
            std::cerr << "qvkit-sim: " << t.framesSent << " frames sent, " << t.framesDamaged << " damaged, "
                      << t.strayBytes << " stray bytes\n";
        }
    } catch (const std::exception& e) {
        std::cerr << "qvkit-sim: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
