#include "link/usb_bridge/FtdiApi.h"

// libusb.h declares zero-sized arrays, which -Wpedantic rejects in C++.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#include <ftdi.h>
#include <libusb.h>
#pragma GCC diagnostic pop

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace voltaris {

static_assert(usb_error::kIo == LIBUSB_ERROR_IO);
static_assert(usb_error::kAccess == LIBUSB_ERROR_ACCESS);
static_assert(usb_error::kNoDevice == LIBUSB_ERROR_NO_DEVICE);
static_assert(usb_error::kTimeout == LIBUSB_ERROR_TIMEOUT);
static_assert(usb_error::kOverflow == LIBUSB_ERROR_OVERFLOW);
static_assert(usb_error::kPipe == LIBUSB_ERROR_PIPE);
static_assert(usb_error::kInterrupted == LIBUSB_ERROR_INTERRUPTED);

namespace {

int transferResult(libusb_transfer_status status) {
    switch (status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return 0;
        case LIBUSB_TRANSFER_TIMED_OUT:
            return LIBUSB_ERROR_TIMEOUT;
        case LIBUSB_TRANSFER_CANCELLED:
            return LIBUSB_ERROR_INTERRUPTED;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return LIBUSB_ERROR_NO_DEVICE;
        case LIBUSB_TRANSFER_STALL:
            return LIBUSB_ERROR_PIPE;
        case LIBUSB_TRANSFER_OVERFLOW:
            return LIBUSB_ERROR_OVERFLOW;
        case LIBUSB_TRANSFER_ERROR:
            break;  // usbfs' -EPROTO, -EILSEQ, -ECOMM: a bus error
    }
    return LIBUSB_ERROR_IO;
}

class LibFtdiApi final : public FtdiApi {
public:
    LibFtdiApi() = default;
    ~LibFtdiApi() override {
        stopReads(1000);
        if (ctx_ != nullptr) ftdi_free(ctx_);  // closes the device too
    }
    LibFtdiApi(const LibFtdiApi&) = delete;
    LibFtdiApi& operator=(const LibFtdiApi&) = delete;

    int openBusAddr(std::uint8_t bus, std::uint8_t address, bool detachKernelDriver) override {
        if (!ensureContext()) return ftdi_open::kNotFound;
        ctx_->module_detach_mode = detachKernelDriver ? AUTO_DETACH_REATACH_SIO_MODULE : DONT_DETACH_SIO_MODULE;
        const int rc = ftdi_usb_open_bus_addr(ctx_, bus, address);
        // libftdi 1.5 returns some failures (-9, -10, -12) with the device
        // still open: close it, or every retry leaks a descriptor.
        if (rc != 0 && ctx_->usb_dev != nullptr) ftdi_usb_close(ctx_);
        return rc;
    }

    std::vector<FtdiUsbDevice> findAll() override {
        std::vector<FtdiUsbDevice> found;
        if (!ensureContext()) return found;
        ftdi_device_list* list = nullptr;
        // 0, 0: every vendor/product pair libftdi knows as FTDI's.
        if (ftdi_usb_find_all(ctx_, &list, 0, 0) > 0) {
            for (ftdi_device_list* d = list; d != nullptr; d = d->next) {
                FtdiUsbDevice dev;
                dev.bus = libusb_get_bus_number(d->dev);
                dev.address = libusb_get_device_address(d->dev);
                char description[256] = {};
                char serial[128] = {};
                dev.stringsResult = ftdi_usb_get_strings(ctx_, d->dev, nullptr, 0, description, sizeof description,
                                                         serial, sizeof serial);
                if (dev.stringsResult == 0) {
                    dev.description = description;
                    dev.serialNumber = serial;
                }
                found.push_back(std::move(dev));
            }
        }
        ftdi_list_free(&list);
        return found;
    }

    void close() override {
        stopReads(1000);
        if (ctx_ != nullptr && ctx_->usb_dev != nullptr) ftdi_usb_close(ctx_);
    }

    std::string errorString() const override {
        const char* text = ctx_ != nullptr ? ftdi_get_error_string(ctx_) : nullptr;
        return text != nullptr ? text : "";
    }

    int setBaudRate(int baud) override { return ftdi_set_baudrate(ctx_, baud); }

    int setLineProperty(int bits, int stopBits, int parity) override {
        // The bridge passes values that are libftdi's enumerators.
        return ftdi_set_line_property(ctx_, static_cast<ftdi_bits_type>(bits),
                                      static_cast<ftdi_stopbits_type>(stopBits), static_cast<ftdi_parity_type>(parity));
    }

    int setFlowControl(FtdiFlow flow, std::uint8_t xon, std::uint8_t xoff) override {
        switch (flow) {
            case FtdiFlow::None:
                return ftdi_setflowctrl(ctx_, SIO_DISABLE_FLOW_CTRL);
            case FtdiFlow::RtsCts:
                return ftdi_setflowctrl(ctx_, SIO_RTS_CTS_HS);
            case FtdiFlow::DtrDsr:
                return ftdi_setflowctrl(ctx_, SIO_DTR_DSR_HS);
            case FtdiFlow::XonXoff:
                return ftdi_setflowctrl_xonxoff(ctx_, xon, xoff);
        }
        return -1;
    }

    int setDtrRts(bool dtr, bool rts) override { return ftdi_setdtr_rts(ctx_, dtr ? 1 : 0, rts ? 1 : 0); }
    int setLatencyTimer(std::uint8_t ms) override { return ftdi_set_latency_timer(ctx_, ms); }
    int getLatencyTimer(std::uint8_t& ms) override { return ftdi_get_latency_timer(ctx_, &ms); }

    int purge(bool rx, bool tx) override {
        // The tc*flush calls (libftdi 1.5) purge the buffer their name says;
        // the older purge calls had the two directions swapped.
        if (rx && tx) return ftdi_tcioflush(ctx_);
        if (rx) return ftdi_tciflush(ctx_);
        if (tx) return ftdi_tcoflush(ctx_);
        return 0;
    }

    int pollModemStatus(std::uint16_t& status, unsigned timeoutMs) override {
        // As ftdi_poll_modem_status does, but keeping libusb's code: a
        // vanished device must be told from a slow one.
        if (ctx_ == nullptr || ctx_->usb_dev == nullptr) return LIBUSB_ERROR_NO_DEVICE;
        unsigned char buf[2] = {};
        const int rc = libusb_control_transfer(ctx_->usb_dev, FTDI_DEVICE_IN_REQTYPE, SIO_POLL_MODEM_STATUS_REQUEST, 0,
                                               static_cast<std::uint16_t>(ctx_->index), buf, sizeof buf, timeoutMs);
        if (rc < 0) return rc;
        if (rc != 2) return LIBUSB_ERROR_IO;
        status = static_cast<std::uint16_t>(buf[1] << 8 | buf[0]);
        return 0;
    }

    int startReads(int count, int length, unsigned timeoutMs) override {
        stopReads(1000);
        if (ctx_ == nullptr || ctx_->usb_dev == nullptr) return LIBUSB_ERROR_NO_DEVICE;
        for (int i = 0; i < count; ++i) {
            auto r = std::make_unique<Request>();
            r->transfer = libusb_alloc_transfer(0);
            if (r->transfer == nullptr) return LIBUSB_ERROR_NO_MEM;
            r->buffer.resize(static_cast<std::size_t>(length));
            r->owner = this;
            r->slot = i;
            // libftdi names endpoints from the chip's side: out_ep sends to us.
            libusb_fill_bulk_transfer(r->transfer, ctx_->usb_dev, static_cast<unsigned char>(ctx_->out_ep),
                                      r->buffer.data(), length, &LibFtdiApi::onTransfer, r.get(), timeoutMs);
            requests_.push_back(std::move(r));
        }
        return 0;
    }

    int submitRead(int slot) override {
        if (slot < 0 || static_cast<std::size_t>(slot) >= requests_.size()) return LIBUSB_ERROR_INVALID_PARAM;
        Request& r = *requests_[static_cast<std::size_t>(slot)];
        r.inFlight = true;
        const int rc = libusb_submit_transfer(r.transfer);
        if (rc != 0) r.inFlight = false;
        return rc;
    }

    int waitReads(unsigned timeoutMs, std::vector<FtdiReadDone>& done) override {
        if (ctx_ == nullptr) return LIBUSB_ERROR_NO_DEVICE;
        int rc = 0;
        if (!takeFinished(done)) {
            // Completions may also be handled by a control call's own event
            // loop on another thread; the flag makes this wait return then.
            completed_ = 0;
            if (!takeFinished(done)) {
                timeval tv{static_cast<time_t>(timeoutMs / 1000), static_cast<suseconds_t>(timeoutMs % 1000 * 1000)};
                rc = libusb_handle_events_timeout_completed(ctx_->usb_ctx, &tv, &completed_);
                takeFinished(done);
            }
        }
        return rc;
    }

    void stopReads(unsigned timeoutMs) override {
        if (requests_.empty()) return;
        for (auto& r : requests_) {
            if (r->inFlight) libusb_cancel_transfer(r->transfer);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        auto anyInFlight = [this] {
            for (const auto& r : requests_)
                if (r->inFlight) return true;
            return false;
        };
        while (anyInFlight() && std::chrono::steady_clock::now() < deadline) {
            timeval tv{0, 10000};
            libusb_handle_events_timeout_completed(ctx_->usb_ctx, &tv, nullptr);
        }
        for (auto& r : requests_) {
            // One libusb never gave back cannot be freed: left, not crashed on.
            if (r->inFlight) {
                static_cast<void>(r.release());
                continue;
            }
            libusb_free_transfer(r->transfer);
        }
        requests_.clear();
        std::lock_guard lock(finishedMutex_);
        finished_.clear();
    }

    int bulkOut(const std::uint8_t* data, int length, int& transferred, unsigned timeoutMs) override {
        transferred = 0;
        if (ctx_ == nullptr || ctx_->usb_dev == nullptr) return LIBUSB_ERROR_NO_DEVICE;
        // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
        return libusb_bulk_transfer(ctx_->usb_dev, static_cast<unsigned char>(ctx_->in_ep),
                                    const_cast<std::uint8_t*>(data), length, &transferred, timeoutMs);
    }

    int maxPacketSize() const override {
        return ctx_ != nullptr && ctx_->max_packet_size > 0 ? static_cast<int>(ctx_->max_packet_size) : 64;
    }

private:
    struct Request {
        libusb_transfer* transfer = nullptr;
        std::vector<std::uint8_t> buffer;
        LibFtdiApi* owner = nullptr;
        int slot = 0;
        std::atomic<bool> inFlight{false};
    };

    // Runs inside libusb's event handling, on whichever thread handles events.
    static void LIBUSB_CALL onTransfer(libusb_transfer* t) {
        auto* r = static_cast<Request*>(t->user_data);
        LibFtdiApi* self = r->owner;
        {
            std::lock_guard lock(self->finishedMutex_);
            self->finished_.push_back(
                {r->slot, transferResult(t->status),
                 std::span<const std::uint8_t>(r->buffer.data(), static_cast<std::size_t>(t->actual_length))});
        }
        r->inFlight = false;
        self->completed_ = 1;
    }

    bool takeFinished(std::vector<FtdiReadDone>& done) {
        std::lock_guard lock(finishedMutex_);
        if (finished_.empty()) return false;
        done.insert(done.end(), finished_.begin(), finished_.end());
        finished_.clear();
        return true;
    }

    // Kept across open attempts: starting libusb is not free. Fails where
    // libusb cannot start at all (no USB), which reads as nothing attached.
    bool ensureContext() {
        if (ctx_ == nullptr) ctx_ = ftdi_new();
        return ctx_ != nullptr;
    }

    ftdi_context* ctx_ = nullptr;
    std::vector<std::unique_ptr<Request>> requests_;
    std::mutex finishedMutex_;
    std::vector<FtdiReadDone> finished_;
    int completed_ = 0;
};

}  // namespace

std::unique_ptr<FtdiApi> makeLibFtdiApi() { return std::make_unique<LibFtdiApi>(); }

}  // namespace voltaris
