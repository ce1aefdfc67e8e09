/*
 * Implements FtdiApi over libftdi1 and libusb. Control calls go to libftdi on one ftdi_context.
 * Bulk reads go through a BulkReads member, and the class itself serves as that member's AsyncUsb
 * backend. allocTransfer fills a libusb transfer whose user data is a heap Pending holding
 * BulkReads' callback. During handleEvents, libusb calls onTransfer, which turns the transfer
 * status into an error code and forwards it. The context is created on the first open, find or
 * attach and kept until destruction. close() and startReads() stop the reads first, so no transfer
 * is in flight when the handle closes or a new set is allocated.
 */
#include "link/usb_bridge/FtdiApi.h"

#include "link/usb_bridge/BulkReads.h"

// libusb.h declares zero-sized arrays, which -Wpedantic rejects in C++.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#include <ftdi.h>
#include <libusb.h>
#pragma GCC diagnostic pop

#include <sys/time.h>

namespace voltaris {

// These keep usb_error's constants equal to libusb's, so codes from libusb reach the bridge
// unchanged and the bridge can compare them without including libusb.
static_assert(usb_error::kIo == LIBUSB_ERROR_IO);
static_assert(usb_error::kAccess == LIBUSB_ERROR_ACCESS);
static_assert(usb_error::kInvalidParam == LIBUSB_ERROR_INVALID_PARAM);
static_assert(usb_error::kNoDevice == LIBUSB_ERROR_NO_DEVICE);
static_assert(usb_error::kNotFound == LIBUSB_ERROR_NOT_FOUND);
static_assert(usb_error::kBusy == LIBUSB_ERROR_BUSY);
static_assert(usb_error::kTimeout == LIBUSB_ERROR_TIMEOUT);
static_assert(usb_error::kOverflow == LIBUSB_ERROR_OVERFLOW);
static_assert(usb_error::kPipe == LIBUSB_ERROR_PIPE);
static_assert(usb_error::kInterrupted == LIBUSB_ERROR_INTERRUPTED);

namespace {

// FTDI_DEVICE_IN_REQTYPE, whose OR of two enumerations newer compilers warn about.
constexpr std::uint8_t kDeviceInRequestType = static_cast<std::uint8_t>(LIBUSB_REQUEST_TYPE_VENDOR) |
                                              static_cast<std::uint8_t>(LIBUSB_RECIPIENT_DEVICE) |
                                              static_cast<std::uint8_t>(LIBUSB_ENDPOINT_IN);

// Maps a finished transfer's status to the error code that FtdiReadDone promises. For example, a
// stall becomes LIBUSB_ERROR_PIPE (-9), and a cancelled transfer becomes LIBUSB_ERROR_INTERRUPTED.
// An error status, or any value outside the switch, ends as LIBUSB_ERROR_IO.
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

// AsyncUsb is inherited privately. Only reads_, given *this, calls the transfer methods, and
// callers see only FtdiApi.
class LibFtdiApi final : public FtdiApi, private AsyncUsb {
public:
    LibFtdiApi() = default;
    ~LibFtdiApi() override {
        // Runs while ctx_ still exists, so every request is handed back through the context's
        // event loop before ftdi_free tears it down.
        reads_.stop(1000);
        if (ctx_ != nullptr) ftdi_free(ctx_);  // closes the device too
    }
    LibFtdiApi(const LibFtdiApi&) = delete;
    LibFtdiApi& operator=(const LibFtdiApi&) = delete;

    int openBusAddr(std::uint8_t bus, std::uint8_t address, bool detachKernelDriver) override {
        if (!ensureContext()) return ftdi_open::kNotFound;
        // Setting the detach mode before the open decides whether libftdi detaches ftdi_sio while
        // it claims the interface.
        ctx_->module_detach_mode = detachKernelDriver ? AUTO_DETACH_REATACH_SIO_MODULE : DONT_DETACH_SIO_MODULE;
        // libftdi's own reset and baud steps inside the open use these too.
        ctx_->usb_read_timeout = static_cast<int>(controlTimeoutMs_);
        ctx_->usb_write_timeout = static_cast<int>(controlTimeoutMs_);
        const int rc = ftdi_usb_open_bus_addr(ctx_, bus, address);
        // libftdi 1.5 returns some failures (-9, -10, -12) with the device
        // still open: close it, or every retry leaks a descriptor.
        if (rc != 0 && ctx_->usb_dev != nullptr) ftdi_usb_close(ctx_);
        return rc;
    }

    // If no device matches, or the listing fails (n negative, so the loop never runs), rc stays
    // LIBUSB_ERROR_NO_DEVICE. The handle is opened only for the attach and is closed at once.
    int attachKernelDriver(std::uint8_t bus, std::uint8_t address) override {
        if (!ensureContext()) return LIBUSB_ERROR_NO_DEVICE;
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(ctx_->usb_ctx, &list);
        int rc = LIBUSB_ERROR_NO_DEVICE;
        for (ssize_t i = 0; i < n; ++i) {
            if (libusb_get_bus_number(list[i]) != bus || libusb_get_device_address(list[i]) != address) continue;
            libusb_device_handle* handle = nullptr;
            rc = libusb_open(list[i], &handle);
            if (rc == 0) {
                rc = libusb_attach_kernel_driver(handle, 0);
                libusb_close(handle);
            }
            break;
        }
        // Passing 1 unreferences each listed device as the list is freed. Only the handle opened
        // above kept a reference.
        if (list != nullptr) libusb_free_device_list(list, 1);
        return rc;
    }

    void setControlTimeout(unsigned ms) override {
        // The value is stored as well, so a context created later gets the same timeout from
        // openBusAddr.
        controlTimeoutMs_ = ms;
        if (ctx_ != nullptr) {
            ctx_->usb_read_timeout = static_cast<int>(ms);
            ctx_->usb_write_timeout = static_cast<int>(ms);
        }
    }

    int clearHalt() override {
        if (ctx_ == nullptr || ctx_->usb_dev == nullptr) return LIBUSB_ERROR_NO_DEVICE;
        return libusb_clear_halt(ctx_->usb_dev, static_cast<unsigned char>(ctx_->out_ep));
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
                // The strings are filled in only on success. On failure, stringsResult carries
                // libftdi's code and both strings stay empty, so the bridge skips the device.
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
        // Every request back before the handle goes: libusb forbids freeing
        // one in flight, and a late completion would touch a closed device.
        reads_.stop(1000);
        if (ctx_ != nullptr && ctx_->usb_dev != nullptr) ftdi_usb_close(ctx_);
    }

    std::string errorString() const override {
        const char* text = ctx_ != nullptr ? ftdi_get_error_string(ctx_) : nullptr;
        // This returns an empty string when there is no context or libftdi has no text, never a
        // null pointer.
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
        // Reached only for a value outside FtdiFlow's four enumerators. No control transfer is
        // sent.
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
        const int rc = libusb_control_transfer(ctx_->usb_dev, kDeviceInRequestType, SIO_POLL_MODEM_STATUS_REQUEST, 0,
                                               static_cast<std::uint16_t>(ctx_->index), buf, sizeof buf, timeoutMs);
        if (rc < 0) return rc;
        if (rc != 2) return LIBUSB_ERROR_IO;
        // The reply is little-endian: buf {0x31, 0x60} gives 0x6031. A reply shorter than two
        // bytes counts as an I/O error rather than a partial status.
        status = static_cast<std::uint16_t>(buf[1] << 8 | buf[0]);
        return 0;
    }

    int startReads(int count, int length, unsigned timeoutMs) override {
        // Any earlier set of requests is cancelled and freed first, so restarting never leaves old
        // transfers in flight alongside the new ones.
        reads_.stop(1000);
        if (ctx_ == nullptr || ctx_->usb_dev == nullptr) return LIBUSB_ERROR_NO_DEVICE;
        return reads_.start(count, length, timeoutMs);
    }
    int submitRead(int slot) override { return reads_.submit(slot); }
    int waitReads(unsigned timeoutMs, std::vector<FtdiReadDone>& done) override {
        if (ctx_ == nullptr) return LIBUSB_ERROR_NO_DEVICE;
        return reads_.wait(timeoutMs, done);
    }
    void stopReads(unsigned timeoutMs) override { reads_.stop(timeoutMs); }

    int bulkOut(const std::uint8_t* data, int length, int& transferred, unsigned timeoutMs) override {
        transferred = 0;
        if (ctx_ == nullptr || ctx_->usb_dev == nullptr) return LIBUSB_ERROR_NO_DEVICE;
        // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
        return libusb_bulk_transfer(ctx_->usb_dev, static_cast<unsigned char>(ctx_->in_ep),
                                    const_cast<std::uint8_t*>(data), length, &transferred, timeoutMs);
    }

    int maxPacketSize() const override {
        // Falls back to 64 bytes when there is no context or libftdi has not recorded a size.
        return ctx_ != nullptr && ctx_->max_packet_size > 0 ? static_cast<int>(ctx_->max_packet_size) : 64;
    }

private:
    // Each transfer owns one Pending, created in allocTransfer and deleted in freeTransfer. It
    // lets the static libusb callback reach BulkReads' callback and its user pointer.
    struct Pending {
        AsyncUsb::Callback done;
        void* user;
    };

    // --- AsyncUsb, over libusb ---
    void* allocTransfer(std::uint8_t* buffer, int length, unsigned timeoutMs, Callback done, void* user) override {
        // A null result tells BulkReads that the transfer cannot be made when no device is open.
        if (ctx_ == nullptr || ctx_->usb_dev == nullptr) return nullptr;
        libusb_transfer* t = libusb_alloc_transfer(0);
        if (t == nullptr) return nullptr;
        // libftdi names endpoints from the chip's side: out_ep sends to us.
        libusb_fill_bulk_transfer(t, ctx_->usb_dev, static_cast<unsigned char>(ctx_->out_ep), buffer, length,
                                  &LibFtdiApi::onTransfer, new Pending{done, user}, timeoutMs);
        return t;
    }
    int submitTransfer(void* t) override { return libusb_submit_transfer(static_cast<libusb_transfer*>(t)); }
    int cancelTransfer(void* t) override { return libusb_cancel_transfer(static_cast<libusb_transfer*>(t)); }
    void freeTransfer(void* t) override {
        auto* transfer = static_cast<libusb_transfer*>(t);
        delete static_cast<Pending*>(transfer->user_data);
        libusb_free_transfer(transfer);
    }
    int handleEvents(unsigned timeoutMs, int* completed) override {
        if (ctx_ == nullptr) return LIBUSB_ERROR_NO_DEVICE;
        // Splits milliseconds into libusb's timeval. For example, 1500 ms becomes 1 s and 500000
        // µs.
        timeval tv{static_cast<time_t>(timeoutMs / 1000), static_cast<suseconds_t>(timeoutMs % 1000 * 1000)};
        return libusb_handle_events_timeout_completed(ctx_->usb_ctx, &tv, completed);
    }

    // Runs inside libusb's event handling, on whichever thread handles events.
    static void LIBUSB_CALL onTransfer(libusb_transfer* t) {
        const auto* p = static_cast<const Pending*>(t->user_data);
        p->done(p->user, transferResult(t->status), t->actual_length);
    }

    // Kept across open attempts: starting libusb is not free. Fails where
    // libusb cannot start at all (no USB), which reads as nothing attached.
    bool ensureContext() {
        // A failed ftdi_new leaves ctx_ null, so the next call tries again.
        if (ctx_ == nullptr) ctx_ = ftdi_new();
        return ctx_ != nullptr;
    }

    ftdi_context* ctx_ = nullptr;
    unsigned controlTimeoutMs_ = 5000;  // libftdi's, until the bridge says
    // Declared after ctx_ and controlTimeoutMs_, so it is constructed last. It holds a reference
    // to this object's AsyncUsb base.
    BulkReads reads_{*this};
};

}  // namespace

// The returned object owns its context and frees it on destruction, after stopping the reads.
std::unique_ptr<FtdiApi> makeLibFtdiApi() { return std::make_unique<LibFtdiApi>(); }

}  // namespace voltaris
