#pragma once
// A pseudo-terminal standing in for the kit: the bridge opens the slave path,
// the test plays the board on the master.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace voltaris::test {

class PtyPair {
public:
    PtyPair() {
        int slave = -1;
        char name[256] = {};
        if (::openpty(&master_, &slave, name, nullptr, nullptr) == 0) {
            ::close(slave);  // only the bridge holds the slave side
            ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
            slavePath_ = name;
        }
    }
    ~PtyPair() { closeMaster(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return !slavePath_.empty(); }
    const std::string& slavePath() const { return slavePath_; }
    int master() const { return master_; }

    void closeMaster() {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }

    void send(const std::vector<std::uint8_t>& bytes) const {
        [[maybe_unused]] const auto n = ::write(master_, bytes.data(), bytes.size());
    }

    // Writes all of `bytes` as the slave side takes them; returns how many
    // went in before `timeout`.
    std::size_t sendAll(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds timeout) const {
        std::size_t sent = 0;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (sent < bytes.size() && std::chrono::steady_clock::now() < deadline) {
            const auto n = ::write(master_, bytes.data() + sent, bytes.size() - sent);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else {
                pollfd pfd{master_, POLLOUT, 0};
                ::poll(&pfd, 1, 10);
            }
        }
        return sent;
    }

    // Whatever reaches the master within `timeout`, stopping once `count` arrived.
    std::vector<std::uint8_t> receive(std::size_t count, std::chrono::milliseconds timeout) const {
        std::vector<std::uint8_t> out;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd pfd{master_, POLLIN, 0};
            if (::poll(&pfd, 1, 10) > 0 && (pfd.revents & POLLIN) != 0) {
                std::uint8_t buf[4096];
                const auto n = ::read(master_, buf, sizeof buf);
                if (n > 0) {
                    out.insert(out.end(), buf, buf + n);
                }
            }
        }
        return out;
    }

private:
    int master_ = -1;
    std::string slavePath_;
};

}  // namespace voltaris::test
