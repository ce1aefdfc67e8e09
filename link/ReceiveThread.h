#pragma once
// The receive thread: reads whatever the bridge has queued into the ring,
// finds and checks frames, decodes answers into DeviceState and marks them
// answered. Created paused; the connection manager resumes it after each open.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>

#include "link/LinkContext.h"
#include "wire/FrameParser.h"

namespace voltaris {

// Receives the ADC data frames (identifiers 0x50 and 0x51).
class AdcSink {
public:
    virtual ~AdcSink() = default;
    virtual void storeMainDataFrame(std::span<const std::uint8_t> payload) = 0;
    virtual void storeSingleDataFrame(std::span<const std::uint8_t> payload) = 0;
};

// Decodes one checked frame and then marks its identifier answered. Short
// answers fill only the fields they carry.
void dispatchFrame(const Frame& frame, DeviceStateStore& device, CommandStatusTable& status, AdcSink* adc);

class ReceiveThread {
public:
    explicit ReceiveThread(LinkContext& link);
    ~ReceiveThread();

    void setAdcSink(AdcSink* sink) { adc_ = sink; }

    // Starts the thread in the paused state.
    void start();
    // Returns once the loop is parked at its head (or not running). Safe on
    // any thread, also while another thread joins this one.
    void pauseReceiving();
    void resumeReceiving();
    // Purges the driver's receive queue and empties the ring; only while paused.
    void resetReceiveSide();
    void requestStop();
    void join();

    std::uint64_t framesDispatched() const { return frames_.load(std::memory_order_relaxed); }

    // One pass of the loop body without the thread: read, then parse and
    // dispatch everything complete. Returns the bytes queued by the driver.
    std::uint32_t pollOnce();

private:
    void run(std::stop_token stop);
    void dataArrived();  // the bridge's reader thread queued bytes

    LinkContext& link_;
    AdcSink* adc_ = nullptr;
    RxRing ring_;
    FrameParser parser_;
    Frame frame_;
    std::unique_ptr<std::uint8_t[]> scratch_;

    std::mutex mutex_;
    std::condition_variable_any cv_;
    bool pauseRequested_ = true;
    bool parked_ = false;
    bool dataReady_ = false;     // guarded by mutex_
    bool running_ = false;       // started; guarded by mutex_
    std::stop_token stopToken_;  // the thread's, guarded by mutex_
    std::atomic<std::uint64_t> frames_{0};
    std::jthread thread_;
};

}  // namespace voltaris
