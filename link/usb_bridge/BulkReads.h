#pragma once
// The reader's bulk IN requests over libusb's asynchronous API: what the
// real FtdiApi and the emulated chip share, so the tests run this code.
//
// A request is freed only once libusb has handed it back: stop() cancels
// and then handles events until every one has come back. Completions are
// told apart by request and generation (bumped at every stop), so one that
// comes back after a restart is dropped, never taken for a new request.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace voltaris {

struct FtdiReadDone;

// The libusb calls BulkReads makes (libusb_alloc_transfer and
// libusb_fill_bulk_transfer, submit, cancel, free, and
// libusb_handle_events_timeout_completed). `done` runs inside event
// handling, on whichever thread handles events; `rc` is the transfer's
// status told as a libusb error code (usb_error).
class AsyncUsb {
public:
    using Callback = void (*)(void* user, int rc, int actualLength);
    virtual ~AsyncUsb() = default;
    // nullptr when it cannot be made (no memory, no device).
    virtual void* allocTransfer(std::uint8_t* buffer, int length, unsigned timeoutMs, Callback done, void* user) = 0;
    virtual int submitTransfer(void* transfer) = 0;
    virtual int cancelTransfer(void* transfer) = 0;
    virtual void freeTransfer(void* transfer) = 0;  // never while in flight
    virtual int handleEvents(unsigned timeoutMs, int* completed) = 0;
};

class BulkReads {
public:
    // How long stop() handles events for the cancelled requests before it
    // gives up on them (left allocated, never freed in flight). libusb hands
    // every cancelled transfer back, even after an unplug; this only keeps a
    // broken host controller from holding close() for ever.
    static constexpr unsigned kCancelGiveUpMs = 10000;

    explicit BulkReads(AsyncUsb& usb) : usb_(usb) {}
    ~BulkReads() { stop(0); }
    BulkReads(const BulkReads&) = delete;
    BulkReads& operator=(const BulkReads&) = delete;

    // FtdiApi's startReads, submitRead, waitReads, stopReads.
    int start(int count, int length, unsigned timeoutMs);
    int submit(int slot);
    int wait(unsigned timeoutMs, std::vector<FtdiReadDone>& done);
    // Cancels what is in flight and handles events until all has come back
    // (re-cancelling after timeoutMs); what they carried is dropped.
    void stop(unsigned timeoutMs);
    int inFlight() const;

private:
    struct Request {
        BulkReads* owner = nullptr;
        void* transfer = nullptr;
        std::vector<std::uint8_t> buffer;
        int slot = 0;
        unsigned generation = 0;  // of its last submit
        bool inFlight = false;    // under owner->mutex_
    };
    struct Finished {
        Request* request;
        unsigned generation;
        int rc;
        int length;
    };
    static void onDone(void* user, int rc, int actualLength);
    bool takeFinished(std::vector<FtdiReadDone>& done);
    bool anyInFlight() const;

    AsyncUsb& usb_;
    std::vector<std::unique_ptr<Request>> requests_;
    std::vector<std::unique_ptr<Request>> abandoned_;  // never came back: kept, not freed
    mutable std::mutex mutex_;
    std::vector<Finished> finished_;
    unsigned generation_ = 0;
    int completed_ = 0;  // libusb's "completed" flag for handleEvents
};

}  // namespace voltaris
