/*
 * Picks one of two backends when the link opens and forwards every later call to it. openEx holds
 * openMutex_ and, when roots are set and sysfsShowsUsb reports true for them, chooses by the
 * kernel driver each matching kit is bound to; otherwise it tries first_ and then second_. Both
 * paths open through openWith, which sets active_ and clears the saved error, or keeps the failing
 * status and reason for the caller to store in lastError_. Forwarded calls read active_ once and
 * return FT_INVALID_HANDLE while nothing is open; close() clears active_ under the same mutex that
 * open holds.
 */
#include "link/usb_bridge/AutoBridge.h"

#include "link/usb_bridge/FtdiBridge.h"
#include "link/usb_bridge/SerialBridge.h"

namespace voltaris {

// Keep: when ftdi_sio holds the chip, someone may be using its tty; take the
// tty route then rather than pulling the device from under them.
AutoBridge::AutoBridge(std::string serialNumber)
    : AutoBridge(
          std::make_unique<FtdiBridge>(makeLibFtdiApi(), FtdiBridge::KernelDriver::Keep,
                                       FtdiHost{.serialNumber = serialNumber}),
          std::make_unique<SerialBridge>("", "/sys", "/dev", SerialHost{}, serialNumber), SystemRoots{},
          [] { return std::chrono::steady_clock::now(); }, serialNumber) {}

// With no roots_, openEx always takes openInOrder, and now_ and serialNumber_ stay empty.
AutoBridge::AutoBridge(std::unique_ptr<UsbBridge> first, std::unique_ptr<UsbBridge> second)
    : first_(std::move(first)), second_(std::move(second)) {}

AutoBridge::AutoBridge(std::unique_ptr<UsbBridge> ftdi, std::unique_ptr<UsbBridge> serial, SystemRoots roots, Now now,
                       std::string serialNumber)
    : first_(std::move(ftdi)),
      second_(std::move(serial)),
      roots_(std::move(roots)),
      now_(std::move(now)),
      serialNumber_(std::move(serialNumber)) {}

AutoBridge::~AutoBridge() { close(); }

FtStatus AutoBridge::openEx(const std::string& description) {
    std::lock_guard lock(openMutex_);
    // A second open while one backend is active touches neither backend and reports success.
    if (active_.load() != nullptr) {
        return FT_OK;
    }
    return roots_ && sysfsShowsUsb(*roots_) ? openByDriver(description) : openInOrder(description);
}

// True when `backend` opened; else keeps its status and reason when it had one.
bool AutoBridge::openWith(UsbBridge* backend, const std::string& description, FtStatus& result, std::string& reason) {
    const FtStatus status = backend->openEx(description);
    if (status == FT_OK) {
        active_ = backend;
        std::lock_guard errorLock(errorMutex_);
        lastError_.clear();
        return true;
    }
    // FT_DEVICE_NOT_FOUND never overwrites result, so a more specific failure survives; only when
    // every attempt reports not-found does the caller's initial not-found come back.
    if (status != FT_DEVICE_NOT_FOUND) {
        result = status;
    }
    // The later reason wins: when libftdi is refused because the kernel
    // driver holds the chip, the tty's problem is the one to fix.
    if (std::string text = backend->lastErrorText(); !text.empty()) {
        reason = std::move(text);
    }
    return false;
}

FtStatus AutoBridge::openInOrder(const std::string& description) {
    FtStatus result = FT_DEVICE_NOT_FOUND;
    std::string reason;
    // The list order is the preference: second_ is tried only after first_ failed.
    for (UsbBridge* backend : {first_.get(), second_.get()}) {
        if (openWith(backend, description, result, reason)) return FT_OK;
    }
    std::lock_guard errorLock(errorMutex_);
    lastError_ = std::move(reason);
    return result;
}

FtStatus AutoBridge::openByDriver(const std::string& description) {
    FtStatus result = FT_DEVICE_NOT_FOUND;
    std::string reason;
    // Only kits seen in this pass carry their first-unbound time forward; a kit that vanished or
    // gained a driver starts its grace again.
    std::map<std::string, std::chrono::steady_clock::time_point> stillUnbound;
    const auto now = now_();
    for (const KitOnUsb& kit : findKitsOnUsb(*roots_, description)) {
        // An empty serialNumber_ matches any kit; a kit with another serial is skipped and changes
        // neither result nor reason.
        if (!serialNumber_.empty() && kit.serialNumber != serialNumber_) continue;
        const std::string where = "the kit on USB bus " + std::to_string(kit.bus) + " device " +
                                  std::to_string(kit.address) + " (" + kit.node() + ")";
        if (kit.driver == "ftdi_sio") {
            if (openWith(second_.get(), description, result, reason)) return FT_OK;
        } else if (kit.driver.empty()) {
            // try_emplace keeps the first time seen: a kit first unbound at t=0 is left alone on a
            // call at t=1.5 s (below the 2000 ms grace) and handed to libftdi on a call at t=2.1
            // s.
            const auto since = unboundSince_.try_emplace(kit.usbPath, now).first->second;
            stillUnbound[kit.usbPath] = since;
            if (now - since >= kUnboundGrace && openWith(first_.get(), description, result, reason)) {
                // Cleared on success so a later reopen waits out the grace again.
                unboundSince_.clear();
                return FT_OK;
            }
        } else if (kit.driver == "usbfs") {
            // Nothing is opened here; the holders, if any are visible, are joined with commas into
            // the reason.
            result = FT_DEVICE_NOT_OPENED;
            std::string names;
            for (const std::string& h : kit.holders) names += (names.empty() ? "" : ", ") + h;
            reason = where + " is in use by another program" +
                     (names.empty() ? " (this user cannot see which; 'sudo lsof " + kit.node() + "' names it)"
                                    : ": " + names) +
                     ". Close it and the kit will connect.";
        } else {
            result = FT_DEVICE_NOT_OPENED;
            reason = where + " is held by the kernel driver " + kit.driver + ", which is not the kit's.";
        }
    }
    // With several kits, the result and reason of the last one examined are the ones kept.
    unboundSince_ = std::move(stillUnbound);
    std::lock_guard errorLock(errorMutex_);
    lastError_ = std::move(reason);
    return result;
}

FtStatus AutoBridge::close() {
    std::lock_guard lock(openMutex_);
    // The exchange runs under openMutex_, so a close cannot interleave with an open; with nothing
    // open it reports FT_INVALID_HANDLE.
    UsbBridge* backend = active_.exchange(nullptr);
    return backend != nullptr ? backend->close() : FT_INVALID_HANDLE;
}

bool AutoBridge::isOpen() const { return active_.load() != nullptr; }

FtStatus AutoBridge::getDeviceInfo() {
    return forward([](UsbBridge& b) { return b.getDeviceInfo(); });
}

FtStatus AutoBridge::setBaudRate(std::uint32_t baud) {
    return forward([&](UsbBridge& b) { return b.setBaudRate(baud); });
}

FtStatus AutoBridge::setLatencyTimer(std::uint8_t ms) {
    return forward([&](UsbBridge& b) { return b.setLatencyTimer(ms); });
}

FtStatus AutoBridge::setFlowControl(std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) {
    return forward([&](UsbBridge& b) { return b.setFlowControl(flow, xon, xoff); });
}

FtStatus AutoBridge::setUsbParameters(std::uint32_t inSize, std::uint32_t outSize) {
    return forward([&](UsbBridge& b) { return b.setUsbParameters(inSize, outSize); });
}

FtStatus AutoBridge::setDataCharacteristics(std::uint8_t bits, std::uint8_t stop, std::uint8_t parity) {
    return forward([&](UsbBridge& b) { return b.setDataCharacteristics(bits, stop, parity); });
}

FtStatus AutoBridge::setTimeouts(std::uint32_t readMs, std::uint32_t writeMs) {
    return forward([&](UsbBridge& b) { return b.setTimeouts(readMs, writeMs); });
}

FtStatus AutoBridge::purge(std::uint32_t mask) {
    return forward([&](UsbBridge& b) { return b.purge(mask); });
}

FtStatus AutoBridge::getQueueStatus(std::uint32_t& queued) {
    // Zeroed first, because forward does not call the backend while nothing is open.
    queued = 0;
    return forward([&](UsbBridge& b) { return b.getQueueStatus(queued); });
}

FtStatus AutoBridge::read(std::uint8_t* buffer, std::uint32_t wanted, std::uint32_t& got) {
    got = 0;
    return forward([&](UsbBridge& b) { return b.read(buffer, wanted, got); });
}

FtStatus AutoBridge::write(const std::uint8_t* data, std::uint32_t count, std::uint32_t& written) {
    written = 0;
    return forward([&](UsbBridge& b) { return b.write(data, count, written); });
}

// Both get the notifier because either may be the one opened later.
void AutoBridge::setDataNotifier(std::function<void()> notify) {
    first_->setDataNotifier(notify);
    second_->setDataNotifier(std::move(notify));
}

// Sums both backends, including the one that is not open.
BridgeCounters AutoBridge::counters() const {
    const BridgeCounters a = first_->counters();
    const BridgeCounters b = second_->counters();
    return {a.queueOverflowBytes + b.queueOverflowBytes, a.readTimeouts + b.readTimeouts,
            a.chipOverruns + b.chipOverruns};
}

std::optional<int> AutoBridge::latencyTimerMs() const {
    UsbBridge* backend = active_.load();
    return backend != nullptr ? backend->latencyTimerMs() : std::nullopt;
}

// The active backend's own text comes first; otherwise the text from the last failed open, which a
// successful open empties.
std::string AutoBridge::lastErrorText() const {
    // While open, what the backend saw (a chip that stopped answering).
    if (UsbBridge* backend = active_.load()) {
        if (std::string text = backend->lastErrorText(); !text.empty()) return text;
    }
    std::lock_guard lock(errorMutex_);
    return lastError_;
}

std::string AutoBridge::describe() const {
    UsbBridge* backend = active_.load();
    // Reports "auto" until a backend has opened.
    return backend != nullptr ? backend->describe() : std::string("auto");
}

}  // namespace voltaris
