/*
 * Runs the connection thread as a loop over four states. Probe opens and configures the bridge,
 * Identify asks the board for its features and checks the firmware, Monitor polls the open device
 * every monitorPause, and RetryPause waits before the next Probe. Each outcome reaches the user
 * interface through ConnectionEvents::runOnUiThread, which blocks this thread until the call ran
 * or a stop is requested. The state is atomic so state() can be read from other threads, and the
 * destructor stops and joins so the thread never outlives the references it holds.
 */
#include "link/ConnectionManager.h"

#include <condition_variable>
#include <mutex>

#include "base/Format.h"
#include "base/Settings.h"
#include "link/Commands.h"
#include "link/ReceiveThread.h"

namespace voltaris {

std::uint8_t requiredFirmware(const Settings& settings, std::uint8_t hwVersion) {
    // A missing key reads 0. Only the low 8 bits are kept, so a setting of 0x1F4 becomes 0xF4.
    const long v = settings.readInt("Firmware", hexText(hwVersion, 2), 0);
    return static_cast<std::uint8_t>(v & 0xFF);
}

ConnectionManager::ConnectionManager(LinkContext& link, Commands& commands, ReceiveThread& receiver,
                                     const Settings& settings, ConnectionEvents& events,
                                     std::atomic<bool>& registerPollEnabled, LinkTimings timings)
    : link_(link),
      commands_(commands),
      receiver_(receiver),
      settings_(settings),
      events_(events),
      registerPollEnabled_(registerPollEnabled),
      timings_(timings) {}

ConnectionManager::~ConnectionManager() {
    requestStop();
    join();
}

void ConnectionManager::start() {
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
}

void ConnectionManager::requestStop() { thread_.request_stop(); }

void ConnectionManager::join() {
    if (thread_.joinable()) thread_.join();
}

void ConnectionManager::sleepFor(std::chrono::milliseconds d, std::stop_token stop) {
    // Interruptible, so shutting down never waits out the 500 ms settle time.
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is never true and nothing notifies cv, so the wait ends only at the deadline
    // or when a stop is requested.
    cv.wait_for(lock, stop, d, [] { return false; });
}

void ConnectionManager::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        switch (state_.load()) {
            case Probe:
                state_ = openOrCheckDevice(stop) ? Identify : RetryPause;
                break;
            case RetryPause:
                sleepFor(timings_.retryPause, stop);
                state_ = Probe;
                break;
            case Identify:
                if (commands_.getFeatures() != 0) {
                    events_.runOnUiThread([this] { events_.onBoardNotAnswering(); }, stop);
                    state_ = RetryPause;
                } else {
                    checkFirmwareVersion(stop);
                    // This check keeps onConnected from being posted once shutdown has begun.
                    if (stop.stop_requested()) break;
                    events_.runOnUiThread([this] { events_.onConnected(); }, stop);
                    state_ = Monitor;
                }
                break;
            case Monitor:
                if (!openOrCheckDevice(stop)) {
                    events_.runOnUiThread([this] { events_.onDisconnected(); }, stop);
                    state_ = RetryPause;
                } else {
                    sleepFor(timings_.monitorPause, stop);
                }
                break;
            default:
                state_ = Probe;
        }
    }
}

bool ConnectionManager::openOrCheckDevice(std::stop_token stop) {
    UsbBridge& usb = *link_.bridge;
    // An open device is only checked. On an error it is closed, the register poll and the
    // receiving stop, and hw_type is cleared before failure is returned.
    if (usb.isOpen()) {
        const FtStatus st = usb.getDeviceInfo();
        link_.lastDriverStatus.store(st);
        if (st == FT_OK) return true;
        // A backend that saw more than an unplug (a chip that stopped
        // answering) says so; logged before the disconnect.
        if (std::string reason = usb.lastErrorText(); !reason.empty()) {
            events_.runOnUiThread([this, reason] { events_.reportOpenFailure(reason); }, stop);
        }
        usb.close();
        registerPollEnabled_.store(false);
        receiver_.pauseReceiving();
        link_.device->update([](DeviceState& s) { s.features.hw_type = 0; });
        return false;
    }

    const FtStatus st = usb.openEx(kDeviceDescription);
    link_.lastDriverStatus.store(st);
    if (st != FT_OK) {
        // Only a device that is there but cannot be opened is reported, once per distinct reason;
        // any other status means it is gone and forgets the last reason.
        if (st == FT_DEVICE_NOT_OPENED) {
            const std::string reason = usb.lastErrorText();
            if (!reason.empty() && reason != reportedOpenFailure_) {
                reportedOpenFailure_ = reason;
                events_.runOnUiThread([this, reason] { events_.reportOpenFailure(reason); }, stop);
            }
        } else {
            reportedOpenFailure_.clear();  // gone: a later failure is news again
        }
        return false;
    }
    reportedOpenFailure_.clear();
    // Waits settleAfterOpen, then sets 3,000,000 baud, latency timer 2, flow control off, USB
    // parameters 65536 and 65536, data characteristics 8, 0, 0 and timeouts of 100 and 100.
    sleepFor(timings_.settleAfterOpen, stop);
    // The setting calls' statuses are kept but not acted on.
    link_.lastDriverStatus.store(usb.setBaudRate(3000000));
    link_.lastDriverStatus.store(usb.setLatencyTimer(2));
    link_.lastDriverStatus.store(usb.setFlowControl(0, 0, 0));
    link_.lastDriverStatus.store(usb.setUsbParameters(65536, 65536));
    link_.lastDriverStatus.store(usb.setDataCharacteristics(8, 0, 0));
    link_.lastDriverStatus.store(usb.setTimeouts(100, 100));
    // The receive side is paused, reset and resumed so reading starts afresh on the newly opened
    // device.
    receiver_.pauseReceiving();
    receiver_.resetReceiveSide();
    receiver_.resumeReceiving();
    return true;
}

void ConnectionManager::checkFirmwareVersion(std::stop_token stop) {
    // Reads the features that the Identify step's getFeatures answer stored in the device state.
    const Features f = link_.device->snapshot().features;
    if (f.fw_version < requiredFirmware(settings_, f.hw_version))
        events_.runOnUiThread([this] { events_.showFirmwareWarning(); }, stop);
}

}  // namespace voltaris
