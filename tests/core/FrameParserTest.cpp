/*
 * Tests FrameParser, which pulls frames out of the RxRing receive buffer and reports Frame,
 * Dropped or NeedMore from next(). Each frame is a four-byte preamble, an id, a two-byte length, a
 * header check, the payload, a payload check and an end byte. parseAll pushes a byte stream into
 * the ring in chunks of a chosen size and drains next() after each push. Each test can then run
 * under several chunkings, showing the result does not depend on where reads split. Cases cover
 * noise, partial preambles, damaged and oversize frames, frames that wrap past the ring end, and a
 * full ring.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "FakeBridge.h"
#include "wire/FrameParser.h"

using namespace voltaris;
using voltaris::test::wire;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Parsed {
    std::vector<Frame> frames;
    // Count of Dropped results; noise skipped before a preamble does not add to it.
    int dropped = 0;
};

// Feeds `bytes` in chunks of `chunk` and parses after each one.
Parsed parseAll(RxRing& ring, FrameParser& parser, const Bytes& bytes, std::size_t chunk = SIZE_MAX) {
    Parsed out;
    Frame f;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = std::min(chunk, bytes.size() - at);
        // The ring must accept every pushed byte, so a short push fails here rather than showing
        // up later as a missing frame.
        EXPECT_EQ(ring.push(bytes.data() + at, static_cast<std::uint32_t>(n)), n);
        at += n;
        // Drains every frame the ring now holds; NeedMore means the rest of a frame has not
        // arrived yet.
        for (;;) {
            const auto r = parser.next(ring, f);
            if (r == FrameParser::Result::NeedMore) break;
            if (r == FrameParser::Result::Frame) out.frames.push_back(f);
            if (r == FrameParser::Result::Dropped) ++out.dropped;
        }
    }
    return out;
}

Parsed parseAll(const Bytes& bytes, std::size_t chunk = SIZE_MAX) {
    RxRing ring;
    FrameParser parser;
    return parseAll(ring, parser, bytes, chunk);
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Preamble, id 0x01, length 2, header check 0x56, payload C8 00, payload check 9D, end byte AA.
const Bytes kFeaturesRequest = {0x22, 0x44, 0x66, 0x88, 0x01, 0x02, 0x00, 0x56, 0xC8, 0x00, 0x9D, 0xAA};

}  // namespace

TEST(FrameParser, FindsFramesAfterNoiseAndInEveryChunking) {
    // Noise made of loose preamble and end bytes, two frames, then two stray bytes, too few to
    // start a search.
    const Bytes stream = cat({{0x00, 0x13, 0xAA, 0x88, 0x66}, kFeaturesRequest, wire(0x08), {0x01, 0x02}});
    // SIZE_MAX pushes the whole stream at once; chunks of 1, 3 and 7 split the preamble, header
    // and payload at different points.
    for (std::size_t chunk : {SIZE_MAX, std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
        const Parsed p = parseAll(stream, chunk);
        ASSERT_EQ(p.frames.size(), 2u) << "chunk " << chunk;
        EXPECT_EQ(p.frames[0].id, 0x01);
        EXPECT_EQ(Bytes(p.frames[0].bytes().begin(), p.frames[0].bytes().end()), (Bytes{0xC8, 0x00}));
        EXPECT_EQ(p.frames[1].id, 0x08);
        EXPECT_EQ(p.frames[1].length, 0u);
    }
}

// The byte that breaks a partial preamble is tried again as its first byte.
// It once was dropped with the partial preamble, which lost the intact frame
// behind noise ending in 0x22: 22 22 44 66 88 ... found nothing.
TEST(FrameParser, PartialPreambleBeforeAFrameCostsNoFrame) {
    const Bytes prefixes[] = {
        {0x22},
        {0x22, 0x44},
        {0x22, 0x44, 0x66},
        {0x13, 0xAA, 0x88, 0x22, 0x00, 0x22, 0x44, 0x01, 0x22},  // noise, then a frame
    };
    for (const Bytes& prefix : prefixes) {
        for (std::size_t chunk : {SIZE_MAX, std::size_t{1}, std::size_t{4}}) {
            RxRing ring;
            FrameParser parser;
            const Parsed p = parseAll(ring, parser, cat({prefix, kFeaturesRequest, wire(0x11, {3, 0})}), chunk);
            ASSERT_EQ(p.frames.size(), 2u) << prefix.size() << " noise bytes, chunk " << chunk;
            EXPECT_EQ(p.frames[0].id, 0x01);
            EXPECT_EQ(p.frames[1].id, 0x11);
            EXPECT_EQ(p.dropped, 0);
            // Every noise byte counts as a dropped byte and no frame counts as dropped, so a 0x22
            // that ends the noise is retried as a preamble start.
            EXPECT_EQ(parser.counters().droppedBytes, prefix.size());
        }
    }
}

TEST(FrameParser, DropsDamagedFramesAndResynchronises) {
    struct Case {
        const char* name;
        std::size_t index;  // byte of the first frame to damage
        std::uint8_t value;
    };
    // Damage to the header check, the payload check, the end byte or a payload byte must lose only
    // the first frame.
    const Case cases[] = {
        {"header check", 7, 0x00},
        {"payload check", 10, 0x00},
        {"terminator", 11, 0xAB},
        {"payload byte", 8, 0xC9},
    };
    for (const auto& c : cases) {
        Bytes bad = kFeaturesRequest;
        bad[c.index] = c.value;
        const Parsed p = parseAll(cat({bad, wire(0x30, {1, 2, 3, 4})}));
        ASSERT_EQ(p.frames.size(), 1u) << c.name;
        EXPECT_EQ(p.frames[0].id, 0x30) << c.name;
        EXPECT_EQ(p.dropped, 1) << c.name;
    }
}

// A damaged frame gives up only its preamble. Consuming what its header
// announced once cost the intact frame behind one that lost a byte on the
// way, or behind a preamble cut off by a replug.
TEST(FrameParser, DamagedFrameNeverTakesTheNextFrameWithIt) {
    const Bytes next = wire(0x30, {1, 2, 3, 4});
    Bytes lostByte = wire(0x21, {5, 6, 7, 8, 9});
    // Index 10 is the third of five payload bytes, so the header now announces one byte more than
    // follows, and its checks fall on the next frame's bytes.
    lostByte.erase(lostByte.begin() + 10);
    Bytes doubledByte = wire(0x21, {5, 6, 7, 8, 9});
    doubledByte.insert(doubledByte.begin() + 10, doubledByte[10]);
    Bytes lostHeaderByte = wire(0x21, {5, 6, 7, 8, 9});
    // Index 5 is the length's low byte, so the rest of the header shifts into it.
    lostHeaderByte.erase(lostHeaderByte.begin() + 5);
    const struct Case {
        const char* name;
        Bytes damaged;
    } cases[] = {
        {"payload byte lost", lostByte},
        {"payload byte doubled", doubledByte},
        {"header byte lost", lostHeaderByte},
        {"preamble alone", {0x22, 0x44, 0x66, 0x88}},
        {"header cut short", {0x22, 0x44, 0x66, 0x88, 0x21, 0x05}},
    };
    for (const auto& c : cases) {
        for (std::size_t chunk : {SIZE_MAX, std::size_t{1}}) {
            const Parsed p = parseAll(cat({c.damaged, next, kFeaturesRequest}), chunk);
            ASSERT_EQ(p.frames.size(), 2u) << c.name << ", chunk " << chunk;
            EXPECT_EQ(p.frames[0].id, 0x30) << c.name;
            EXPECT_EQ(p.frames[1].id, 0x01) << c.name;
            // Only the damaged frame counts as dropped; both frames behind it must arrive.
            EXPECT_EQ(p.dropped, 1) << c.name;
        }
    }
}

TEST(FrameParser, RejectsLengthsAboveTheFrameRecord) {
    // A header announcing 1001 bytes, with a valid header check, then a good frame.
    const std::uint16_t len = 1001;
    Bytes huge = {0x22,
                  0x44,
                  0x66,
                  0x88,
                  0x21,
                  static_cast<std::uint8_t>(len & 0xFF),
                  static_cast<std::uint8_t>(len >> 8),
                  headerCheck(0x21, len)};
    // 1003 is the announced 1001 plus the two closing check and end bytes.
    huge.resize(huge.size() + 1003, 0x00);
    RxRing ring;
    FrameParser parser;
    const Parsed p = parseAll(ring, parser, cat({huge, wire(0x01, {0x55, 1, 105})}));
    // 1001 is one above the 1000-byte payload the next test accepts, so it is counted as oversize
    // rather than returned as a frame.
    EXPECT_EQ(parser.counters().oversize, 1u);
    ASSERT_EQ(p.frames.size(), 1u);
    EXPECT_EQ(p.frames[0].id, 0x01);
}

TEST(FrameParser, LargestFrameAndFrameAcrossTheRingEnd) {
    Bytes payload(1000);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    for (std::uint32_t start : {RxRing::kSize - 2, RxRing::kSize - 9, RxRing::kSize - 500}) {
        RxRing ring;
        // reset(start) sets the ring's position near its end, so the frame's bytes wrap around; a
        // 1000-byte payload of i·7 values shows every byte comes back in order.
        ring.reset(start);
        FrameParser parser;
        const Parsed p = parseAll(ring, parser, cat({wire(0x50, payload), kFeaturesRequest}));
        ASSERT_EQ(p.frames.size(), 2u) << start;
        EXPECT_EQ(Bytes(p.frames[0].bytes().begin(), p.frames[0].bytes().end()), payload);
        EXPECT_EQ(p.frames[1].id, 0x01);
    }
}

TEST(FrameParser, WaitsForMissingBytesWithoutConsumingThem) {
    RxRing ring;
    FrameParser parser;
    Frame f;
    // Fewer than ten bytes never start a search.
    ring.push(kFeaturesRequest.data(), 9);
    EXPECT_EQ(parser.next(ring, f), FrameParser::Result::NeedMore);
    EXPECT_EQ(ring.unread(), 9u);
    // Noise then a preamble cut at the end: the noise goes, the preamble waits.
    RxRing ring2;
    const Bytes cut = {1, 2, 3, 4, 5, 6, 7, 8, 0x22, 0x44, 0x66};
    ring2.push(cut.data(), static_cast<std::uint32_t>(cut.size()));
    EXPECT_EQ(parser.next(ring2, f), FrameParser::Result::NeedMore);
    EXPECT_EQ(ring2.unread(), 3u);
    const Bytes rest = {0x88, 0x01, 0x02, 0x00, 0x56, 0xC8, 0x00, 0x9D, 0xAA};
    ring2.push(rest.data(), static_cast<std::uint32_t>(rest.size()));
    ASSERT_EQ(parser.next(ring2, f), FrameParser::Result::Frame);
    EXPECT_EQ(f.id, 0x01);
}

TEST(FrameParser, RingNeverOverwritesUnreadBytes) {
    RxRing ring;
    Bytes big(RxRing::kSize + 100, 0x11);
    // One slot stays empty, so the ring holds at most kSize − 1 bytes, and push returns how many
    // it took.
    EXPECT_EQ(ring.push(big.data(), static_cast<std::uint32_t>(big.size())), RxRing::kSize - 1);
    EXPECT_EQ(ring.unread(), RxRing::kSize - 1);
    // A full ring takes nothing more.
    EXPECT_EQ(ring.push(big.data(), 10), 0u);
}

TEST(FrameParser, RandomNoiseNeverLosesFramesBetweenIt) {
    // A fixed seed makes the stream the same on every run.
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes stream;
    int expected = 0;
    for (int i = 0; i < 2000; ++i) {
        // Half the noise bytes are preamble bytes, so partial preambles of
        // every length run into the frames.
        Bytes noise(static_cast<std::size_t>(byte(rng) % 40));
        for (auto& b : noise)
            b = static_cast<std::uint8_t>(byte(rng) < 128 ? kPreamble[static_cast<std::size_t>(byte(rng) % 4)]
                                                          : byte(rng));
        // Only a whole preamble may start a frame; break any the dice made.
        for (std::size_t at = 0; at + 4 <= noise.size(); ++at)
            if (std::equal(kPreamble.begin(), kPreamble.end(), noise.begin() + static_cast<std::ptrdiff_t>(at)))
                noise[at + 3] = 0x00;
        stream.insert(stream.end(), noise.begin(), noise.end());
        // Payloads run from 0 to 765 bytes, and ids from 1 to 200.
        Bytes payload(static_cast<std::size_t>(byte(rng) * 3));
        for (auto& b : payload) b = static_cast<std::uint8_t>(byte(rng));
        const Bytes w = wire(static_cast<std::uint8_t>(1 + i % 200), payload);
        stream.insert(stream.end(), w.begin(), w.end());
        ++expected;
    }
    // 4096-byte pushes hold many frames at once, while 5-byte pushes split nearly every frame.
    for (std::size_t chunk : {std::size_t{4096}, std::size_t{5}}) {
        const Parsed p = parseAll(stream, chunk);
        EXPECT_EQ(static_cast<int>(p.frames.size()), expected) << "chunk " << chunk;
        EXPECT_EQ(p.dropped, 0) << "chunk " << chunk;
    }
}
