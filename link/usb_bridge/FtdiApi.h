#pragma once
// The libftdi1 / libusb calls FtdiBridge makes, one method per call, so the
// bridge's decisions can be driven by a fake. Everything worth testing stays
// in FtdiBridge; an implementation only forwards.
//
// Threads: bulkIn runs on the bridge's reader thread beside bulkOut and the
// control calls (libusb's synchronous calls are thread-safe); the bridge
// never runs two control calls at once, and opens and closes alone.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace voltaris {

// libusb's error codes, as bulkIn, bulkOut and pollModemStatus return them.
namespace usb_error {
inline constexpr int kIo = -1;
inline constexpr int kAccess = -3;
inline constexpr int kNoDevice = -4;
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
};

enum class FtdiFlow { None, RtsCts, DtrDsr, XonXoff };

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
    virtual int pollModemStatus(std::uint16_t& status) = 0;

    // One bulk transfer on the open device: libusb's result, and the bytes
    // moved (also on a timeout). bulkIn's buffer holds whole USB packets,
    // each starting with the chip's two status bytes.
    virtual int bulkIn(std::uint8_t* buffer, int length, int& transferred, unsigned timeoutMs) = 0;
    virtual int bulkOut(const std::uint8_t* data, int length, int& transferred, unsigned timeoutMs) = 0;
    virtual int maxPacketSize() const = 0;
};

// The real one, over libftdi1 and libusb; it owns its ftdi_context.
std::unique_ptr<FtdiApi> makeLibFtdiApi();

}  // namespace voltaris
