/*
 * Adapts a SimKit to the UsbBridge status-code interface so the program can drive a simulated kit
 * as if it were a real bridge. openEx checks the description and the plug state and records the
 * kit's plug session. After that, each data call goes through usable(), which fails once the kit
 * has been unplugged or replugged. With the chip emulated, kit output passes through BridgeChip
 * into queue_; pumpChip fills the queue from the pump thread, from getQueueStatus and from write,
 * and read drains it. Without emulation, reads take bytes straight from the kit.
 */
#include "sim/SimBridge.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace voltaris::sim {

using namespace std::chrono_literals;

SimBridge::SimBridge(std::shared_ptr<SimKit> kit, bool emulateBridgeChip)
    : kit_(std::move(kit)), emulateChip_(emulateBridgeChip) {}

SimBridge::~SimBridge() { close(); }

// lastError_ is rewritten on every call and left empty on success, so an earlier failure's text
// does not linger. Opening an already open bridge returns FT_OK without re-reading the session or
// restarting the pump.
FtStatus SimBridge::openEx(const std::string& description) {
    FtStatus status = FT_OK;
    std::string why;
    if (description != kDeviceDescription) {
        status = FT_DEVICE_NOT_FOUND;
        why =
            "No simulated device is called \"" + description + "\"; the kit answers to \"" + kDeviceDescription + "\".";
    } else if (!kit_->plugged()) {
        status = FT_DEVICE_NOT_FOUND;
        why = "The simulated kit is unplugged. Plug it in again to connect.";
    } else if (!open_) {
        session_ = kit_->plugSession();
        if (emulateChip_) {
            {
                const std::scoped_lock lock(chipMutex_);
                // Chip state survives a close and reopen within one plug-in and is reset only when
                // the kit has been plugged in again since it was last used.
                if (chipSession_ != session_) chip_.reset();  // powered up afresh by the replug
                chipSession_ = session_;
                queue_.clear();
            }
            // The thread starts only after the queue has been emptied under the lock, so it never
            // pumps into stale contents.
            pump_ = std::jthread([this](std::stop_token stop) { pumpLoop(stop); });
        }
        open_ = true;
    }
    const std::scoped_lock lock(errorMutex_);
    lastError_ = std::move(why);
    return status;
}

FtStatus SimBridge::close() {
    // The exchange makes a second close return FT_INVALID_HANDLE, so the destructor's call after
    // an explicit close does nothing. The join finishes before return, so the pump thread never
    // runs on a destroyed bridge.
    if (!open_.exchange(false)) return FT_INVALID_HANDLE;
    if (pump_.joinable()) {
        pump_.request_stop();
        pump_.join();
    }
    return FT_OK;
}

bool SimBridge::isOpen() const { return open_; }

FtStatus SimBridge::usable() const {
    if (!open_) return FT_INVALID_HANDLE;
    // For example, a bridge opened on session 2 gets FT_IO_ERROR after an unplug, and keeps
    // getting it after a replug, because the kit is then on session 3; only close and openEx
    // recover.
    return kit_->plugged() && kit_->plugSession() == session_ ? FT_OK : FT_IO_ERROR;
}

FtStatus SimBridge::getDeviceInfo() { return usable(); }

// These setters check only open_, not the plug state, so they still succeed on a stale handle.
FtStatus SimBridge::setBaudRate(std::uint32_t) { return whenOpen(); }

FtStatus SimBridge::setLatencyTimer(std::uint8_t ms) {
    if (const FtStatus s = whenOpen(); s != FT_OK) return s;
    const std::scoped_lock lock(chipMutex_);
    chip_.setLatencyMs(ms);
    return FT_OK;
}

FtStatus SimBridge::setFlowControl(std::uint16_t, std::uint8_t, std::uint8_t) { return whenOpen(); }
FtStatus SimBridge::setUsbParameters(std::uint32_t, std::uint32_t) { return whenOpen(); }
FtStatus SimBridge::setDataCharacteristics(std::uint8_t, std::uint8_t, std::uint8_t) { return whenOpen(); }
FtStatus SimBridge::setTimeouts(std::uint32_t, std::uint32_t) { return whenOpen(); }

FtStatus SimBridge::purge(std::uint32_t mask) {
    if (const FtStatus s = whenOpen(); s != FT_OK) return s;
    // Host writes reach the kit at once, so there is never anything to purge on TX.
    if (mask & FT_PURGE_RX) {
        const std::scoped_lock lock(chipMutex_);
        kit_->purgeOutput();
        chip_.purge();
        queue_.clear();
    }
    return FT_OK;
}

void SimBridge::pumpChip() {
    // Up to 64 KiB per pass on the stack; take may return fewer bytes, including none.
    std::array<std::uint8_t, 64 * 1024> produced;
    std::vector<std::uint8_t> toHost;
    const std::scoped_lock lock(chipMutex_);
    const std::size_t n = kit_->take(produced.data(), produced.size());
    // The chip is given the queue's remaining room along with the bytes and the kit's clock; what
    // it hands over is pushed in the same locked step.
    chip_.transfer({produced.data(), n}, kit_->now(), queue_.capacity() - queue_.size(), toHost);
    queue_.push(toHost.data(), toHost.size());
}

void SimBridge::pumpLoop(std::stop_token stop) {
    // The host controller asks the chip for data all the time; this is that
    // asking, often enough for a 2 ms latency timer.
    while (!stop.stop_requested()) {
        // Pumping pauses while the handle is stale but the thread keeps running until close.
        if (usable() == FT_OK) pumpChip();
        std::this_thread::sleep_for(1ms);
    }
}

FtStatus SimBridge::getQueueStatus(std::uint32_t& queued) {
    queued = 0;
    if (const FtStatus s = usable(); s != FT_OK) return s;
    if (emulateChip_) {
        // Pumping first makes the count include whatever the chip has released up to this moment.
        pumpChip();
        queued = static_cast<std::uint32_t>(queue_.size());
        return FT_OK;
    }
    // Clamped so that more than UINT32_MAX pending bytes reports UINT32_MAX instead of wrapping.
    queued = static_cast<std::uint32_t>(std::min<std::size_t>(kit_->available(), UINT32_MAX));
    return FT_OK;
}

FtStatus SimBridge::read(std::uint8_t* buffer, std::uint32_t wanted, std::uint32_t& got) {
    got = 0;
    if (const FtStatus s = usable(); s != FT_OK) return s;
    got = static_cast<std::uint32_t>(emulateChip_ ? queue_.pop(buffer, wanted) : kit_->take(buffer, wanted));
    return FT_OK;
}

FtStatus SimBridge::write(const std::uint8_t* data, std::uint32_t count, std::uint32_t& written) {
    written = 0;
    if (const FtStatus s = usable(); s != FT_OK) return s;
    // written always equals count, even though the kit drops request bytes its ring has no room
    // for.
    kit_->receive(data, count);
    written = count;
    // The answer leaves the board now; the chip's timer starts with it.
    if (emulateChip_) pumpChip();
    return FT_OK;
}

void SimBridge::setDataNotifier(std::function<void()> notify) { queue_.setListener(std::move(notify)); }

BridgeCounters SimBridge::counters() const {
    const std::scoped_lock lock(chipMutex_);
    // readTimeouts is always 0 here.
    return {.queueOverflowBytes = queue_.dropped(), .readTimeouts = 0, .chipOverruns = chip_.overrunBytes()};
}

std::optional<int> SimBridge::latencyTimerMs() const {
    // nullopt both when the chip is not emulated and when the bridge is closed.
    if (!emulateChip_ || !open_) return std::nullopt;
    const std::scoped_lock lock(chipMutex_);
    return chip_.latencyMs();
}

std::string SimBridge::lastErrorText() const {
    const std::scoped_lock lock(errorMutex_);
    return lastError_;
}

std::string SimBridge::describe() const { return "sim " + std::string(kitName(kit_->kit())); }

std::unique_ptr<UsbBridge> makeSimBridge(int kit) {
    const auto type = kitTypeFromModel(kit);
    // Only 6200 and 6202 map to a kit type; any other number throws before anything is built.
    if (!type) throw std::invalid_argument("simulated kit must be 6200 or 6202, not " + std::to_string(kit));
    return std::make_unique<SimBridge>(std::make_shared<SimKit>(*type), true);
}

}  // namespace voltaris::sim
