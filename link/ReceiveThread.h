#pragma once
// The receive thread: reads whatever the bridge has queued into the ring,
// finds and checks frames, decodes answers into DeviceState and marks them
// answered. Created paused; the connection manager resumes it after each open.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>

#include "link/LinkContext.h"
#include "link/LinkCounters.h"
#include "wire/FrameParser.h"

namespace voltaris {

// Receives the ADC data frames (identifiers 0x50 and 0x51).
class AdcSink {
public:
    virtual ~AdcSink() = default;
    virtual void storeMainDataFrame(std::span<const std::uint8_t> payload) = 0;
    virtual void storeSingleDataFrame(std::span<const std::uint8_t> payload) = 0;
};

// Decodes one checked frame and then marks its identifier answered, or
// incomplete when the answer lacks a field its sender reads (the wait then
// fails). Short answers fill only the fields they carry.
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
    // Purges the driver's receive queue, empties the ring and zeroes the
    // counters: a new connection starts from nothing. Only while paused.
    void resetReceiveSide();
    void requestStop();
    void join();

    std::uint64_t framesDispatched() const { return frames_.load(std::memory_order_relaxed); }
    // Since the last resetReceiveSide(); any thread.
    LinkCounters counters() const;

    // One pass of the loop body without the thread: read, then parse and
    // dispatch everything complete. Returns the bytes queued by the driver.
    std::uint32_t pollOnce();

    // While bytes stream in, each pass waits this long for more instead of
    // waking for every USB packet (hundreds a second). Bytes that come while
    // a sender waits for its answer are taken at once.
    static constexpr std::chrono::milliseconds kGather{10};

private:
    void run(std::stop_token stop);
    void dataArrived();  // the bridge's reader thread queued bytes
    void publishCounters();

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
    bool gathering_ = false;     // in the streaming pause; guarded by mutex_
    bool tookAll_ = false;       // the last pass read everything queued
    bool running_ = false;       // started; guarded by mutex_
    std::stop_token stopToken_;  // the thread's, guarded by mutex_
    std::atomic<std::uint64_t> frames_{0};
    // The parser's counters, copied once per poll rather than counted per
    // frame: the parser stays plain and the hot loop free of atomics.
    struct Published {
        std::atomic<std::uint64_t> frames{0}, header{0}, payload{0}, endByte{0}, length{0}, skipped{0};
    } published_;
    std::jthread thread_;
};

}  // namespace voltaris
