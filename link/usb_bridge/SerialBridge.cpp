/*
 * Drives a kit through a kernel tty (ftdi_sio's ttyUSBn, or a pty in tests) behind the same
 * FtStatus calls the FTDI backends answer. openEx takes either the fixed path or the ttys that a
 * sysfs scan finds by product string and serial number, opens and locks the first that works, sets
 * it raw 8N1, and starts a reader thread that polls the tty and an eventfd and pushes bytes into
 * queue_, from which read and getQueueStatus take them. lifeMutex_ is held exclusively by openEx
 * and close and shared by the other calls; openCloseMutex_ serialises open against close. A lost
 * device is latched in gone_ by markGone and reported as FT_IO_ERROR until close.
 */
#include "link/usb_bridge/SerialBridge.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <limits>
#include <system_error>

#include "link/usb_bridge/FtdiApi.h"
#include "link/usb_bridge/KitDiscovery.h"
#include "link/usb_bridge/ReaderScheduling.h"

namespace voltaris {
namespace {

namespace fs = std::filesystem;

// D2XX flow-control and parity codes, as the callers pass them.
constexpr std::uint16_t kFlowNone = 0x0000;
constexpr std::uint16_t kFlowRtsCts = 0x0100;
constexpr std::uint16_t kFlowXonXoff = 0x0400;

// Text for an errno value in the generic category, the same wording strerror gives.
std::string errnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Every reason but a refused permission, which needs the node's details.
std::string openFailureText(const std::string& path, int error) {
    const std::string head = "cannot open " + path + ": ";
    // EBUSY is what another program's TIOCEXCL gives a non-root opener; EWOULDBLOCK is flock's
    // LOCK_NB answer while someone else holds the lock.
    if (error == EBUSY || error == EWOULDBLOCK) {
        return head + "it is in use by another program; close that program and the kit will connect.";
    }
    return head + errnoText(error) + ".";
}

// ftdi_sio's latency timer when nobody has changed it.
constexpr int kKernelLatencyMs = 16;

// An ls-style mode string; for example, a character device with mode 0660 gives "crw-rw----".
std::string modeText(mode_t mode) {
    std::string text(1, S_ISCHR(mode)    ? 'c'
                        : S_ISBLK(mode)  ? 'b'
                        : S_ISDIR(mode)  ? 'd'
                        : S_ISLNK(mode)  ? 'l'
                        : S_ISFIFO(mode) ? 'p'
                        : S_ISSOCK(mode) ? 's'
                                         : '-');
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit) {
        // 0400 shifted right walks from owner-read down to others-execute, one bit per letter.
        text += (mode & (0400u >> bit)) != 0 ? letters[bit] : '-';
    }
    return text;
}

// The getpwuid_r/getgrgid_r dance: retry with a larger buffer on ERANGE.
template <typename Entry, typename Lookup>
bool lookUp(Lookup&& lookup, Entry& entry, std::vector<char>& buffer) {
    // Starts at 4 KiB and doubles on ERANGE up to 1 MiB; an ERANGE at that size ends the loop as a
    // failed lookup.
    buffer.resize(4096);
    for (;;) {
        Entry* found = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // Both "no such entry" (error 0 with a null result) and any other error return false.
        return error == 0 && found != nullptr;
    }
}

// Falls back to the numeric uid, so the message always has an owner.
std::string userName(uid_t uid) {
    passwd entry{};
    std::vector<char> buffer;
    const bool found = lookUp(
        [uid](passwd* e, char* b, std::size_t n, passwd** r) { return ::getpwuid_r(uid, e, b, n, r); }, entry, buffer);
    return found ? std::string(entry.pw_name) : std::to_string(uid);
}

// What the group database says, which may differ from the groups this process actually holds.
struct GroupInfo {
    std::string name;  // the number when the group has no name
    bool named = false;
    bool userListed = false;  // the group database lists our user in it
};

GroupInfo groupInfo(gid_t gid) {
    GroupInfo info{std::to_string(gid)};
    group entry{};
    std::vector<char> buffer;
    if (!lookUp([gid](group* e, char* b, std::size_t n, group** r) { return ::getgrgid_r(gid, e, b, n, r); }, entry,
                buffer)) {
        return info;
    }
    info.name = entry.gr_name;
    info.named = true;
    passwd me{};
    std::vector<char> meBuffer;
    const uid_t uid = ::getuid();
    if (lookUp([uid](passwd* e, char* b, std::size_t n, passwd** r) { return ::getpwuid_r(uid, e, b, n, r); }, me,
               meBuffer)) {
        // The user's primary group counts as listed; otherwise gr_mem is searched by name until a
        // match is found.
        info.userListed = me.pw_gid == gid;
        for (char** member = entry.gr_mem; member != nullptr && *member != nullptr && !info.userListed; ++member) {
            info.userListed = std::string_view(*member) == me.pw_name;
        }
    }
    return info;
}

// The groups the running session holds now: the effective gid plus the supplementary list. A group
// that is listed but not held means it was granted after login.
bool sessionHasGroup(gid_t gid) {
    if (::getegid() == gid) {
        return true;
    }
    // getgroups(0) returns the count; a failed call (-1) leaves an empty list, and the second
    // result trims the list in case it shrank in between.
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    const int got = ::getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(static_cast<std::size_t>(std::max(got, 0)));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// The kernel's count of bytes the chip or the tty layer had no room for.
std::optional<std::uint64_t> kernelOverruns(int fd) {
    serial_icounter_struct count{};
    if (::ioctl(fd, TIOCGICOUNT, &count) != 0) {
        return std::nullopt;  // not a serial driver that counts (a pty)
    }
    // Each int counter is read as its unsigned 32-bit value before widening, and the two are
    // summed in 64 bits.
    return static_cast<std::uint64_t>(static_cast<unsigned>(count.overrun)) +
           static_cast<std::uint64_t>(static_cast<unsigned>(count.buf_overrun));
}

struct SpeedEntry {
    std::uint32_t baud;
    speed_t speed;
};
// The only rates setBaudRate accepts: 115200 maps to B115200, while 250000 is not listed and is
// rejected.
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

// Errors that mean the tty is gone, not merely busy; write uses them to latch gone_ rather than
// just fail once.
bool isGoneErrno(int error) {
    return error == EIO || error == ENODEV || error == ENXIO || error == EPIPE || error == EBADF;
}

}  // namespace

// An empty path means the tty is found by product string at each openEx; the sysfs and dev roots
// can point at a test tree.
SerialBridge::SerialBridge(std::string path, fs::path sysfsRoot, fs::path devRoot, SerialHost host,
                           std::string serialNumber)
    : fixedPath_(std::move(path)),
      serialNumber_(std::move(serialNumber)),
      sysfsRoot_(std::move(sysfsRoot)),
      devRoot_(std::move(devRoot)),
      host_(std::move(host)) {}

// Closing here stops and joins the reader thread before the members it uses are destroyed.
SerialBridge::~SerialBridge() { close(); }

// Only kits that have a tty are kept, and an empty serialNumber matches any kit. The names are
// sorted as strings, so ttyUSB10 comes before ttyUSB2.
std::vector<std::string> SerialBridge::findTtysByProduct(const fs::path& sysfsRoot, std::string_view product,
                                                         std::string_view serialNumber) {
    // The same scan as `list` and the libftdi backend, so they never disagree about a device.
    std::vector<std::string> names;
    // Only the sysfs root is overridden; proc and dev keep SystemRoots' defaults.
    SystemRoots roots;
    roots.sys = sysfsRoot;
    for (const KitOnUsb& kit : findKitsOnUsb(roots, product)) {
        if (!kit.tty.empty() && (serialNumber.empty() || kit.serialNumber == serialNumber)) names.push_back(kit.tty);
    }
    std::sort(names.begin(), names.end());
    return names;
}

int attachKitToKernel(std::uint8_t bus, std::uint8_t address) {
    // Builds a libftdi API for each call and returns that API's result code unchanged.
    return makeLibFtdiApi()->attachKernelDriver(bus, address);
}

// A kit with no driver and no program on it was most likely left so by a
// libftdi run that was killed: offered back to ftdi_sio once, so its tty
// is there at the next look.
void SerialBridge::offerUnboundKitsBack(const std::string& description) {
    // Without a host hook to reattach ftdi_sio, nothing is offered.
    if (!host_.attachKernelDriver) return;
    SystemRoots roots;
    roots.sys = sysfsRoot_;
    for (const KitOnUsb& kit : findKitsOnUsb(roots, description)) {
        // Kits that have a driver or a program holding them are skipped. So are bus and address
        // values outside 1–255 and 1–127, which keeps the uint8_t casts below exact.
        if (!kit.driver.empty() || !kit.holders.empty() || kit.bus < 1 || kit.bus > 255 || kit.address < 1 ||
            kit.address > 127) {
            continue;
        }
        if (!serialNumber_.empty() && kit.serialNumber != serialNumber_) continue;
        // offeredBack_ maps each USB path to the address last offered. For example, 1-4 at address
        // 7 is offered once; after a re-plug it gets address 8 and is offered again.
        const auto [it, fresh] = offeredBack_.try_emplace(kit.usbPath, kit.address);
        if (!fresh && it->second == kit.address) continue;
        it->second = kit.address;
        host_.attachKernelDriver(static_cast<std::uint8_t>(kit.bus), static_cast<std::uint8_t>(kit.address));
    }
}

SerialBridge::Attempt SerialBridge::openTty(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on modem lines and makes reads and writes return at
    // once; O_NOCTTY keeps the tty from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENODEV || error == ENXIO || error == ENOTDIR) {
            // A vanished node is reported as not found, with no reason, so openEx moves on and
            // keeps FT_DEVICE_NOT_FOUND.
            return {FT_DEVICE_NOT_FOUND, -1, error, {}};
        }
        return {FT_DEVICE_NOT_OPENED, -1, error, openFailureText(path, error)};
    }
    // Closes the descriptor and reports errno 0, so openEx never takes these failures for a
    // permission refusal.
    auto fail = [fd](std::string reason) {
        ::close(fd);
        return Attempt{FT_DEVICE_NOT_OPENED, -1, 0, std::move(reason)};
    };
    if (!::isatty(fd)) {
        return fail("cannot use " + path + ": it is not a serial port; give a tty such as serial:/dev/ttyUSB0.");
    }
    // TIOCEXCL stops other non-root openers; flock also stops root and
    // programs that lock the same way.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // flock sets errno to EWOULDBLOCK when the lock is held, which openFailureText reports as
        // "in use".
        return fail(openFailureText(path, errno));
    }
    ::ioctl(fd, TIOCEXCL);

    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return fail("cannot configure " + path + ": " + errnoText(errno) + ".");
    }
    ::cfmakeraw(&tio);
    // Raw 8 data bits, one stop bit, no parity and no hardware or software flow control; CLOCAL
    // ignores carrier and CREAD enables receiving.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB | CSIZE);
    tio.c_cflag |= CS8;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With VMIN and VTIME both 0, a read returns at once with whatever is buffered; the reader
    // waits in poll instead.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    // On failure the exclusive flag set above is cleared before closing, for the same reason close
    // clears it.
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        const int error = errno;
        ::ioctl(fd, TIOCNXCL);
        return fail("cannot configure " + path + ": " + errnoText(error) + ".");
    }
    // Both lines on, as the FTDI backend leaves them, whatever the tty's
    // last user left; a pty has no modem lines and refuses, which is fine.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);
    // On FT_OK the caller owns fd.
    return {FT_OK, fd, 0, {}};
}

// Builds the message shown once the permission grace has passed. It names the node after resolving
// symlinks, its mode and owner:group, and the fixes joined by ", or ".
std::string SerialBridge::permissionText(const std::string& path) const {
    std::error_code ec;
    const fs::path resolved = fs::canonical(path, ec);
    const std::string node = ec ? path : resolved.string();
    std::string text = "cannot open " + path + ": permission denied.";

    std::vector<std::string> fixes;
    struct stat st {};
    if (::stat(node.c_str(), &st) == 0) {
        const GroupInfo group = groupInfo(st.st_gid);
        text += " " + node + " is " + modeText(st.st_mode) + " " + userName(st.st_uid) + ":" + group.name + ".";
        // Joining root's group is no fix, and a group we already hold is not
        // what keeps us out.
        if (group.named && st.st_gid != 0 && !sessionHasGroup(st.st_gid)) {
            // Listed in the database but not held by the session: the group was granted after this
            // session started.
            if (group.userListed) {
                fixes.push_back("log out and in again: your user was added to the " + group.name +
                                " group after this session started");
            } else {
                fixes.push_back("add your user to the " + group.name + " group (sudo usermod -aG " + group.name +
                                " $USER, then log out and in again)");
            }
        }
    }

    // Takes the first directory in host_.udevRuleDirs that holds a *qvkit.rules file, and within
    // it the smallest name, so 60-qvkit.rules wins over 99-qvkit.rules. A directory that cannot be
    // read sets ec and yields no entries.
    fs::path installed;
    for (const auto& dir : host_.udevRuleDirs) {
        std::vector<fs::path> rules;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            // Installed under any number: what counts is the name's tail.
            if (entry.path().filename().string().ends_with("qvkit.rules")) {
                rules.push_back(entry.path());
            }
        }
        if (!rules.empty()) {
            installed = *std::min_element(rules.begin(), rules.end());
            break;
        }
    }
    if (installed.empty()) {
        fixes.push_back(std::string("install Voltaris' udev rule ") + kUdevRuleName +
                        " in /etc/udev/rules.d, then plug the kit in again");
    } else {
        fixes.push_back("unplug the kit and plug it in again: the udev rule " + installed.filename().string() +
                        " is installed in " + installed.parent_path().string() + " but was not applied to it");
    }

    std::string advice;
    for (const auto& fix : fixes) {
        advice += (advice.empty() ? "" : ", or ") + fix;
    }
    // advice is never empty, since one udev fix is always pushed above, so advice[0] exists.
    advice[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(advice[0])));
    return text + " " + advice + ".";
}

// Already open returns FT_OK without reopening. Otherwise the first candidate that opens wins. If
// none opens, the result is FT_DEVICE_NOT_OPENED with the first failure's reason when any
// candidate failed for a reason other than absence, and FT_DEVICE_NOT_FOUND otherwise.
FtStatus SerialBridge::openEx(const std::string& description) {
    std::lock_guard openClose(openCloseMutex_);
    std::unique_lock lock(lifeMutex_);
    if (fd_ >= 0) {
        return FT_OK;
    }
    std::vector<std::pair<std::string, std::string>> candidates;  // path, tty name
    if (!fixedPath_.empty()) {
        std::error_code ec;
        const fs::path resolved = fs::canonical(fixedPath_, ec);
        // The canonical name, such as ttyUSB0, locates the sysfs latency file; when it cannot be
        // resolved the name stays empty and latency falls back to the tty ioctls.
        candidates.emplace_back(fixedPath_, ec ? std::string{} : resolved.filename().string());
    } else {
        for (auto& name : findTtysByProduct(sysfsRoot_, description, serialNumber_)) {
            candidates.emplace_back((devRoot_ / name).string(), name);
        }
        // Only when no tty matched; the freed kit's tty can then appear at a later openEx.
        if (candidates.empty()) offerUnboundKitsBack(description);
    }

    const auto now = host_.now();
    FtStatus result = FT_DEVICE_NOT_FOUND;
    std::string reason;
    for (const auto& [path, name] : candidates) {
        Attempt attempt = openTty(path);
        if (attempt.error == EACCES || attempt.error == EPERM) {
            // Records the first refusal per path. Until kPermissionGrace has passed, the path
            // counts as absent and gives no reason. Any other outcome erases the entry, so a later
            // refusal starts a fresh grace.
            const auto since = deniedSince_.try_emplace(path, now).first->second;
            if (now - since < kPermissionGrace) {
                continue;  // udev may not have applied its rule yet: not there, for now
            }
            attempt.reason = permissionText(path);
        } else {
            deniedSince_.erase(path);
        }
        if (attempt.status == FT_OK) {
            // The eventfd lets stopReader wake the reader's poll.
            const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (wake < 0) {
                attempt = {FT_DEVICE_NOT_OPENED, -1, 0, "cannot open " + path + ": " + errnoText(errno) + "."};
                ::ioctl(attempt.fd, TIOCNXCL);
                ::close(attempt.fd);
            } else {
                fd_ = attempt.fd;
                wakeFd_ = wake;
                openPath_ = path;
                ttyName_ = name;
                gone_ = false;
                queue_.clear();
                // Baseline for sessionOverruns, so counts from before this open are not charged to
                // the session.
                overrunsAtOpen_ = kernelOverruns(fd_).value_or(0);
                overrunsThisSession_ = 0;
                {
                    std::lock_guard scheduling(schedulingMutex_);
                    scheduling_.clear();
                }
                // The reader gets fd and wakeFd as arguments, so it never reads fd_ or wakeFd_
                // while close resets them.
                reader_ = std::thread(&SerialBridge::readLoop, this, fd_, wakeFd_);
                {
                    // Known before the open returns, for the line that describes the link.
                    std::unique_lock scheduling(schedulingMutex_);
                    // raiseReaderScheduling always returns non-empty text, so this wait ends. The
                    // reader takes only schedulingMutex_ before notifying, so holding lifeMutex_
                    // here cannot block it.
                    schedulingSet_.wait(scheduling, [this] { return !scheduling_.empty(); });
                }
                lock.unlock();
                // A successful open clears any earlier error text.
                setLastError({});
                return FT_OK;
            }
        }
        // Keeps the first real failure; later candidates do not overwrite it.
        if (attempt.status == FT_DEVICE_NOT_OPENED && reason.empty()) {
            result = FT_DEVICE_NOT_OPENED;
            reason = std::move(attempt.reason);
        }
    }
    lock.unlock();
    setLastError(std::move(reason));
    return result;
}

// Runs until close signals the eventfd or the tty fails. A failed poll, a hang-up once the data
// has been drained, or a hard read error latches gone_.
void SerialBridge::readLoop(int fd, int wakeFd) {
    {
        std::string asked = raiseReaderScheduling();
        std::lock_guard lock(schedulingMutex_);
        scheduling_ = std::move(asked);
    }
    schedulingSet_.notify_all();
    // One read takes whatever the tty holds; its buffer is far smaller.
    std::vector<std::uint8_t> buffer(std::size_t{64} << 10);
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            markGone();
            return;
        }
        // The wake is checked first, so close is answered even while data is still arriving.
        if (fds[1].revents != 0) {
            return;  // close() is waiting for us
        }
        const bool hungUp = (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        ssize_t n = 0;
        int error = 0;
        {
            // rxMutex_ covers the read and the push together, so purge's flush and queue clear
            // never split one read's bytes.
            std::lock_guard rx(rxMutex_);
            n = ::read(fd, buffer.data(), buffer.size());
            error = errno;
            if (n > 0) {
                queue_.push(buffer.data(), static_cast<std::size_t>(n));
            }
        }
        if (n > 0) {
            continue;  // drain what came with a hang-up before reporting it
        }
        // 0 bytes without a hang-up: a purge emptied the tty after poll.
        if (hungUp || (n < 0 && error != EAGAIN && error != EINTR)) {
            markGone();
            return;
        }
    }
}

void SerialBridge::stopReader() {
    if (reader_.joinable()) {
        ::eventfd_write(wakeFd_, 1);
        reader_.join();
    }
}

// Returns FT_INVALID_HANDLE when not open. Otherwise it joins the reader, then closes the tty and
// the eventfd and resets the per-session state under lifeMutex_.
FtStatus SerialBridge::close() {
    std::lock_guard openClose(openCloseMutex_);
    if (fd_ < 0) {
        return FT_INVALID_HANDLE;
    }
    // Before taking lifeMutex_: the notifier the reader calls may be inside
    // the bridge, waiting for it.
    stopReader();
    std::unique_lock lock(lifeMutex_);
    // Folds this session's overruns into overrunsBefore_ while the descriptor can still be
    // queried, so counters() keeps them across sessions.
    overrunsBefore_ += sessionOverruns();
    // The exclusive flag outlives our descriptor on a pty whose master stays
    // open; clear it or the next open is refused with EBUSY.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    ::close(wakeFd_);
    fd_ = -1;
    wakeFd_ = -1;
    openPath_.clear();
    ttyName_.clear();
    // Cleared so the next open starts healthy.
    gone_ = false;
    return FT_OK;
}

bool SerialBridge::isOpen() const {
    std::shared_lock lock(lifeMutex_);
    return fd_ >= 0;
}

// Latched: every later call that checks gone_ fails with FT_IO_ERROR until close.
FtStatus SerialBridge::markGone() {
    gone_ = true;
    return FT_IO_ERROR;
}

// A liveness probe: a latched loss, a hang-up or error on the tty, or a device node with no links
// left each latch gone_.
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
    // st_nlink of 0 means the node was unlinked while still open.
    if (::fstat(fd_, &st) != 0 || st.st_nlink == 0) {
        return markGone();  // the device node was removed
    }
    return FT_OK;
}

// Read-modify-write of the tty settings under termiosMutex_, so concurrent setters never lose each
// other's changes. A change that returns false gives FT_OTHER_ERROR and writes nothing.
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
        // Input and output are set to the same speed; an unlisted rate fails earlier in speedFor.
        return ::cfsetispeed(&tio, speed) == 0 && ::cfsetospeed(&tio, speed) == 0;
    });
}

fs::path SerialBridge::latencyFile() const {
    // Empty when the tty name is unknown, such as a fixed path that could not be resolved.
    return ttyName_.empty() ? fs::path{} : sysfsRoot_ / "class" / "tty" / ttyName_ / "device" / "latency_timer";
}

// Tries three things in order: leave the sysfs timer alone when it already holds ms, write the
// timer, or else toggle ASYNC_LOW_LATENCY. For example, ms 1 turns low latency on, while ms 16 or
// more turns it off.
FtStatus SerialBridge::setLatencyTimer(std::uint8_t ms) {
    std::shared_lock lock(lifeMutex_);
    if (fd_ < 0) {
        return FT_INVALID_HANDLE;
    }
    // ftdi_sio's sysfs file is writable only through the udev rule (or root).
    // When the rule has already set it, it is left alone, and so is the
    // tty's low-latency flag (which would pull the timer to 1 ms).
    const fs::path file = latencyFile();
    if (!file.empty() && sysfsLine(file) == std::to_string(ms)) {
        return FT_OK;
    }
    if (!file.empty()) {
        const int out = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        if (out >= 0) {
            const std::string text = std::to_string(ms) + "\n";
            const bool written = ::write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::close(out);
            if (written) {
                return FT_OK;
            }
        }
    }
    // Without it, the tty's own user may still ask for low latency, which
    // ftdi_sio runs at 1 ms.
    std::lock_guard settings(termiosMutex_);
    serial_struct serial{};
    if (::ioctl(fd_, TIOCGSERIAL, &serial) != 0) {
        std::error_code ec;
        const bool hasTimer = !file.empty() && fs::exists(file, ec);
        // FT_IO_ERROR only when a timer file exists but neither path could set it.
        return hasTimer ? FT_IO_ERROR : FT_OK;  // no timer at all (a pty) holds nothing back
    }
    if (ms < kKernelLatencyMs) {
        serial.flags |= ASYNC_LOW_LATENCY;
    } else {
        serial.flags &= ~static_cast<decltype(serial.flags)>(ASYNC_LOW_LATENCY);
    }
    return ::ioctl(fd_, TIOCSSERIAL, &serial) == 0 ? FT_OK : FT_IO_ERROR;
}

std::optional<int> SerialBridge::latencyTimerMs() const {
    std::shared_lock lock(lifeMutex_);
    if (fd_ < 0) {
        return std::nullopt;
    }
    const fs::path file = latencyFile();
    if (!file.empty()) {
        const std::string text = sysfsLine(file);
        int ms = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
        // Only a whole-string number counts: "16" gives 16, while an empty or partly numeric line
        // falls through to the flag.
        if (error == std::errc{} && end == text.data() + text.size() && !text.empty()) {
            return ms;  // ftdi_sio shows 1 here while low latency is on
        }
    }
    serial_struct serial{};
    if (::ioctl(fd_, TIOCGSERIAL, &serial) == 0 && (serial.flags & ASYNC_LOW_LATENCY) != 0) {
        return 1;
    }
    // Neither a readable timer nor low latency: unknown.
    return std::nullopt;
}

FtStatus SerialBridge::setFlowControl(std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) {
    return changeTermios([=](termios& tio) {
        tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        // Each call first clears both kinds of flow control, so switching from RTS/CTS to none
        // leaves no flags behind.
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
                // Any other code, DTR/DSR included, is refused and the settings are left
                // unchanged.
                return false;  // DTR/DSR has no termios equivalent
        }
    });
}

FtStatus SerialBridge::setUsbParameters(std::uint32_t, std::uint32_t) {
    std::shared_lock lock(lifeMutex_);
    // Accepted and ignored while open.
    return fd_ < 0 ? FT_INVALID_HANDLE : FT_OK;  // the kernel sizes its own transfers
}

FtStatus SerialBridge::setDataCharacteristics(std::uint8_t bits, std::uint8_t stop, std::uint8_t parity) {
    return changeTermios([=](termios& tio) {
        tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
        // Only 7 or 8 data bits, stop code 0 or 2, and parity codes 0 to 4 are accepted; code 3
        // sets CMSPAR with PARODD, and code 4 sets CMSPAR alone.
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
    // The read timeout is ignored: read returns at once with what is queued.
    writeTimeoutMs_ = writeMs;  // reads never block, so only the write side waits
    return FT_OK;
}

// Flushes the kernel's output and/or input; an RX purge also empties queue_. Failing either flush
// gives FT_IO_ERROR after both have been tried.
FtStatus SerialBridge::purge(std::uint32_t mask) {
    std::shared_lock lock(lifeMutex_);
    if (fd_ < 0) {
        return FT_INVALID_HANDLE;
    }
    bool ok = true;
    if ((mask & FT_PURGE_TX) != 0) {
        ok = ::tcflush(fd_, TCOFLUSH) == 0;
    }
    if ((mask & FT_PURGE_RX) != 0) {
        // The reader is between reads: what it took is queued, the rest is
        // still in the tty.
        std::lock_guard rx(rxMutex_);
        ok = ::tcflush(fd_, TCIFLUSH) == 0 && ok;
        queue_.clear();
    }
    return ok ? FT_OK : FT_IO_ERROR;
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
    // Clamped to the uint32_t range of the D2XX count.
    queued =
        static_cast<std::uint32_t>(std::min<std::size_t>(queue_.size(), std::numeric_limits<std::uint32_t>::max()));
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
    // Never waits: got is whatever was queued up to wanted, possibly 0.
    got = static_cast<std::uint32_t>(queue_.pop(buffer, wanted));
    return FT_OK;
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
    // writeMutex_ keeps two writers' bytes from interleaving.
    std::lock_guard serial(writeMutex_);
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole write. With a timeout of 0, the first EAGAIN fails at once,
    // and written still reports the bytes already sent.
    const auto deadline = Clock::now() + std::chrono::milliseconds(writeTimeoutMs_.load());
    while (written < count) {
        const ssize_t n = ::write(fd_, data + written, count - written);
        if (n > 0) {
            written += static_cast<std::uint32_t>(n);
            continue;
        }
        // A write of 0 bytes is treated like EAGAIN.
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
        // The poll's result is otherwise ignored; the loop simply tries the write again.
        const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return markGone();
        }
    }
    return FT_OK;
}

// The listener goes onto the queue, which close must not wait on while holding lifeMutex_.
void SerialBridge::setDataNotifier(std::function<void()> notify) { queue_.setListener(std::move(notify)); }

// Counts overruns since this open; a kernel counter below the baseline gives 0. When the ioctl
// fails, the last value seen is kept.
std::uint64_t SerialBridge::sessionOverruns() const {
    if (const auto total = kernelOverruns(fd_)) {
        overrunsThisSession_ = *total >= overrunsAtOpen_ ? *total - overrunsAtOpen_ : 0;
    }
    return overrunsThisSession_;  // the last count seen, once the device has gone
}

BridgeCounters SerialBridge::counters() const {
    std::shared_lock lock(lifeMutex_);
    BridgeCounters c;
    c.queueOverflowBytes = queue_.dropped();
    // Earlier sessions' totals plus the current session's, if one is open.
    c.chipOverruns = overrunsBefore_ + (fd_ >= 0 ? sessionOverruns() : 0);
    return c;
}

// Empty until the reader of the first open has started.
std::string SerialBridge::readerScheduling() const {
    std::lock_guard lock(schedulingMutex_);
    return scheduling_;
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
        return "serial " + openPath_ + ", reader " + readerScheduling();
    }
    // The fixed path, or the product-string mode, while closed.
    return fixedPath_.empty() ? std::string("serial (by USB product string)") : "serial " + fixedPath_;
}

}  // namespace voltaris
