/*
 * Gives every UsbBridge call a fixed answer, so a subclass overrides only what it needs: the
 * settings, purge, queue and transfer calls return the status given at construction, while openEx,
 * isOpen and getDeviceInfo fail whatever that status is.
 */
#pragma once
// A bridge with nothing behind it, for tests and benchmarks to build on:
// nothing opens, every other call answers `status` and moves no bytes.
#include <string>

#include "wire/UsbBridge.h"

namespace voltaris::test {

class NullBridge : public UsbBridge {
public:
    // FT_OK by default; a failure such as FT_IO_ERROR makes each setting and transfer call fail
    // with it.
    explicit NullBridge(FtStatus status = FT_OK) : status_(status) {}

    FtStatus openEx(const std::string&) override { return FT_DEVICE_NOT_FOUND; }
    FtStatus close() override { return FT_OK; }
    bool isOpen() const override { return false; }
    FtStatus getDeviceInfo() override { return FT_INVALID_HANDLE; }
    FtStatus setBaudRate(std::uint32_t) override { return status_; }
    FtStatus setLatencyTimer(std::uint8_t) override { return status_; }
    FtStatus setFlowControl(std::uint16_t, std::uint8_t, std::uint8_t) override { return status_; }
    FtStatus setUsbParameters(std::uint32_t, std::uint32_t) override { return status_; }
    FtStatus setDataCharacteristics(std::uint8_t, std::uint8_t, std::uint8_t) override { return status_; }
    FtStatus setTimeouts(std::uint32_t, std::uint32_t) override { return status_; }
    FtStatus purge(std::uint32_t) override { return status_; }
    // Counts are zeroed whatever the status, so a caller never sees bytes, even when told FT_OK.
    FtStatus getQueueStatus(std::uint32_t& queued) override {
        queued = 0;
        return status_;
    }
    FtStatus read(std::uint8_t*, std::uint32_t, std::uint32_t& got) override {
        got = 0;
        return status_;
    }
    FtStatus write(const std::uint8_t*, std::uint32_t, std::uint32_t& written) override {
        written = 0;
        return status_;
    }
    std::string lastErrorText() const override { return {}; }
    std::string describe() const override { return "null"; }

private:
    FtStatus status_;
};

}  // namespace voltaris::test
