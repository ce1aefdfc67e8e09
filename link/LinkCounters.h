#pragma once
// What the receive path made of the bytes of one connection: a snapshot,
// taken on any thread.
#include <cstdint>

namespace voltaris {

struct LinkCounters {
    std::uint64_t framesReceived = 0;  // intact frames
    std::uint64_t droppedHeader = 0;   // header check wrong
    std::uint64_t droppedPayload = 0;  // payload check wrong
    std::uint64_t droppedEndByte = 0;  // end byte wrong
    std::uint64_t droppedLength = 0;   // announced length above the largest frame
    std::uint64_t bytesSkipped = 0;    // noise between frames, partial preambles

    std::uint64_t framesDropped() const { return droppedHeader + droppedPayload + droppedEndByte + droppedLength; }
    bool operator==(const LinkCounters&) const = default;
};

}  // namespace voltaris
