#pragma once
// The libftdi1 / libusb calls FtdiBridge makes, one method per call, so the
// bridge's decisions can be driven by a fake. Everything worth testing stays
// in FtdiBridge; an implementation only forwards.
//
// Threads: the read calls run on the bridge's reader thread beside bulkOut
// and the control calls (libusb is thread-safe); the bridge never runs two
// control calls at once, and opens and closes alone.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace voltaris {

// libusb's error codes, as the reads, bulkOut and pollModemStatus return them.
namespace usb_error {
inline constexpr int kIo = -1;
inline constexpr int kInvalidParam = -2;
inline constexpr int kAccess = -3;
inline constexpr int kNoDevice = -4;
inline constexpr int kNotFound = -5;
inline constexpr int kBusy = -6;
inline constexpr int kTimeout = -7;
inline constexpr int kOverflow = -8;
inline constexpr int kPipe = -9;
inline constexpr int kInterrupted = -10;
}  // namespace usb_error

// libftdi's open results that the bridge tells apart.
namespace ftdi_open {
inline constexpr int kNotFound = -3;
inline constexpr int kCannotOpen = -4;  // libusb_open refused, nearly always permission
inline constexpr int kCannotClaim = -5;
inline constexpr int kCannotReadDevice = -8;  // strings or configuration unreadable, or detach refused
}  // namespace ftdi_open

struct FtdiUsbDevice {
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
    int stringsResult = 0;  // 0, or libftdi's code when the strings could not be read
    std::string description;
    std::string serialNumber;
};

enum class FtdiFlow { None, RtsCts, DtrDsr, XonXoff };

// One bulk IN request that came back: libusb's result (a transfer status
// told as an error code: 0, kTimeout, kInterrupted for a cancelled one,
// kNoDevice, kPipe for a stall, kOverflow, kIo for a bus error such as
// -EPROTO or -EILSEQ) and what it carried. `data` stays valid until the
// slot is submitted again or the reads are stopped.
struct FtdiReadDone {
    int slot = 0;
    int rc = 0;
    std::span<const std::uint8_t> data;
};

class FtdiApi {
public:
    virtual ~FtdiApi() = default;

    // ftdi_usb_open_bus_addr. Detach: the kernel's ftdi_sio driver is
    // detached for as long as the device is open.
    virtual int openBusAddr(std::uint8_t bus, std::uint8_t address, bool detachKernelDriver) = 0;
    // ftdi_usb_find_all over the usual FTDI ids, with each device's product string.
    virtual std::vector<FtdiUsbDevice> findAll() = 0;
    virtual void close() = 0;
    virtual std::string errorString() const = 0;
    // libusb_attach_kernel_driver on interface 0 of the device, opened for
    // just this: hands a kit that no driver holds back to ftdi_sio. libusb's
    // result: kBusy when a driver or a program has it, kNotFound when no
    // kernel driver wants it, kNoDevice when it is gone.
    virtual int attachKernelDriver(std::uint8_t bus, std::uint8_t address) = 0;
    // The timeout of libftdi's control calls (its default is 5 s).
    virtual void setControlTimeout(unsigned ms) = 0;
    // libusb_clear_halt on the bulk IN endpoint, after a stall.
    virtual int clearHalt() = 0;

    // Control transfers: libftdi's result, 0 on success.
    virtual int setBaudRate(int baud) = 0;
    // bits 7 or 8; stop 0, 1, 2 for 1, 1.5, 2; parity 0..4 none, odd, even, mark, space.
    virtual int setLineProperty(int bits, int stopBits, int parity) = 0;
    virtual int setFlowControl(FtdiFlow flow, std::uint8_t xon, std::uint8_t xoff) = 0;
    virtual int setDtrRts(bool dtr, bool rts) = 0;
    virtual int setLatencyTimer(std::uint8_t ms) = 0;
    virtual int getLatencyTimer(std::uint8_t& ms) = 0;
    virtual int purge(bool rx, bool tx) = 0;
    // libusb's result, so an unplugged device can be told from a slow one.
    virtual int pollModemStatus(std::uint16_t& status, unsigned timeoutMs) = 0;

    // Bulk IN through libusb's asynchronous API (BulkReads): `count` requests of `length`
    // bytes (whole packets), each ending on the chip's short packet, when
    // full, or after timeoutMs (0: never) with what arrived. A request's data
    // is whole USB packets, each starting with the chip's two status bytes.
    virtual int startReads(int count, int length, unsigned timeoutMs) = 0;
    // kBusy, and nothing changed, while that request is still in flight.
    virtual int submitRead(int slot) = 0;
    // Waits up to timeoutMs for requests to come back; appends them in the
    // order they ended. libusb's result of the wait.
    virtual int waitReads(unsigned timeoutMs, std::vector<FtdiReadDone>& done) = 0;
    // Cancels the requests in flight and handles events until each has come
    // back (asking again after timeoutMs); then frees them. What they bring
    // back is dropped. Safe without startReads.
    virtual void stopReads(unsigned timeoutMs) = 0;

    // One synchronous bulk OUT transfer: libusb's result and the bytes moved.
    virtual int bulkOut(const std::uint8_t* data, int length, int& transferred, unsigned timeoutMs) = 0;
    virtual int maxPacketSize() const = 0;
};

// The real one, over libftdi1 and libusb; it owns its ftdi_context.
std::unique_ptr<FtdiApi> makeLibFtdiApi();

}  // namespace voltaris
