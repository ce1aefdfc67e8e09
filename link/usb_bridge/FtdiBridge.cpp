#include "link/usb_bridge/FtdiBridge.h"

#include <grp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include "link/usb_bridge/KitDiscovery.h"
#include "link/usb_bridge/ReaderScheduling.h"

namespace voltaris {
namespace {

// D2XX flow codes as the callers pass them.
constexpr std::uint16_t kFlowNone = 0x0000;
constexpr std::uint16_t kFlowRtsCts = 0x0100;
constexpr std::uint16_t kFlowDtrDsr = 0x0200;
constexpr std::uint16_t kFlowXonXoff = 0x0400;

// Every bulk IN packet starts with the modem status and the line status;
// bit 1 of the line status says the chip's receive buffer overflowed.
constexpr int kStatusBytes = 2;
constexpr std::uint8_t kOverrunFlag = 0x02;

// Until setTimeouts says otherwise: how long close() waits for the requests
// in flight, and a write for the chip.
constexpr unsigned kDefaultTimeoutMs = 1000;
// How long the reader waits for a request before it looks at its jobs and
// the stop request.
constexpr unsigned kReaderTickMs = 10;

constexpr const char* kRuleName = "70-qvkit.rules";
constexpr const char* kRuleGroup = "plugdev";  // what the rule gives the USB device to
constexpr std::array<const char*, 4> kRuleDirs{"/etc/udev/rules.d", "/run/udev/rules.d", "/lib/udev/rules.d",
                                               "/usr/lib/udev/rules.d"};

int wholePackets(int requested, int packetSize) {
    // A request ending inside a packet overflows.
    return std::max(packetSize, requested / packetSize * packetSize);
}

std::optional<int> readNumber(const std::filesystem::path& path) {
    const std::string text = sysfsLine(path);
    if (text.empty()) return std::nullopt;
    try {
        return std::stoi(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string groupName(gid_t gid) {
    std::vector<char> buf(4096);
    group entry{};
    group* found = nullptr;
    if (getgrgid_r(gid, &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr) return found->gr_name;
    return std::to_string(gid);
}

std::string threeDigits(unsigned n) {
    char text[8];
    std::snprintf(text, sizeof text, "%03u", n);
    return text;
}

std::string octalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

FtdiBridge::FtdiBridge(KernelDriver driver) : FtdiBridge(makeLibFtdiApi(), driver) {}

FtdiBridge::FtdiBridge(std::unique_ptr<FtdiApi> api, KernelDriver driver, FtdiHost host, FtdiRequests requests)
    : api_(std::move(api)),
      driver_(driver),
      host_(std::move(host)),
      requests_{std::max(requests.count, 1), std::max(requests.bytes, 1), requests.timeoutMs},
      closeTimeoutMs_(kDefaultTimeoutMs),
      writeTimeoutMs_(kDefaultTimeoutMs) {}

FtdiBridge::~FtdiBridge() { close(); }

// --- opening ----------------------------------------------------------------

// The kit by its product string in sysfs, so that no other device is ever
// touched. False when sysfs shows no USB devices at all (not mounted, or not
// Linux): then libusb has to be asked instead.
bool FtdiBridge::kitsInSysfs(const std::string& description, std::vector<Candidate>& kits) const {
    const SystemRoots roots{host_.root / "sys", host_.root / "proc", host_.root / "dev"};
    if (!sysfsShowsUsb(roots)) return false;
    for (const KitOnUsb& kit : findKitsOnUsb(roots, description)) {
        if (!host_.serialNumber.empty() && kit.serialNumber != host_.serialNumber) continue;
        if (kit.bus < 1 || kit.bus > 255 || kit.address < 1 || kit.address > 127) continue;
        kits.push_back({static_cast<std::uint8_t>(kit.bus), static_cast<std::uint8_t>(kit.address),
                        roots.sys / "bus/usb/devices" / kit.usbPath, kit.usbPath,
                        kit.driver.empty() && kit.holders.empty()});
    }
    return true;
}

std::vector<FtdiBridge::Candidate> FtdiBridge::kitsOnTheBus(const std::string& description) {
    std::vector<Candidate> kits;
    for (const FtdiUsbDevice& dev : api_->findAll()) {
        // A device whose strings cannot be read (another user's adapter, one
        // still starting up) cannot be told from the kit: passed over.
        if (dev.stringsResult == 0 && dev.description == description &&
            (host_.serialNumber.empty() || dev.serialNumber == host_.serialNumber)) {
            kits.push_back({dev.bus, dev.address, {}, {}, false});
        }
    }
    return kits;
}

FtStatus FtdiBridge::openEx(const std::string& description) {
    std::unique_lock lock(lifeMutex_);
    if (open_) {
        return FT_OK;
    }
    std::vector<Candidate> kits;
    if (!kitsInSysfs(description, kits)) {
        kits = kitsOnTheBus(description);
    }

    Refusal reported;
    std::map<unsigned, std::chrono::steady_clock::time_point> stillRefusing;
    api_->setControlTimeout(kControlTimeoutMs);
    for (const Candidate& kit : kits) {
        // A kit that nothing holds was most likely left detached by a run
        // that was killed: offered back to ftdi_sio once, so its tty returns.
        // Keep only: Detach would take it again at once.
        if (driver_ == KernelDriver::Keep && kit.unbound) {
            const auto [it, fresh] = offeredBack_.try_emplace(kit.usbPath, kit.address);
            if (fresh || it->second != kit.address) {
                it->second = kit.address;
                if (api_->attachKernelDriver(kit.bus, kit.address) == 0) continue;  // the tty's now
            }
        }
        const int rc = api_->openBusAddr(kit.bus, kit.address, driver_ == KernelDriver::Detach);
        if (rc != 0) {
            api_->close();  // some failures leave the device open behind them
            Refusal r = refusal(kit, rc, stillRefusing);
            // A step after the claim failed (reset, baud rate...): libftdi
            // has detached ftdi_sio, and its cleanup never gives it back.
            const bool claimed = rc != ftdi_open::kNotFound && rc != ftdi_open::kCannotOpen &&
                                 rc != ftdi_open::kCannotClaim && rc != ftdi_open::kCannotReadDevice;
            if (driver_ == KernelDriver::Detach && claimed) r.text += handBack(kit);
            if (reported.status == FT_DEVICE_NOT_FOUND) reported = std::move(r);
            continue;
        }
        // The serial backend asserts both as well: the kit sees the same lines either way.
        if (api_->setDtrRts(true, true) != 0) {
            reported = {FT_DEVICE_NOT_OPENED, "opened the kit on USB bus " + std::to_string(kit.bus) + " device " +
                                                  std::to_string(kit.address) +
                                                  " but cannot set DTR and RTS: " + api_->errorString() + "."};
            api_->close();
            if (driver_ == KernelDriver::Detach) reported.text += handBack(kit);
            continue;
        }
        packetSize_ = std::max(api_->maxPacketSize(), kStatusBytes + 1);
        requestBytes_ = wholePackets(requests_.bytes, packetSize_);
        closeTimeoutMs_ = kDefaultTimeoutMs;
        writeTimeoutMs_ = kDefaultTimeoutMs;
        pollErrors_ = 0;
        opened_ = kit;
        std::uint8_t latency = 0;
        latencyMs_ = api_->getLatencyTimer(latency) == 0 ? latency : -1;
        gone_ = false;
        queue_.clear();
        open_ = true;
        product_ = description;
        firstRefused_.clear();
        startReader();
        lock.unlock();
        setLastError({});
        return FT_OK;
    }
    firstRefused_ = std::move(stillRefusing);
    lock.unlock();
    setLastError(std::move(reported.text));
    return reported.status;
}

FtdiBridge::Refusal FtdiBridge::refusal(const Candidate& kit, int rc,
                                        std::map<unsigned, std::chrono::steady_clock::time_point>& stillRefusing) {
    const std::string where = "USB bus " + std::to_string(kit.bus) + " device " + std::to_string(kit.address);
    switch (rc) {
        case ftdi_open::kNotFound:
            // Gone between the listing and the open, or not yet visible to libusb.
            return {};
        case ftdi_open::kCannotOpen:
        case ftdi_open::kCannotReadDevice: {
            // Both are normal for a moment after a plug-in, until udev has
            // applied its rule and the chip has started: only a refusal that
            // lasts is news.
            const unsigned key = static_cast<unsigned>(kit.bus) << 8 | kit.address;
            const auto now = host_.now();
            const auto known = firstRefused_.find(key);
            const auto since = known != firstRefused_.end() ? known->second : now;
            stillRefusing[key] = since;
            if (now - since < kPermissionGrace) return {};
            if (rc == ftdi_open::kCannotOpen) return {FT_DEVICE_NOT_OPENED, permissionText(kit)};
            return {FT_DEVICE_NOT_OPENED, "found the kit on " + where +
                                              " but cannot set it up (libftdi: " + api_->errorString() +
                                              "): it may still be starting up, or another program or driver "
                                              "may have claimed it. Trying again."};
        }
        case ftdi_open::kCannotClaim:
            return {FT_DEVICE_NOT_OPENED, "found the kit on " + where +
                                              " but cannot claim it: another program, or the kernel's serial "
                                              "driver (ftdi_sio), holds it. Close the other program, or use the "
                                              "kit's tty (--port serial:/dev/ttyUSB0)."};
        default:
            return {FT_DEVICE_NOT_OPENED, "found the kit on " + where + " but libftdi cannot open it: " +
                                              api_->errorString() + " (" + std::to_string(rc) + ")."};
    }
}

// Gives the kit back to ftdi_sio after we may have detached it; what
// happened, as a sentence to add to a message.
std::string FtdiBridge::handBack(const Candidate& kit) {
    const int rc = api_->attachKernelDriver(kit.bus, kit.address);
    if (rc == 0) return " The kit is handed back to the kernel's serial driver, so --port serial can use it.";
    if (rc == usb_error::kBusy || rc == usb_error::kNotFound || rc == usb_error::kNoDevice) return {};
    return " It could not be handed back to the kernel's serial driver (" + std::to_string(rc) +
           "): unplug the kit and plug it in again before using --port serial.";
}

// Names the node, who may use it, and the fix that applies here.
std::string FtdiBridge::permissionText(const Candidate& kit) const {
    const std::string node = "dev/bus/usb/" + threeDigits(kit.bus) + "/" + threeDigits(kit.address);
    std::string text = "cannot open the kit at /" + node;
    std::string nodeGroup;
    struct stat st {};
    if (::stat((host_.root / node).c_str(), &st) == 0) {
        nodeGroup = groupName(st.st_gid);
        text += " (group " + nodeGroup + ", mode " + octalMode(st.st_mode) + ")";
    }
    text += ": no permission. ";

    std::optional<std::string> rule;
    for (const char* dir : kRuleDirs) {
        std::error_code ec;
        const auto local = host_.root / std::filesystem::path(dir).relative_path();
        if (std::filesystem::exists(local / kRuleName, ec)) {
            rule = std::string(dir) + "/" + kRuleName;
            break;
        }
        // Also under another number: older installs used 99-.
        std::filesystem::directory_iterator it(local, ec);
        for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.ends_with("-qvkit.rules")) {
                rule = std::string(dir) + "/" + name;
                break;
            }
        }
        if (rule) break;
    }

    if (!rule) {
        text += "The kit's udev rule " + std::string(kRuleName) +
                " is not installed (none in /etc/udev/rules.d, /run/udev/rules.d, "
                "/lib/udev/rules.d or /usr/lib/udev/rules.d): install it in /etc/udev/rules.d, run 'sudo udevadm "
                "control --reload-rules', then unplug the kit and plug it in again.";
    } else if (nodeGroup == kRuleGroup) {
        text += "The udev rule " + *rule + " has given it to group " + kRuleGroup +
                ", which this user is not in: run 'sudo usermod -aG " + kRuleGroup + " $USER', then log in again.";
    } else {
        text += "The udev rule is installed as " + *rule +
                " but has not been applied to this device: if it was just installed, run 'sudo udevadm control "
                "--reload-rules'; then unplug the kit and plug it in again.";
    }
    return text;
}

FtStatus FtdiBridge::close() {
    std::unique_lock lock(lifeMutex_);
    if (!open_) {
        return FT_INVALID_HANDLE;
    }
    // The reader never takes lifeMutex_, so joining it here cannot deadlock.
    reader_.request_stop();
    if (reader_.joinable()) {
        reader_.join();
    }
    api_->close();
    // libusb gives ftdi_sio back only on a clean release; after an unplug or
    // a failed release it would stay detached.
    if (driver_ == KernelDriver::Detach) handBack(opened_);
    open_ = false;
    product_.clear();
    gone_ = false;
    latencyMs_ = -1;
    queue_.clear();
    return FT_OK;
}

bool FtdiBridge::isOpen() const {
    std::shared_lock lock(lifeMutex_);
    return open_;
}

// --- the reader -------------------------------------------------------------

void FtdiBridge::startReader() {
    {
        std::lock_guard lock(jobMutex_);
        readerRunning_ = true;
    }
    {
        std::lock_guard lock(schedulingMutex_);
        scheduling_.clear();
    }
    reader_ = std::jthread([this](std::stop_token stop) { readerLoop(stop); });
    // Known before the open returns, for the line that describes the link.
    std::unique_lock lock(schedulingMutex_);
    schedulingSet_.wait(lock, [this] { return !scheduling_.empty(); });
}

// Allocates and queues every request; false when the device is gone.
bool FtdiBridge::startRequests() {
    if (api_->startReads(requests_.count, requestBytes_, requests_.timeoutMs) != 0) return false;
    for (int slot = 0; slot < requests_.count; ++slot) {
        if (api_->submitRead(slot) != 0) return false;
    }
    return true;
}

void FtdiBridge::readerLoop(std::stop_token stop) {
    {
        std::string asked = raiseReaderScheduling();
        std::lock_guard lock(schedulingMutex_);
        scheduling_ = std::move(asked);
    }
    schedulingSet_.notify_all();
    packed_.reserve(static_cast<std::size_t>(requestBytes_));
    bool alive = startRequests();
    int busErrors = 0;    // in a row
    bool halted = false;  // a stall was cleared and not yet followed by a good request
    // Time spent waiting with nothing coming back; the reader's own delays
    // (a busy machine, jobs) are not the chip's.
    std::chrono::steady_clock::duration silent{};
    std::vector<FtdiReadDone> done;
    while (alive && !stop.stop_requested()) {
        done.clear();
        const auto waitStart = std::chrono::steady_clock::now();
        api_->waitReads(kReaderTickMs, done);
        if (done.empty()) {
            silent += std::chrono::steady_clock::now() - waitStart;
            const int latency = latencyMs_.load() > 0 ? latencyMs_.load() : 16;
            // Requests with a timeout of their own may rightly take that long.
            const auto hungAfter = std::max(std::chrono::milliseconds(kHungAfterLatencyTimers * latency),
                                            std::chrono::milliseconds(2 * requests_.timeoutMs));
            if (silent >= hungAfter) {
                setLastError("the kit's USB chip stopped answering: no bulk request came back for " +
                             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(silent).count()) +
                             " ms (latency timer " + std::to_string(latency) +
                             " ms); reconnecting as after an unplug.");
                alive = false;
            }
        } else {
            silent = {};
        }
        for (const FtdiReadDone& d : done) {
            // What a request brought is kept whatever ended it.
            queuePackets(d.data);
            if (d.rc == 0 || d.rc == usb_error::kInterrupted) {
                busErrors = 0;
                halted = false;
            } else if (d.rc == usb_error::kTimeout) {
                readTimeouts_.fetch_add(1, std::memory_order_relaxed);
            } else if (d.rc == usb_error::kOverflow) {
                // The chip sent more than the request had room for: a loss, not an unplug.
                chipOverruns_.fetch_add(1, std::memory_order_relaxed);
            } else if (d.rc == usb_error::kIo && ++busErrors <= kBusErrorRetries) {
                // A glitch on the bus: asked again.
            } else if (d.rc == usb_error::kPipe && !halted) {
                // A stalled endpoint: cleared once; a second stall in a row is for good.
                halted = true;
                if (api_->clearHalt() != 0) {
                    alive = false;
                    break;
                }
            } else {
                alive = false;  // unplugged, or glitching for good
                break;
            }
            const int rc = api_->submitRead(d.slot);
            // Busy: still in flight, its completion is on its way.
            if (rc != 0 && rc != usb_error::kBusy) {
                alive = false;
                break;
            }
        }
        if (alive) runReaderJobs();
    }
    if (!alive) gone_ = true;
    api_->stopReads(closeTimeoutMs_.load());
    // Whatever was posted and not yet done is done here; later posts run on
    // their caller's thread.
    std::vector<ReaderJob*> left;
    {
        std::lock_guard lock(jobMutex_);
        readerRunning_ = false;
        left.swap(jobs_);
    }
    for (ReaderJob* job : left) job->result = job->run();
    {
        std::lock_guard lock(jobMutex_);
        for (ReaderJob* job : left) job->done = true;
    }
    jobDone_.notify_all();
}

void FtdiBridge::queuePackets(std::span<const std::uint8_t> data) {
    // Drop each packet's status bytes.
    packed_.clear();
    const auto packet = static_cast<std::size_t>(packetSize_);
    for (std::size_t at = 0; at < data.size(); at += packet) {
        const std::size_t n = std::min(packet, data.size() - at);
        if (n < kStatusBytes) break;
        // The flag stays up in the status-only packets after an overrun: only
        // one that carries data counts, once per loss.
        if (n > kStatusBytes && (data[at + 1] & kOverrunFlag) != 0) {
            chipOverruns_.fetch_add(1, std::memory_order_relaxed);
        }
        packed_.insert(packed_.end(), data.begin() + static_cast<std::ptrdiff_t>(at + kStatusBytes),
                       data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    if (!packed_.empty()) {
        queue_.push(packed_.data(), packed_.size());
    }
}

void FtdiBridge::runReaderJobs() {
    std::vector<ReaderJob*> jobs;
    {
        std::lock_guard lock(jobMutex_);
        if (jobs_.empty()) return;
        jobs.swap(jobs_);
    }
    for (ReaderJob* job : jobs) job->result = job->run();
    {
        std::lock_guard lock(jobMutex_);
        for (ReaderJob* job : jobs) job->done = true;
    }
    jobDone_.notify_all();
}

// Runs `job` on the reader between two of its waits and waits for it;
// directly when no reader runs.
FtStatus FtdiBridge::onReader(std::function<FtStatus()> job) {
    ReaderJob posted{std::move(job)};
    {
        std::unique_lock lock(jobMutex_);
        if (readerRunning_) {
            jobs_.push_back(&posted);
            jobDone_.wait(lock, [&] { return posted.done; });
            return posted.result;
        }
    }
    return posted.run();
}

// --- control ----------------------------------------------------------------

template <typename Call>
FtStatus FtdiBridge::control(Call&& call) {
    std::shared_lock lock(lifeMutex_);
    if (!open_) {
        return FT_INVALID_HANDLE;
    }
    std::lock_guard controlLock(controlMutex_);
    return call();
}

FtStatus FtdiBridge::getDeviceInfo() {
    return control([this] {
        if (gone_) {
            return FT_IO_ERROR;
        }
        if (!stillInSysfs()) {
            gone_ = true;
            return FT_IO_ERROR;
        }
        std::uint16_t status = 0;
        const int rc = api_->pollModemStatus(status, kPresenceTimeoutMs);
        if (rc == 0 || rc == usb_error::kTimeout || rc == usb_error::kInterrupted) {
            pollErrors_ = 0;  // a slow answer is a busy bus, not an unplug
            return FT_OK;
        }
        if (rc == usb_error::kNoDevice || ++pollErrors_ > kBusErrorRetries) {
            gone_ = true;
            return FT_IO_ERROR;
        }
        return FT_OK;  // a bus glitch: asked again on the next check
    });
}

FtStatus FtdiBridge::setBaudRate(std::uint32_t baud) {
    const auto rate = static_cast<int>(std::min<std::uint32_t>(baud, INT_MAX));
    return control([&] { return api_->setBaudRate(rate) == 0 ? FT_OK : FT_IO_ERROR; });
}

FtStatus FtdiBridge::setLatencyTimer(std::uint8_t ms) {
    return control([&] {
        // Set only when it differs: the chip keeps what it was given.
        std::uint8_t before = 0;
        const int rc = api_->getLatencyTimer(before) == 0 && before == ms ? 0 : api_->setLatencyTimer(ms);
        // What the chip took, not what was asked for.
        std::uint8_t inForce = 0;
        latencyMs_ = api_->getLatencyTimer(inForce) == 0 ? inForce : -1;
        return rc == 0 ? FT_OK : FT_IO_ERROR;
    });
}

FtStatus FtdiBridge::setFlowControl(std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) {
    return control([&] {
        FtdiFlow mode{};
        switch (flow) {
            case kFlowNone:
                mode = FtdiFlow::None;
                break;
            case kFlowRtsCts:
                mode = FtdiFlow::RtsCts;
                break;
            case kFlowDtrDsr:
                mode = FtdiFlow::DtrDsr;
                break;
            case kFlowXonXoff:
                mode = FtdiFlow::XonXoff;
                break;
            default:
                return FT_OTHER_ERROR;
        }
        return api_->setFlowControl(mode, xon, xoff) == 0 ? FT_OK : FT_IO_ERROR;
    });
}

FtStatus FtdiBridge::setUsbParameters(std::uint32_t inSize, std::uint32_t outSize) {
    // Accepted and left alone: a request as large as D2XX's transfer size
    // would end only when full in a steady stream (see the header), and
    // libusb splits a write into packets itself.
    (void)inSize;
    (void)outSize;
    std::shared_lock lock(lifeMutex_);
    return open_ ? FT_OK : FT_INVALID_HANDLE;
}

FtStatus FtdiBridge::setDataCharacteristics(std::uint8_t bits, std::uint8_t stop, std::uint8_t parity) {
    return control([&] {
        // D2XX's codes are libftdi's: bits 7/8, stop 0/1/2, parity 0..4.
        if ((bits != 7 && bits != 8) || stop > 2 || parity > 4) {
            return FT_OTHER_ERROR;
        }
        return api_->setLineProperty(bits, stop, parity) == 0 ? FT_OK : FT_IO_ERROR;
    });
}

FtStatus FtdiBridge::setTimeouts(std::uint32_t readMs, std::uint32_t writeMs) {
    std::shared_lock lock(lifeMutex_);
    if (!open_) {
        return FT_INVALID_HANDLE;
    }
    // The requests have no timeout of their own (one would end them at every
    // expiry in a steady stream); the read timeout bounds only how long close()
    // waits for them. 0 would mean "wait forever" to libusb.
    if (readMs != 0) {
        closeTimeoutMs_ = readMs;
    }
    if (writeMs != 0) {
        writeTimeoutMs_ = writeMs;
    }
    return FT_OK;
}

FtStatus FtdiBridge::purge(std::uint32_t mask) {
    std::shared_lock lock(lifeMutex_);
    if (!open_) {
        return FT_INVALID_HANDLE;
    }
    const bool rx = (mask & FT_PURGE_RX) != 0;
    const bool tx = (mask & FT_PURGE_TX) != 0;
    if (!rx && !tx) {
        return FT_OK;
    }
    auto chip = [this, rx, tx] {
        std::lock_guard controlLock(controlMutex_);
        return api_->purge(rx, tx) == 0 ? FT_OK : FT_IO_ERROR;
    };
    if (!rx) {
        return chip();
    }
    // The requests in flight may hold bytes from before the purge: they are
    // taken back, the chip and our queue emptied, and fresh ones queued.
    return onReader([this, &chip] {
        const bool reading = !gone_;  // else the reader has ended, its requests with it
        if (reading) api_->stopReads(closeTimeoutMs_.load());
        const FtStatus status = chip();
        queue_.clear();
        if (reading && !startRequests()) gone_ = true;
        return status;
    });
}

// --- data -------------------------------------------------------------------

FtStatus FtdiBridge::getQueueStatus(std::uint32_t& queued) {
    queued = 0;
    std::shared_lock lock(lifeMutex_);
    if (!open_) {
        return FT_INVALID_HANDLE;
    }
    if (gone_) {
        return FT_IO_ERROR;
    }
    queued = static_cast<std::uint32_t>(queue_.size());
    return FT_OK;
}

FtStatus FtdiBridge::read(std::uint8_t* buffer, std::uint32_t wanted, std::uint32_t& got) {
    got = 0;
    std::shared_lock lock(lifeMutex_);
    if (!open_) {
        return FT_INVALID_HANDLE;
    }
    if (gone_) {
        return FT_IO_ERROR;
    }
    got = static_cast<std::uint32_t>(queue_.pop(buffer, wanted));
    return FT_OK;
}

FtStatus FtdiBridge::write(const std::uint8_t* data, std::uint32_t count, std::uint32_t& written) {
    written = 0;
    std::shared_lock lock(lifeMutex_);
    if (!open_) {
        return FT_INVALID_HANDLE;
    }
    if (gone_) {
        return FT_IO_ERROR;
    }
    if (count == 0) {
        return FT_OK;
    }
    std::lock_guard writeLock(writeMutex_);
    const int length = static_cast<int>(std::min<std::uint32_t>(count, INT_MAX));
    int moved = 0;
    const int rc = api_->bulkOut(data, length, moved, writeTimeoutMs_.load());
    written = static_cast<std::uint32_t>(std::clamp(moved, 0, length));
    if (rc == usb_error::kNoDevice) {
        gone_ = true;
    }
    return rc == 0 && written == count ? FT_OK : FT_IO_ERROR;
}

// Unplugged shows in sysfs at once; a device that left and came back under
// the same path has a new address.
bool FtdiBridge::stillInSysfs() const {
    if (opened_.sysfsDir.empty()) return true;
    const auto address = readNumber(opened_.sysfsDir / "devnum");
    return address && *address == opened_.address;
}

// --- the rest ---------------------------------------------------------------

void FtdiBridge::setDataNotifier(std::function<void()> notify) { queue_.setListener(std::move(notify)); }

BridgeCounters FtdiBridge::counters() const {
    return {queue_.dropped(), readTimeouts_.load(std::memory_order_relaxed),
            chipOverruns_.load(std::memory_order_relaxed)};
}

std::optional<int> FtdiBridge::latencyTimerMs() const {
    std::shared_lock lock(lifeMutex_);
    const int ms = latencyMs_.load();
    return open_ && ms >= 0 ? std::optional<int>(ms) : std::nullopt;
}

void FtdiBridge::setLastError(std::string text) {
    std::lock_guard lock(errorMutex_);
    lastError_ = std::move(text);
}

std::string FtdiBridge::lastErrorText() const {
    std::lock_guard lock(errorMutex_);
    return lastError_;
}

std::string FtdiBridge::readerScheduling() const {
    std::lock_guard lock(schedulingMutex_);
    return scheduling_;
}

std::string FtdiBridge::describe() const {
    std::shared_lock lock(lifeMutex_);
    return open_ ? "ftdi " + product_ + ", reader " + readerScheduling() : std::string("ftdi");
}

}  // namespace voltaris
