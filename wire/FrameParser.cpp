#include "wire/FrameParser.h"

#include <algorithm>

namespace voltaris {

std::uint32_t RxRing::push(const std::uint8_t* bytes, std::uint32_t n) {
    n = std::min(n, freeSpace());
    if (n == 0) return 0;  // `bytes` may be null then
    const std::uint32_t first = std::min(n, kSize - writeIndex_);
    std::memcpy(data_.get() + writeIndex_, bytes, first);
    if (n > first) std::memcpy(data_.get(), bytes + first, n - first);
    writeIndex_ = (writeIndex_ + n) & kMask;
    return n;
}

void RxRing::copyOut(std::uint32_t offset, std::uint8_t* out, std::uint32_t n) const {
    const std::uint32_t start = (readIndex_ + offset) & kMask;
    const std::uint32_t first = std::min(n, kSize - start);
    if (first > 0) std::memcpy(out, data_.get() + start, first);
    if (n > first) std::memcpy(out + first, data_.get(), n - first);
}

void RxRing::reset(std::uint32_t startIndex) {
    std::memset(data_.get(), 0, kSize);
    writeIndex_ = readIndex_ = startIndex & kMask;
}

// A damaged frame gives up only its preamble; the search goes on inside it.
// A frame that lost a byte on the way is shorter than its header says, and
// consuming the announced length would take the next frame's start with it.
FrameParser::Result FrameParser::drop(RxRing& ring, std::uint64_t& reason) {
    ring.consume(static_cast<std::uint32_t>(kPreamble.size()));
    ++reason;
    return Result::Dropped;
}

FrameParser::Result FrameParser::next(RxRing& ring, Frame& out) {
    for (;;) {
        const std::uint32_t avail = ring.unread();
        if (avail < kFrameOverhead) return Result::NeedMore;

        // Skip to the next 0x22; everything before it is noise.
        std::uint32_t skip = 0;
        while (skip < avail && ring.peek(skip) != kPreamble[0]) ++skip;
        if (skip > 0) {
            ring.consume(skip);
            counters_.droppedBytes += skip;
            continue;
        }
        if (avail < 4) return Result::NeedMore;
        std::uint32_t m = 1;
        while (m < 4 && ring.peek(m) == kPreamble[m]) ++m;
        if (m < 4) {
            // Only the matched bytes go: the mismatching one may start the real
            // preamble. 0x22 occurs once in it, so no other shift can match.
            ring.consume(m);
            counters_.droppedBytes += m;
            continue;
        }

        std::uint8_t header[8];
        ring.copyOut(0, header, 8);
        const std::uint8_t id = header[4];
        const std::uint16_t length = static_cast<std::uint16_t>(header[5] | (header[6] << 8));
        if (header[7] != headerCheck(id, length)) return drop(ring, counters_.badHeader);
        if (length > kMaxPayload) return drop(ring, counters_.oversize);
        if (avail < length + kFrameOverhead) return Result::NeedMore;

        ring.copyOut(8, out.payload.data(), length);
        if (ring.peek(8 + length) != payloadCheck({out.payload.data(), length}))
            return drop(ring, counters_.badPayload);
        if (ring.peek(9 + length) != kTerminator) return drop(ring, counters_.badTerminator);
        ring.consume(length + kFrameOverhead);
        out.id = id;
        out.length = length;
        ++counters_.frames;
        return Result::Frame;
    }
}

}  // namespace voltaris
