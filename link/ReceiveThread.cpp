#include "link/ReceiveThread.h"

#include <algorithm>
#include <chrono>

namespace voltaris {

using namespace std::chrono_literals;

namespace {
std::int32_t le16(const Frame& f, std::size_t at) {
    return static_cast<std::int32_t>(f.payload[at] | (f.payload[at + 1] << 8));
}
}  // namespace

void dispatchFrame(const Frame& frame, DeviceStateStore& device, CommandStatusTable& status, AdcSink* adc) {
    const std::size_t n = frame.length;
    // Each field is taken only when the answer carries it; a short answer
    // leaves the rest as it was.
    auto has = [n](std::size_t offset, std::size_t size) { return offset + size <= n; };
    // The fields a waiting sender reads; an answer without them fails its wait
    // instead of passing stale values off as the board's.
    bool complete = true;
    switch (frame.id) {
        case COMMAND_GET_FEATURES:
            complete = has(0, 12);
            device.update([&](DeviceState& s) {
                auto& f = s.features;
                if (has(0, 1)) f.hw_type = frame.payload[0];
                if (has(1, 1)) f.hw_version = frame.payload[1];
                if (has(2, 1)) f.fw_version = frame.payload[2];
                if (has(4, 2)) f.capability = le16(frame, 4);
                for (std::size_t i = 0; i < f.reserved.size() && has(6 + i, 1); ++i)
                    f.reserved[i] = frame.payload[6 + i];
            });
            break;
        case COMMAND_GET_SYS_STATUS:
            complete = has(0, 7);
            device.update([&](DeviceState& s) {
                auto& st = s.sysStatus;
                if (has(0, 1)) st.vbus = frame.payload[0];
                if (has(1, 2)) st.error_comm = le16(frame, 1);
                if (has(3, 2)) st.error_sys = le16(frame, 3);
                if (has(5, 2)) st.supply_voltage = le16(frame, 5);
            });
            break;
        case COMMAND_GET_MODE:
            complete = has(0, 2);
            device.update([&](DeviceState& s) {
                if (has(0, 1)) s.mode.mode = frame.payload[0];
                if (has(1, 1)) s.mode.interface = frame.payload[1];
            });
            break;
        case COMMAND_GET_SWITCHES:
            complete = has(0, 2);
            if (has(0, 2)) device.update([&](DeviceState& s) { s.switches = le16(frame, 0); });
            break;
        case COMMAND_GET_ADC_CONFIG:
            complete = has(0, 3);
            device.update([&](DeviceState& s) {
                if (has(0, 2)) s.adcConfig.val = le16(frame, 0);
                if (has(2, 1)) s.adcConfig.main_rate = frame.payload[2];
            });
            break;
        case COMMAND_GET_REGISTERS:
            complete = has(0, 1) && has(1, 2 * std::size_t{frame.payload[0]});
            if (has(0, 1)) {
                device.update([&](DeviceState& s) {
                    auto& r = s.registers;
                    // Never more pairs than announced, than the arrays hold, or than arrived.
                    const std::size_t pairs =
                        std::min<std::size_t>({frame.payload[0], kMaxRegisterEntries, (n - 1) / 2});
                    r.count = static_cast<std::uint8_t>(pairs);
                    for (std::size_t i = 0; i < pairs; ++i) {
                        r.addresses[i] = frame.payload[1 + 2 * i];
                        r.values[i] = frame.payload[2 + 2 * i];
                    }
                });
            }
            break;
        case COMMAND_GET_HRV_STATUS:
            complete = has(0, 4);
            device.update([&](DeviceState& s) {
                auto& h = s.hrvStatus;
                if (has(0, 1)) h.statpins = frame.payload[0];
                if (has(1, 1)) h.i2c_address = frame.payload[1];
                if (has(2, 2)) h.hrv_word = le16(frame, 2);
            });
            break;
        case COMMAND_ADC_MAIN_DATA:
            if (adc) adc->storeMainDataFrame(frame.bytes());
            break;
        case COMMAND_ADC_MAIN_DATA_SINGLE:
            if (adc) adc->storeSingleDataFrame(frame.bytes());
            break;
        default:
            break;  // set-commands, auxiliary data: only the status below
    }
    status.set(frame.id, complete ? CommandStatus::Answered : CommandStatus::Incomplete);
}

ReceiveThread::ReceiveThread(LinkContext& link)
    : link_(link), scratch_(std::make_unique<std::uint8_t[]>(RxRing::kSize)) {}

ReceiveThread::~ReceiveThread() {
    requestStop();
    join();
    if (link_.bridge) link_.bridge->setDataNotifier({});
}

void ReceiveThread::start() {
    // The bridge's reader wakes the loop as soon as bytes are queued, so an
    // answer reaches its waiting sender without waiting out the idle pause.
    if (link_.bridge) link_.bridge->setDataNotifier([this] { dataArrived(); });
    std::lock_guard lock(mutex_);
    pauseRequested_ = true;
    parked_ = false;
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
    // Other threads wait on this copy, never on thread_, which join() changes.
    stopToken_ = thread_.get_stop_token();
    running_ = true;
}

void ReceiveThread::pauseReceiving() {
    std::unique_lock lock(mutex_);
    pauseRequested_ = true;
    cv_.notify_all();
    if (!running_) return;
    const std::stop_token stop = stopToken_;
    cv_.wait(lock, stop, [this] { return parked_; });
}

void ReceiveThread::dataArrived() {
    std::lock_guard lock(mutex_);
    dataReady_ = true;
    if (!gathering_ || link_.sendersWaiting.load() > 0) cv_.notify_all();
}

void ReceiveThread::resumeReceiving() {
    std::lock_guard lock(mutex_);
    pauseRequested_ = false;
    cv_.notify_all();
}

void ReceiveThread::resetReceiveSide() {
    if (link_.bridge) link_.lastDriverStatus.store(link_.bridge->purge(FT_PURGE_RX));
    ring_.reset();
    parser_.resetCounters();
    publishCounters();
}

void ReceiveThread::publishCounters() {
    // Only this thread, or another one while this is paused, writes them.
    const ParserCounters& c = parser_.counters();
    constexpr auto relaxed = std::memory_order_relaxed;
    published_.frames.store(c.frames, relaxed);
    published_.header.store(c.badHeader, relaxed);
    published_.payload.store(c.badPayload, relaxed);
    published_.endByte.store(c.badTerminator, relaxed);
    published_.length.store(c.oversize, relaxed);
    published_.skipped.store(c.droppedBytes, relaxed);
}

LinkCounters ReceiveThread::counters() const {
    constexpr auto relaxed = std::memory_order_relaxed;
    LinkCounters c;
    c.framesReceived = published_.frames.load(relaxed);
    c.droppedHeader = published_.header.load(relaxed);
    c.droppedPayload = published_.payload.load(relaxed);
    c.droppedEndByte = published_.endByte.load(relaxed);
    c.droppedLength = published_.length.load(relaxed);
    c.bytesSkipped = published_.skipped.load(relaxed);
    return c;
}

void ReceiveThread::requestStop() {
    thread_.request_stop();
    cv_.notify_all();
}

void ReceiveThread::join() {
    if (thread_.joinable()) thread_.join();
}

std::uint32_t ReceiveThread::pollOnce() {
    std::uint32_t queued = 0;
    tookAll_ = false;
    UsbBridge* bridge = link_.bridge;
    if (bridge && bridge->getQueueStatus(queued) == FT_OK && queued > 0) {
        // Take no more than the ring can hold: unread bytes are never
        // overwritten, the rest stays queued in the driver.
        const std::uint32_t wanted = std::min(queued, ring_.freeSpace());
        std::uint32_t got = 0;
        const FtStatus st = wanted > 0 ? bridge->read(scratch_.get(), wanted, got) : FT_OK;
        link_.lastDriverStatus.store(st);
        if (st == FT_OK) ring_.push(scratch_.get(), std::min(got, wanted));
        tookAll_ = st == FT_OK && got >= queued;
    }
    for (;;) {
        const auto r = parser_.next(ring_, frame_);
        if (r == FrameParser::Result::NeedMore) break;
        // Identifiers 0 and 0xFF are never answers.
        if (r == FrameParser::Result::Frame && frame_.id != 0 && frame_.id != 0xFF) {
            dispatchFrame(frame_, *link_.device, *link_.status, adc_);
            frames_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    publishCounters();
    return queued;
}

void ReceiveThread::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(mutex_);
            if (pauseRequested_) {
                parked_ = true;
                cv_.notify_all();
                cv_.wait(lock, stop, [this] { return !pauseRequested_; });
                parked_ = false;
                continue;
            }
        }
        const std::uint32_t queued = pollOnce();
        if (queued > 0 && !tookAll_) continue;  // more than the ring took: go on at once
        std::unique_lock lock(mutex_);
        if (queued > 0) {
            // Streaming: let the next packets gather rather than waking for
            // each. A stop, a pause or bytes for a waiting sender end the wait at once.
            gathering_ = true;
            cv_.wait_for(lock, stop, kGather,
                         [this] { return pauseRequested_ || (dataReady_ && link_.sendersWaiting.load() > 0); });
            gathering_ = false;
        } else {
            // Nothing queued: wait up to 10 ms, but wake at once for new bytes
            // (an answer's waiting sender), a stop or a pause.
            cv_.wait_for(lock, stop, 10ms, [this] { return pauseRequested_ || dataReady_; });
        }
        dataReady_ = false;
    }
    std::lock_guard lock(mutex_);
    parked_ = true;
    cv_.notify_all();
}

}  // namespace voltaris
