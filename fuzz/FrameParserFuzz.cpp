// Any byte stream from the device, cut anywhere, through the ring, the frame
// search and the answer decoding: no crash, no read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "link/ReceiveThread.h"
#include "wire/FrameParser.h"

using namespace voltaris;

namespace {
struct NullSink : AdcSink {
    void storeMainDataFrame(std::span<const std::uint8_t> p) override {
        if (p.size() > kMaxPayload) std::abort();
    }
    void storeSingleDataFrame(std::span<const std::uint8_t> p) override {
        if (p.size() > kMaxPayload) std::abort();
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte picks the chunk size and where in the ring to start.
    const std::uint32_t chunk = 1u + data[0] % 64;
    // One ring for the whole run: allocating and zeroing its megabyte for
    // every input was nearly all of the fuzzer's time (about 200 inputs/s).
    // reset() still empties it, so each input starts from the same state.
    static RxRing ring;
    ring.reset(RxRing::kSize - 1 - data[1] % 32);
    FrameParser parser;
    DeviceStateStore device;
    CommandStatusTable status;
    NullSink sink;
    Frame frame;
    for (std::size_t at = 2; at < size; at += chunk) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(chunk, size - at));
        ring.push(data + at, n);
        for (;;) {
            const auto r = parser.next(ring, frame);
            if (r == FrameParser::Result::NeedMore) break;
            if (r == FrameParser::Result::Frame) {
                if (frame.length > kMaxPayload) std::abort();
                dispatchFrame(frame, device, status, &sink);
            }
        }
    }
    if (device.snapshot().registers.count > kMaxRegisterEntries) std::abort();
    return 0;
}
