#include "sim/SimBridge.h"

#include <algorithm>
#include <stdexcept>

namespace voltaris::sim {

SimBridge::SimBridge(std::shared_ptr<SimKit> kit) : kit_(std::move(kit)) {}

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
    } else {
        session_ = kit_->plugSession();
        open_ = true;
    }
    const std::scoped_lock lock(errorMutex_);
    lastError_ = std::move(why);
    return status;
}

FtStatus SimBridge::close() { return open_.exchange(false) ? FT_OK : FT_INVALID_HANDLE; }

bool SimBridge::isOpen() const { return open_; }

FtStatus SimBridge::usable() const {
    if (!open_) return FT_INVALID_HANDLE;
    return kit_->plugged() && kit_->plugSession() == session_ ? FT_OK : FT_IO_ERROR;
}

FtStatus SimBridge::getDeviceInfo() { return usable(); }

FtStatus SimBridge::setBaudRate(std::uint32_t) { return whenOpen(); }
FtStatus SimBridge::setLatencyTimer(std::uint8_t) { return whenOpen(); }
FtStatus SimBridge::setFlowControl(std::uint16_t, std::uint8_t, std::uint8_t) { return whenOpen(); }
FtStatus SimBridge::setUsbParameters(std::uint32_t, std::uint32_t) { return whenOpen(); }
FtStatus SimBridge::setDataCharacteristics(std::uint8_t, std::uint8_t, std::uint8_t) { return whenOpen(); }
FtStatus SimBridge::setTimeouts(std::uint32_t, std::uint32_t) { return whenOpen(); }

FtStatus SimBridge::purge(std::uint32_t mask) {
    if (const FtStatus s = whenOpen(); s != FT_OK) return s;
    // Host writes reach the kit at once, so there is never anything to purge on TX.
    if (mask & FT_PURGE_RX) kit_->purgeOutput();
    return FT_OK;
}

FtStatus SimBridge::getQueueStatus(std::uint32_t& queued) {
    queued = 0;
    if (const FtStatus s = usable(); s != FT_OK) return s;
    queued = static_cast<std::uint32_t>(std::min<std::size_t>(kit_->available(), UINT32_MAX));
    return FT_OK;
}

FtStatus SimBridge::read(std::uint8_t* buffer, std::uint32_t wanted, std::uint32_t& got) {
    got = 0;
    if (const FtStatus s = usable(); s != FT_OK) return s;
    got = static_cast<std::uint32_t>(kit_->take(buffer, wanted));
    return FT_OK;
}

FtStatus SimBridge::write(const std::uint8_t* data, std::uint32_t count, std::uint32_t& written) {
    written = 0;
    if (const FtStatus s = usable(); s != FT_OK) return s;
    kit_->receive(data, count);
    written = count;
    return FT_OK;
}

std::string SimBridge::lastErrorText() const {
    const std::scoped_lock lock(errorMutex_);
    return lastError_;
}

std::string SimBridge::describe() const { return "sim " + std::string(kitName(kit_->kit())); }

std::unique_ptr<UsbBridge> makeSimBridge(int kit) {
    const auto type = kitTypeFromModel(kit);
    if (!type) throw std::invalid_argument("simulated kit must be 6200 or 6202, not " + std::to_string(kit));
    return std::make_unique<SimBridge>(std::make_shared<SimKit>(*type));
}

}  // namespace voltaris::sim
