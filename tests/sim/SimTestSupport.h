#pragma once
// Helpers shared by the simulated-kit tests: build request bytes, parse what
// the kit sends back.
#include <cstdint>
#include <vector>

#include "link/Frame.h"
#include "link/FrameParser.h"
#include "sim/SimKit.h"

namespace voltaris::sim::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes wire(std::uint8_t id, const Bytes& payload = {}) {
    std::array<std::uint8_t, kMaxFrameBytes> buf;
    const std::size_t n = encodeFrame(makeFrame(id, payload), buf);
    return {buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Parses byte streams the way the host does and keeps what it found.
struct HostSide {
    RxRing ring;
    FrameParser parser;

    std::vector<ReceivedFrame> feed(const Bytes& bytes) {
        ring.push(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        std::vector<ReceivedFrame> frames;
        Frame f;
        for (;;) {
            const auto r = parser.next(ring, f);
            if (r == FrameParser::Result::NeedMore) break;
            if (r == FrameParser::Result::Frame) frames.push_back({f.id, Bytes(f.payload.begin(), f.payload.begin() + f.length)});
        }
        return frames;
    }
};

inline Bytes takeAll(SimKit& kit) {
    Bytes all;
    std::array<std::uint8_t, 4096> buf;
    while (const std::size_t n = kit.take(buf.data(), buf.size())) all.insert(all.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    return all;
}

inline std::uint16_t le16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

inline std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

}  // namespace voltaris::sim::test
