#include "link/usb_bridge/SerialBridge.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>

namespace voltaris {
namespace {

namespace fs = std::filesystem;

// D2XX flow-control and parity codes, as the callers pass them.
constexpr std::uint16_t kFlowNone = 0x0000;
constexpr std::uint16_t kFlowRtsCts = 0x0100;
constexpr std::uint16_t kFlowXonXoff = 0x0400;

std::string errnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string openFailureText(const std::string& path, int error) {
    const std::string head = "cannot open " + path + ": ";
    if (error == EACCES || error == EPERM) {
        return head +
               "Permission denied. Add your user to the dialout group "
               "(sudo usermod -aG dialout $USER, then log in again) or install "
               "packaging/99-qvkit.rules.";
    }
    if (error == EBUSY || error == EWOULDBLOCK) {
        return head + "it is in use by another program; close that program and the kit will connect.";
    }
    return head + errnoText(error) + ".";
}

struct SpeedEntry {
    std::uint32_t baud;
    speed_t speed;
};
constexpr SpeedEntry kSpeeds[] = {
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
    {230400, B230400},   {460800, B460800},   {500000, B500000},   {921600, B921600},   {1000000, B1000000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {4000000, B4000000},
};

bool speedFor(std::uint32_t baud, speed_t& speed) {
    const auto* it =
        std::find_if(std::begin(kSpeeds), std::end(kSpeeds), [baud](const SpeedEntry& e) { return e.baud == baud; });
    if (it == std::end(kSpeeds)) {
        return false;
    }
    speed = it->speed;
    return true;
}

std::string readTrimmed(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

bool isGoneErrno(int error) {
    return error == EIO || error == ENODEV || error == ENXIO || error == EPIPE || error == EBADF;
}

}  // namespace

SerialBridge::SerialBridge(std::string path, fs::path sysfsRoot, fs::path devRoot)
    : fixedPath_(std::move(path)), sysfsRoot_(std::move(sysfsRoot)), devRoot_(std::move(devRoot)) {}

SerialBridge::~SerialBridge() { close(); }

std::vector<std::string> SerialBridge::findTtysByProduct(const fs::path& sysfsRoot, std::string_view product) {
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path root = fs::canonical(sysfsRoot, ec);
    if (ec) {
        return names;
    }
    const std::string rootText = root.string();
    for (const auto& entry : fs::directory_iterator(root / "class" / "tty", ec)) {
        std::error_code entryEc;
        fs::path dir = fs::canonical(entry.path() / "device", entryEc);
        if (entryEc) {
            continue;  // virtual consoles and ptys have no device behind them
        }
        // Climb from the tty's port past the interface to the USB device (the
        // first directory with idVendor). A device without a product string
        // must not borrow its hub's, so stop there either way; never leave
        // the sysfs tree.
        while (dir.string().size() > rootText.size() && dir.string().starts_with(rootText)) {
            if (fs::is_regular_file(dir / "idVendor", entryEc)) {
                if (readTrimmed(dir / "product") == product) {
                    names.push_back(entry.path().filename().string());
                }
                break;
            }
            dir = dir.parent_path();
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

SerialBridge::Attempt SerialBridge::openTty(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENODEV || error == ENXIO || error == ENOTDIR) {
            return {FT_DEVICE_NOT_FOUND, -1, {}};
        }
        return {FT_DEVICE_NOT_OPENED, -1, openFailureText(path, error)};
    }
    auto fail = [fd](std::string reason) {
        ::close(fd);
        return Attempt{FT_DEVICE_NOT_OPENED, -1, std::move(reason)};
    };
    if (!::isatty(fd)) {
        return fail("cannot use " + path + ": it is not a serial port; give a tty such as serial:/dev/ttyUSB0.");
    }
    // TIOCEXCL stops other non-root openers; flock also stops root and
    // programs that lock the same way.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return fail(openFailureText(path, errno));
    }
    ::ioctl(fd, TIOCEXCL);

    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return fail("cannot configure " + path + ": " + errnoText(errno) + ".");
    }
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB | CSIZE);
    tio.c_cflag |= CS8;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        const int error = errno;
        ::ioctl(fd, TIOCNXCL);
        return fail("cannot configure " + path + ": " + errnoText(error) + ".");
    }
    return {FT_OK, fd, {}};
}

FtStatus SerialBridge::openEx(const std::string& description) {
    std::unique_lock lock(lifeMutex_);
    if (fd_ >= 0) {
        return FT_OK;
    }
    std::vector<std::pair<std::string, std::string>> candidates;  // path, tty name
    if (!fixedPath_.empty()) {
        std::error_code ec;
        const fs::path resolved = fs::canonical(fixedPath_, ec);
        candidates.emplace_back(fixedPath_, ec ? std::string{} : resolved.filename().string());
    } else {
        for (auto& name : findTtysByProduct(sysfsRoot_, description)) {
            candidates.emplace_back((devRoot_ / name).string(), name);
        }
    }

    FtStatus result = FT_DEVICE_NOT_FOUND;
    std::string reason;
    for (const auto& [path, name] : candidates) {
        Attempt attempt = openTty(path);
        if (attempt.status == FT_OK) {
            fd_ = attempt.fd;
            openPath_ = path;
            ttyName_ = name;
            gone_ = false;
            lock.unlock();
            setLastError({});
            return FT_OK;
        }
        if (attempt.status == FT_DEVICE_NOT_OPENED && reason.empty()) {
            result = FT_DEVICE_NOT_OPENED;
            reason = std::move(attempt.reason);
        }
    }
    lock.unlock();
    setLastError(std::move(reason));
    return result;
}

FtStatus SerialBridge::close() {
    std::unique_lock lock(lifeMutex_);
    if (fd_ < 0) {
        return FT_INVALID_HANDLE;
    }
    // The exclusive flag outlives our descriptor on a pty whose master stays
    // open; clear it or the next open is refused with EBUSY.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
    openPath_.clear();
    ttyName_.clear();
    gone_ = false;
    return FT_OK;
}

bool SerialBridge::isOpen() const {
    std::shared_lock lock(lifeMutex_);
    return fd_ >= 0;
}

FtStatus SerialBridge::markGone() {
    gone_ = true;
    return FT_IO_ERROR;
}

FtStatus SerialBridge::getDeviceInfo() {
    std::shared_lock lock(lifeMutex_);
    if (fd_ < 0) {
        return FT_INVALID_HANDLE;
    }
    if (gone_) {
        return FT_IO_ERROR;
    }
    // A hung-up tty (USB unplugged, pty master closed) reports POLLHUP even
    // with no events asked for.
    pollfd pfd{fd_, 0, 0};
    if (::poll(&pfd, 1, 0) < 0 && errno != EINTR) {
        return markGone();
    }
    if ((pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return markGone();
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_nlink == 0) {
        return markGone();  // the device node was removed
    }
    return FT_OK;
}

template <typename Change>
FtStatus SerialBridge::changeTermios(Change&& change) {
    std::shared_lock lock(lifeMutex_);
    if (fd_ < 0) {
        return FT_INVALID_HANDLE;
    }
    std::lock_guard settings(termiosMutex_);
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) {
        return FT_IO_ERROR;
    }
    if (!change(tio)) {
        return FT_OTHER_ERROR;
    }
    return ::tcsetattr(fd_, TCSANOW, &tio) == 0 ? FT_OK : FT_IO_ERROR;
}

FtStatus SerialBridge::setBaudRate(std::uint32_t baud) {
    return changeTermios([baud](termios& tio) {
        speed_t speed{};
        if (!speedFor(baud, speed)) {
            return false;
        }
        return ::cfsetispeed(&tio, speed) == 0 && ::cfsetospeed(&tio, speed) == 0;
    });
}

FtStatus SerialBridge::setLatencyTimer(std::uint8_t ms) {
    std::shared_lock lock(lifeMutex_);
    if (fd_ < 0) {
        return FT_INVALID_HANDLE;
    }
    // ftdi_sio exposes the chip's latency timer in sysfs; it is usually
    // writable only through the udev rule, so failing here changes nothing.
    if (!ttyName_.empty()) {
        const fs::path file = sysfsRoot_ / "class" / "tty" / ttyName_ / "device" / "latency_timer";
        std::error_code ec;
        if (fs::exists(file, ec)) {
            std::ofstream out(file);
            out << static_cast<unsigned>(ms) << '\n';
        }
    }
    return FT_OK;
}

FtStatus SerialBridge::setFlowControl(std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) {
    return changeTermios([=](termios& tio) {
        tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        switch (flow) {
            case kFlowNone:
                return true;
            case kFlowRtsCts:
                tio.c_cflag |= CRTSCTS;
                return true;
            case kFlowXonXoff:
                tio.c_iflag |= IXON | IXOFF;
                tio.c_cc[VSTART] = static_cast<cc_t>(xon);
                tio.c_cc[VSTOP] = static_cast<cc_t>(xoff);
                return true;
            default:
                return false;  // DTR/DSR has no termios equivalent
        }
    });
}

FtStatus SerialBridge::setUsbParameters(std::uint32_t, std::uint32_t) {
    std::shared_lock lock(lifeMutex_);
    return fd_ < 0 ? FT_INVALID_HANDLE : FT_OK;  // the kernel sizes its own transfers
}

FtStatus SerialBridge::setDataCharacteristics(std::uint8_t bits, std::uint8_t stop, std::uint8_t parity) {
    return changeTermios([=](termios& tio) {
        tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
        switch (bits) {
            case 7:
                tio.c_cflag |= CS7;
                break;
            case 8:
                tio.c_cflag |= CS8;
                break;
            default:
                return false;
        }
        switch (stop) {
            case 0:
                break;
            case 2:
                tio.c_cflag |= CSTOPB;
                break;
            default:
                return false;
        }
        switch (parity) {
            case 0:
                break;
            case 1:
                tio.c_cflag |= PARENB | PARODD;
                break;
            case 2:
                tio.c_cflag |= PARENB;
                break;
            case 3:
                tio.c_cflag |= PARENB | CMSPAR | PARODD;
                break;
            case 4:
                tio.c_cflag |= PARENB | CMSPAR;
                break;
            default:
                return false;
        }
        return true;
    });
}

FtStatus SerialBridge::setTimeouts(std::uint32_t, std::uint32_t writeMs) {
    std::shared_lock lock(lifeMutex_);
    if (fd_ < 0) {
        return FT_INVALID_HANDLE;
    }
    writeTimeoutMs_ = writeMs;  // reads never block, so only the write side waits
    return FT_OK;
}

FtStatus SerialBridge::purge(std::uint32_t mask) {
    std::shared_lock lock(lifeMutex_);
    if (fd_ < 0) {
        return FT_INVALID_HANDLE;
    }
    const bool rx = (mask & FT_PURGE_RX) != 0;
    const bool tx = (mask & FT_PURGE_TX) != 0;
    if (!rx && !tx) {
        return FT_OK;
    }
    const int queue = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
    return ::tcflush(fd_, queue) == 0 ? FT_OK : FT_IO_ERROR;
}

FtStatus SerialBridge::getQueueStatus(std::uint32_t& queued) {
    queued = 0;
    std::shared_lock lock(lifeMutex_);
    if (fd_ < 0) {
        return FT_INVALID_HANDLE;
    }
    if (gone_) {
        return FT_IO_ERROR;
    }
    int available = 0;
    if (::ioctl(fd_, FIONREAD, &available) != 0) {
        return isGoneErrno(errno) ? markGone() : FT_IO_ERROR;
    }
    queued = static_cast<std::uint32_t>(std::max(available, 0));
    return FT_OK;
}

FtStatus SerialBridge::read(std::uint8_t* buffer, std::uint32_t wanted, std::uint32_t& got) {
    got = 0;
    std::shared_lock lock(lifeMutex_);
    if (fd_ < 0) {
        return FT_INVALID_HANDLE;
    }
    if (gone_) {
        return FT_IO_ERROR;
    }
    if (wanted == 0) {
        return FT_OK;
    }
    const ssize_t n = ::read(fd_, buffer, wanted);
    if (n > 0) {
        got = static_cast<std::uint32_t>(n);
        return FT_OK;
    }
    if (n == 0) {
        // With VMIN and VTIME at 0 an empty tty reads as 0 bytes, and so does
        // a hung-up one: only poll tells them apart.
        pollfd pfd{fd_, 0, 0};
        const bool hungUp = ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        return hungUp ? markGone() : FT_OK;
    }
    const int error = errno;
    if (error == EAGAIN || error == EINTR) {
        return FT_OK;
    }
    return isGoneErrno(error) ? markGone() : FT_IO_ERROR;
}

FtStatus SerialBridge::write(const std::uint8_t* data, std::uint32_t count, std::uint32_t& written) {
    written = 0;
    std::shared_lock lock(lifeMutex_);
    if (fd_ < 0) {
        return FT_INVALID_HANDLE;
    }
    if (gone_) {
        return FT_IO_ERROR;
    }
    std::lock_guard serial(writeMutex_);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(writeTimeoutMs_.load());
    while (written < count) {
        const ssize_t n = ::write(fd_, data + written, count - written);
        if (n > 0) {
            written += static_cast<std::uint32_t>(n);
            continue;
        }
        const int error = n < 0 ? errno : EAGAIN;
        if (error == EINTR) {
            continue;
        }
        if (error != EAGAIN) {
            return isGoneErrno(error) ? markGone() : FT_IO_ERROR;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return FT_IO_ERROR;  // the other side stopped taking bytes
        }
        pollfd pfd{fd_, POLLOUT, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return markGone();
        }
    }
    return FT_OK;
}

void SerialBridge::setLastError(std::string text) {
    std::lock_guard lock(errorMutex_);
    lastError_ = std::move(text);
}

std::string SerialBridge::lastErrorText() const {
    std::lock_guard lock(errorMutex_);
    return lastError_;
}

std::string SerialBridge::describe() const {
    std::shared_lock lock(lifeMutex_);
    if (fd_ >= 0) {
        return "serial " + openPath_;
    }
    return fixedPath_.empty() ? std::string("serial (by USB product string)") : "serial " + fixedPath_;
}

}  // namespace voltaris
