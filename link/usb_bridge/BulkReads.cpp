/*
 * Keeps a fixed set of USB bulk read requests, each owning its buffer and transfer, and submits
 * them by slot. The completion callback onDone records each result under mutex_ and raises
 * completed_; wait hands back only results stamped with the current generation. stop bumps the
 * generation so earlier completions are discarded, cancels what is in flight, drives events for a
 * bounded time, frees idle transfers and moves any still in flight to abandoned_ so their memory
 * outlives the callback. start calls stop first, so calling it again replaces the whole set.
 */
#include "link/usb_bridge/BulkReads.h"

#include <chrono>

#include "link/usb_bridge/FtdiApi.h"

namespace voltaris {

int BulkReads::start(int count, int length, unsigned timeoutMs) {
    stop(kCancelGiveUpMs);
    for (int i = 0; i < count; ++i) {
        auto r = std::make_unique<Request>();
        r->owner = this;
        r->slot = i;
        r->buffer.resize(static_cast<std::size_t>(length));
        r->transfer = usb_.allocTransfer(r->buffer.data(), length, timeoutMs, &BulkReads::onDone, r.get());
        // Requests made before a failed allocation stay in requests_ until the next stop releases
        // them.
        if (r->transfer == nullptr) return usb_error::kNoDevice;
        requests_.push_back(std::move(r));
    }
    return 0;
}

int BulkReads::submit(int slot) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= requests_.size()) return usb_error::kInvalidParam;
    Request& r = *requests_[static_cast<std::size_t>(slot)];
    {
        std::lock_guard lock(mutex_);
        // Still out: its completion will come; submitting it again would be
        // refused, and forgetting it would free it in flight.
        if (r.inFlight) return usb_error::kBusy;
        r.inFlight = true;
        // The generation stamped here is the one onDone reports, so a stop in between marks the
        // completion stale.
        r.generation = generation_;
    }
    const int rc = usb_.submitTransfer(r.transfer);
    // On failure other than busy the request is not out, so it can be resubmitted and stop will
    // not wait for it.
    if (rc != 0 && rc != usb_error::kBusy) {
        std::lock_guard lock(mutex_);
        r.inFlight = false;
    }
    return rc;
}

void BulkReads::onDone(void* user, int rc, int actualLength) {
    auto* r = static_cast<Request*>(user);
    BulkReads* self = r->owner;
    std::lock_guard lock(self->mutex_);
    // inFlight is cleared under the same lock that publishes the result, so anyInFlight and stop
    // see both together.
    self->finished_.push_back({r, r->generation, rc, actualLength});
    r->inFlight = false;
    // Stored through atomic_ref so a handleEvents call watching completed_ returns.
    std::atomic_ref<int>(self->completed_).store(1);
}

bool BulkReads::takeFinished(std::vector<FtdiReadDone>& done) {
    std::lock_guard lock(mutex_);
    bool any = false;
    for (const Finished& f : finished_) {
        if (f.generation != generation_) continue;  // from before a stop: stale bytes
        done.push_back({f.request->slot, f.rc,
                        std::span<const std::uint8_t>(f.request->buffer.data(), static_cast<std::size_t>(f.length))});
        any = true;
    }
    finished_.clear();
    return any;
}

int BulkReads::wait(unsigned timeoutMs, std::vector<FtdiReadDone>& done) {
    // Results already waiting are delivered without entering the event loop.
    if (takeFinished(done)) return 0;
    {
        // Completions may also be handled by a control call's own event
        // loop on another thread; the flag makes this wait return then.
        std::lock_guard lock(mutex_);
        std::atomic_ref<int>(completed_).store(0);
    }
    // Checked again after the flag is cleared: a completion landing between the first check and
    // the clear would otherwise wait out the whole timeout.
    if (takeFinished(done)) return 0;
    const int rc = usb_.handleEvents(timeoutMs, &completed_);
    takeFinished(done);
    return rc;
}

bool BulkReads::anyInFlight() const {
    std::lock_guard lock(mutex_);
    for (const auto& r : requests_)
        if (r->inFlight) return true;
    return false;
}

int BulkReads::inFlight() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& r : requests_) n += r->inFlight ? 1 : 0;
    return n;
}

void BulkReads::stop(unsigned timeoutMs) {
    if (requests_.empty()) return;
    {
        std::lock_guard lock(mutex_);
        ++generation_;
    }
    auto cancelAll = [this] {
        for (auto& r : requests_) {
            bool out = false;
            {
                std::lock_guard lock(mutex_);
                out = r->inFlight;
            }
            if (out) usb_.cancelTransfer(r->transfer);
        }
    };
    cancelAll();
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    bool recancelled = false;
    while (anyInFlight()) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // kCancelGiveUpMs bounds the whole stop; timeoutMs only sets when the cancels are sent
        // again, e.g. 100 ms re-cancels once at 100 ms.
        if (waited >= kCancelGiveUpMs) break;
        if (!recancelled && waited >= timeoutMs) {
            cancelAll();  // a cancel lost on a busy controller: asked again
            recancelled = true;
        }
        // Driving events is what delivers the cancelled completions and clears inFlight.
        usb_.handleEvents(10, nullptr);
    }
    for (auto& r : requests_) {
        bool out = false;
        {
            std::lock_guard lock(mutex_);
            out = r->inFlight;
        }
        if (out) {
            // A transfer still out is never freed; keeping it in abandoned_ leaves its buffer
            // valid for a late callback.
            abandoned_.push_back(std::move(r));
            continue;
        }
        usb_.freeTransfer(r->transfer);
    }
    requests_.clear();
    std::lock_guard lock(mutex_);
    // Results from before the stop are dropped along with the requests they point into.
    finished_.clear();
}

}  // namespace voltaris
