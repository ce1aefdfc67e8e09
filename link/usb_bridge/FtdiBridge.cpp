#include "link/usb_bridge/FtdiBridge.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

// libusb.h declares zero-sized arrays, which -Wpedantic rejects in C++.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#include <ftdi.h>
#include <libusb.h>
#pragma GCC diagnostic pop

namespace voltaris {
namespace {

constexpr int kFtdiVendor = 0x0403;
// FT232R, FT2232, FT4232, FT232H, FT-X.
constexpr std::array<int, 5> kFtdiProducts{0x6001, 0x6010, 0x6011, 0x6014, 0x6015};

// Small enough that bytes reach the queue within a few milliseconds even
// when the chip streams at full rate: ftdi_read_data returns only once this
// is full or the chip has nothing more.
constexpr int kReadChunk = 4096;

// D2XX codes as the callers pass them; libftdi's SIO_* values match for flow.
constexpr std::uint16_t kFlowNone = 0x0000;
constexpr std::uint16_t kFlowRtsCts = 0x0100;
constexpr std::uint16_t kFlowDtrDsr = 0x0200;
constexpr std::uint16_t kFlowXonXoff = 0x0400;

constexpr int kLibftdiNotFound = -3;
constexpr int kLibftdiOpenFailed = -4;
constexpr int kLibftdiClaimFailed = -5;

bool isTransient(int rc) { return rc == LIBUSB_ERROR_TIMEOUT || rc == LIBUSB_ERROR_INTERRUPTED; }

std::string openFailureText(int rc, const char* libftdiText) {
    if (rc == kLibftdiOpenFailed) {
        return "found an FTDI USB device but cannot open it, usually for lack of permission: "
               "install packaging/99-qvkit.rules (see packaging/README.md) or add your user to "
               "the plugdev group, then plug the kit in again.";
    }
    if (rc == kLibftdiClaimFailed) {
        return "found the kit but cannot claim it: another program or the kernel's serial driver "
               "holds it; close the other program or use --port serial:/dev/ttyUSB0.";
    }
    return std::string("found the kit but libftdi cannot open it: ") + (libftdiText ? libftdiText : "unknown error") +
           " (" + std::to_string(rc) + ").";
}

}  // namespace

FtdiBridge::FtdiBridge(KernelDriver driver) : driver_(driver) {}

FtdiBridge::~FtdiBridge() {
    close();
    std::unique_lock lock(lifeMutex_);
    if (ctx_ != nullptr) {
        ftdi_free(ctx_);
        ctx_ = nullptr;
    }
}

FtStatus FtdiBridge::openEx(const std::string& description) {
    std::unique_lock lock(lifeMutex_);
    if (open_) {
        return FT_OK;
    }
    if (ctx_ == nullptr) {
        ctx_ = ftdi_new();
        if (ctx_ == nullptr) {
            // libusb cannot start (no USB in this environment): nothing to find.
            lock.unlock();
            setLastError({});
            return FT_DEVICE_NOT_FOUND;
        }
    }
    ctx_->module_detach_mode =
        driver_ == KernelDriver::Detach ? AUTO_DETACH_REATACH_SIO_MODULE : DONT_DETACH_SIO_MODULE;

    FtStatus result = FT_DEVICE_NOT_FOUND;
    std::string reason;
    for (const int product : kFtdiProducts) {
        const int rc = ftdi_usb_open_desc(ctx_, kFtdiVendor, product, description.c_str(), nullptr);
        if (rc == 0) {
            open_ = true;
            product_ = description;
            gone_ = false;
            {
                std::lock_guard queueLock(queueMutex_);
                queue_.clear();
            }
            reader_ = std::jthread([this](std::stop_token stop) { readerLoop(stop); });
            lock.unlock();
            setLastError({});
            return FT_OK;
        }
        if (rc != kLibftdiNotFound && reason.empty()) {
            result = FT_DEVICE_NOT_OPENED;
            reason = openFailureText(rc, ftdi_get_error_string(ctx_));
        }
    }
    lock.unlock();
    setLastError(std::move(reason));
    return result;
}

FtStatus FtdiBridge::close() {
    std::unique_lock lock(lifeMutex_);
    if (!open_) {
        return FT_INVALID_HANDLE;
    }
    // The reader never takes lifeMutex_, so joining it here cannot deadlock.
    reader_.request_stop();
    if (reader_.joinable()) {
        reader_.join();
    }
    ftdi_usb_close(ctx_);
    open_ = false;
    product_.clear();
    gone_ = false;
    std::lock_guard queueLock(queueMutex_);
    queue_.clear();
    return FT_OK;
}

bool FtdiBridge::isOpen() const {
    std::shared_lock lock(lifeMutex_);
    return open_;
}

void FtdiBridge::readerLoop(std::stop_token stop) {
    std::vector<unsigned char> chunk(kReadChunk);
    while (!stop.stop_requested()) {
        int rc = 0;
        {
            // Bytes are queued before usbMutex_ is released, so a purge
            // cannot be followed by stale bytes from before it.
            std::lock_guard usbLock(usbMutex_);
            rc = ftdi_read_data(ctx_, chunk.data(), static_cast<int>(chunk.size()));
            if (rc > 0) {
                std::lock_guard queueLock(queueMutex_);
                const std::size_t room = kMaxQueued - queue_.size();
                const std::size_t take = std::min(room, static_cast<std::size_t>(rc));
                queue_.insert(queue_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
            }
        }
        if (rc > 0 || isTransient(rc)) {
            continue;
        }
        if (rc < 0) {
            gone_ = true;  // unplugged (-666, LIBUSB_ERROR_NO_DEVICE) or broken
            return;
        }
        // Nothing waiting; the chip answers empty reads at once after its
        // latency timer, so pause instead of spinning on the bus.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

template <typename Call>
FtStatus FtdiBridge::control(Call&& call) {
    std::shared_lock lock(lifeMutex_);
    if (!open_) {
        return FT_INVALID_HANDLE;
    }
    std::lock_guard usbLock(usbMutex_);
    return call(ctx_);
}

FtStatus FtdiBridge::getDeviceInfo() {
    return control([this](ftdi_context* ctx) {
        if (gone_) {
            return FT_IO_ERROR;
        }
        unsigned short status = 0;
        if (ftdi_poll_modem_status(ctx, &status) < 0) {
            gone_ = true;
            return FT_IO_ERROR;
        }
        return FT_OK;
    });
}

FtStatus FtdiBridge::setBaudRate(std::uint32_t baud) {
    return control([baud](ftdi_context* ctx) {
        return ftdi_set_baudrate(ctx, static_cast<int>(baud)) == 0 ? FT_OK : FT_IO_ERROR;
    });
}

FtStatus FtdiBridge::setLatencyTimer(std::uint8_t ms) {
    return control([ms](ftdi_context* ctx) { return ftdi_set_latency_timer(ctx, ms) == 0 ? FT_OK : FT_IO_ERROR; });
}

FtStatus FtdiBridge::setFlowControl(std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) {
    return control([=](ftdi_context* ctx) {
        int rc = 0;
        switch (flow) {
            case kFlowNone:
                rc = ftdi_setflowctrl(ctx, SIO_DISABLE_FLOW_CTRL);
                break;
            case kFlowRtsCts:
                rc = ftdi_setflowctrl(ctx, SIO_RTS_CTS_HS);
                break;
            case kFlowDtrDsr:
                rc = ftdi_setflowctrl(ctx, SIO_DTR_DSR_HS);
                break;
            case kFlowXonXoff:
                rc = ftdi_setflowctrl_xonxoff(ctx, xon, xoff);
                break;
            default:
                return FT_OTHER_ERROR;
        }
        return rc == 0 ? FT_OK : FT_IO_ERROR;
    });
}

FtStatus FtdiBridge::setUsbParameters(std::uint32_t inSize, std::uint32_t outSize) {
    std::shared_lock lock(lifeMutex_);
    if (!open_) {
        return FT_INVALID_HANDLE;
    }
    // The read chunk size reallocates libftdi's read buffer: only with the
    // reader held off. The write chunk size belongs to the write side.
    int rc = 0;
    {
        std::lock_guard usbLock(usbMutex_);
        rc |= ftdi_read_data_set_chunksize(ctx_, inSize);
    }
    {
        std::lock_guard writeLock(writeMutex_);
        rc |= ftdi_write_data_set_chunksize(ctx_, outSize);
    }
    return rc == 0 ? FT_OK : FT_IO_ERROR;
}

FtStatus FtdiBridge::setDataCharacteristics(std::uint8_t bits, std::uint8_t stop, std::uint8_t parity) {
    return control([=](ftdi_context* ctx) {
        ftdi_bits_type bitsType{};
        switch (bits) {
            case 7:
                bitsType = BITS_7;
                break;
            case 8:
                bitsType = BITS_8;
                break;
            default:
                return FT_OTHER_ERROR;
        }
        ftdi_stopbits_type stopType{};
        switch (stop) {
            case 0:
                stopType = STOP_BIT_1;
                break;
            case 1:
                stopType = STOP_BIT_15;
                break;
            case 2:
                stopType = STOP_BIT_2;
                break;
            default:
                return FT_OTHER_ERROR;
        }
        if (parity > SPACE) {
            return FT_OTHER_ERROR;
        }
        // D2XX parity codes 0..4 are none, odd, even, mark, space, as in libftdi.
        const auto parityType = static_cast<ftdi_parity_type>(parity);
        return ftdi_set_line_property(ctx, bitsType, stopType, parityType) == 0 ? FT_OK : FT_IO_ERROR;
    });
}

FtStatus FtdiBridge::setTimeouts(std::uint32_t readMs, std::uint32_t writeMs) {
    std::shared_lock lock(lifeMutex_);
    if (!open_) {
        return FT_INVALID_HANDLE;
    }
    std::scoped_lock both(usbMutex_, writeMutex_);
    // 0 would mean "wait forever" to libusb; keep libftdi's default then.
    if (readMs != 0) {
        ctx_->usb_read_timeout = static_cast<int>(readMs);
    }
    if (writeMs != 0) {
        ctx_->usb_write_timeout = static_cast<int>(writeMs);
    }
    return FT_OK;
}

FtStatus FtdiBridge::purge(std::uint32_t mask) {
    return control([this, mask](ftdi_context* ctx) {
        const bool rx = (mask & FT_PURGE_RX) != 0;
        const bool tx = (mask & FT_PURGE_TX) != 0;
        int rc = 0;
        if (rx && tx) {
            rc = ftdi_tcioflush(ctx);
        } else if (rx) {
            rc = ftdi_tciflush(ctx);
        } else if (tx) {
            rc = ftdi_tcoflush(ctx);
        }
        if (rx) {
            std::lock_guard queueLock(queueMutex_);
            queue_.clear();
        }
        return rc == 0 ? FT_OK : FT_IO_ERROR;
    });
}

FtStatus FtdiBridge::getQueueStatus(std::uint32_t& queued) {
    queued = 0;
    std::shared_lock lock(lifeMutex_);
    if (!open_) {
        return FT_INVALID_HANDLE;
    }
    if (gone_) {
        return FT_IO_ERROR;
    }
    std::lock_guard queueLock(queueMutex_);
    queued = static_cast<std::uint32_t>(queue_.size());
    return FT_OK;
}

FtStatus FtdiBridge::read(std::uint8_t* buffer, std::uint32_t wanted, std::uint32_t& got) {
    got = 0;
    std::shared_lock lock(lifeMutex_);
    if (!open_) {
        return FT_INVALID_HANDLE;
    }
    if (gone_) {
        return FT_IO_ERROR;
    }
    std::lock_guard queueLock(queueMutex_);
    const auto take = static_cast<std::ptrdiff_t>(std::min<std::size_t>(wanted, queue_.size()));
    std::copy_n(queue_.begin(), take, buffer);
    queue_.erase(queue_.begin(), queue_.begin() + take);
    got = static_cast<std::uint32_t>(take);
    return FT_OK;
}

FtStatus FtdiBridge::write(const std::uint8_t* data, std::uint32_t count, std::uint32_t& written) {
    written = 0;
    std::shared_lock lock(lifeMutex_);
    if (!open_) {
        return FT_INVALID_HANDLE;
    }
    if (gone_) {
        return FT_IO_ERROR;
    }
    std::lock_guard writeLock(writeMutex_);
    const int rc = ftdi_write_data(ctx_, data, static_cast<int>(count));
    if (rc < 0) {
        if (rc == LIBUSB_ERROR_NO_DEVICE) {
            gone_ = true;
        }
        return FT_IO_ERROR;
    }
    written = static_cast<std::uint32_t>(rc);
    return written == count ? FT_OK : FT_IO_ERROR;
}

void FtdiBridge::setLastError(std::string text) {
    std::lock_guard lock(errorMutex_);
    lastError_ = std::move(text);
}

std::string FtdiBridge::lastErrorText() const {
    std::lock_guard lock(errorMutex_);
    return lastError_;
}

std::string FtdiBridge::describe() const {
    std::shared_lock lock(lifeMutex_);
    return open_ ? "ftdi " + product_ : std::string("ftdi");
}

}  // namespace voltaris
