#pragma once
// Finding and checking frames in the receive ring. Pure: bytes in, frames out.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "wire/Frame.h"

namespace voltaris {

// Circular receive buffer of 1 MiB. It never overwrites unread bytes: push()
// takes at most freeSpace() bytes and the caller leaves the rest queued.
class RxRing {
public:
    static constexpr std::uint32_t kSize = 1u << 20;
    static constexpr std::uint32_t kMask = kSize - 1;

    RxRing() : data_(std::make_unique<std::uint8_t[]>(kSize)) {}

    std::uint32_t unread() const { return (writeIndex_ - readIndex_) & kMask; }
    // One slot stays empty so that a full ring is not mistaken for an empty one.
    std::uint32_t freeSpace() const { return kSize - 1 - unread(); }
    std::uint32_t writeIndex() const { return writeIndex_; }
    std::uint32_t readIndex() const { return readIndex_; }

    // Returns the number of bytes taken.
    std::uint32_t push(const std::uint8_t* bytes, std::uint32_t n);
    std::uint8_t peek(std::uint32_t offset) const { return data_[(readIndex_ + offset) & kMask]; }
    void copyOut(std::uint32_t offset, std::uint8_t* out, std::uint32_t n) const;
    void consume(std::uint32_t n) { readIndex_ = (readIndex_ + n) & kMask; }
    // Empties the ring and zeroes it; also lets a test place the indexes near the end.
    void reset(std::uint32_t startIndex = 0);

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::uint32_t writeIndex_ = 0;
    std::uint32_t readIndex_ = 0;
};

// Each dropped frame counts under exactly one reason, the first check it failed.
struct ParserCounters {
    std::uint64_t frames = 0;
    std::uint64_t droppedBytes = 0;   // bytes skipped while searching a preamble
    std::uint64_t badHeader = 0;      // header check wrong
    std::uint64_t oversize = 0;       // announced length above 1000
    std::uint64_t badPayload = 0;     // payload check wrong
    std::uint64_t badTerminator = 0;  // payload check right, end byte wrong
};

// Header search and payload step. The byte that ends a partial preamble is
// tried again as a first preamble byte, so noise ending in 0x22 costs no frame.
// A frame failing a check gives up its preamble only, and the rest of it is
// searched (and counted as skipped), so a damaged frame never swallows the
// start of an intact one. Nothing is consumed past the bytes received: an
// incomplete preamble, header or frame waits.
class FrameParser {
public:
    enum class Result { NeedMore, Frame, Dropped };

    Result next(RxRing& ring, Frame& out);
    const ParserCounters& counters() const { return counters_; }
    void resetCounters() { counters_ = {}; }

private:
    Result drop(RxRing& ring, std::uint64_t& reason);

    ParserCounters counters_;
};

}  // namespace voltaris
