#pragma once
// The connection manager thread: finds and opens the kit, configures the
// bridge, identifies the board, checks its firmware, watches for removal and
// hands every change to the user-interface thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

#include "link/LinkContext.h"

namespace voltaris {

class Commands;
class ReceiveThread;
class Settings;

struct LinkTimings {
    std::chrono::milliseconds settleAfterOpen{500};
    std::chrono::milliseconds retryPause{10};
    std::chrono::milliseconds monitorPause{10};
};

// What the manager hands to the user-interface thread.
class ConnectionEvents {
public:
    virtual ~ConnectionEvents() = default;
    // Runs fn on the user-interface thread and waits; false when given up because
    // the manager is stopping.
    virtual bool runOnUiThread(std::function<void()> fn, std::stop_token stop) = 0;
    virtual void onBoardNotAnswering() = 0;
    virtual void onConnected() = 0;
    virtual void onDisconnected() = 0;
    virtual void showFirmwareWarning() = 0;
    // The kit is there but cannot be opened; told once per distinct reason.
    virtual void reportOpenFailure(const std::string& reason) = 0;
};

// Lowest firmware version (hundredths) the settings ask for this hardware
// version: key "0x" + two upper-case hex digits in [Firmware]; low 8 bits count.
std::uint8_t requiredFirmware(const Settings& settings, std::uint8_t hwVersion);

class ConnectionManager {
public:
    enum State : std::uint8_t { Probe = 0, RetryPause = 1, Identify = 2, Monitor = 3 };

    ConnectionManager(LinkContext& link, Commands& commands, ReceiveThread& receiver, const Settings& settings,
                      ConnectionEvents& events, std::atomic<bool>& registerPollEnabled, LinkTimings timings = {});
    ~ConnectionManager();

    void start();
    void requestStop();
    void join();

    State state() const { return state_.load(); }

private:
    void run(std::stop_token stop);
    bool openOrCheckDevice(std::stop_token stop);
    void checkFirmwareVersion(std::stop_token stop);
    void sleepFor(std::chrono::milliseconds d, std::stop_token stop);

    LinkContext& link_;
    Commands& commands_;
    ReceiveThread& receiver_;
    const Settings& settings_;
    ConnectionEvents& events_;
    std::atomic<bool>& registerPollEnabled_;
    LinkTimings timings_;
    std::atomic<State> state_{Probe};
    std::string reportedOpenFailure_;
    std::jthread thread_;
};

}  // namespace voltaris
