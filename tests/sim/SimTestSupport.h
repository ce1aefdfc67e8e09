#pragma once
// Helpers shared by the simulated-kit tests: build request bytes, parse what
// the kit sends back.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/SimKit.h"
#include "wire/Frame.h"
#include "wire/FrameParser.h"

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
            if (r == FrameParser::Result::Frame)
                frames.push_back({f.id, Bytes(f.payload.begin(), f.payload.begin() + f.length)});
        }
        return frames;
    }
};

inline Bytes takeAll(SimKit& kit) {
    Bytes all;
    std::array<std::uint8_t, 4096> buf;
    while (const std::size_t n = kit.take(buf.data(), buf.size()))
        all.insert(all.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    return all;
}

inline std::uint16_t le16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

inline std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// A kit on a manual clock and the host's view of it.
class KitTest : public ::testing::Test {
protected:
    SimKit kit{KitType::Qvkit6200, SimClock::manual()};
    HostSide host;

    void send(std::uint8_t id, const Bytes& payload = {}) {
        const Bytes b = wire(id, payload);
        kit.receive(b.data(), b.size());
    }
    std::vector<ReceivedFrame> answers() { return host.feed(takeAll(kit)); }
    // The one answer to a request; fails the test on anything else.
    Bytes ask(std::uint8_t id, const Bytes& payload = {}) {
        send(id, payload);
        const auto got = answers();
        EXPECT_EQ(got.size(), 1u) << "answers to id " << int(id);
        if (got.size() != 1) return {};
        EXPECT_EQ(got[0].id, id);
        return got[0].payload;
    }
    // Sampling on at `rate` from board time now.
    void startStream(std::uint8_t rate) { EXPECT_EQ(ask(COMMAND_SET_ADC_CONFIG, {1, 0, 1, 0, rate}), Bytes{}); }
};

}  // namespace voltaris::sim::test
