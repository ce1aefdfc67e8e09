#pragma once
// A recording read chunk by chunk, split where samples are missing: the
// pieces between the rows that follow a gap (lost frames, a time gap, a
// restart, the time between kept trigger windows), so that a command tells
// its detectors about each gap before the piece after it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace voltaris::analysis {

class GapSplitter {
public:
    // The first row after each gap, in any order; row 0 is no gap.
    explicit GapSplitter(std::vector<std::uint64_t> gapRows);

    // Rows [first, first + n), read in order chunk after chunk:
    // piece(offset, count, afterGap) for each piece, offsets into the chunk.
    template <class F>
    void split(std::uint64_t first, std::size_t n, F&& piece) {
        std::size_t from = 0;
        while (from < n) {
            const std::uint64_t row = first + from;
            while (next_ < rows_.size() && rows_[next_] < row) ++next_;
            const bool afterGap = next_ < rows_.size() && rows_[next_] == row;
            if (afterGap) ++next_;
            std::size_t to = n;
            if (next_ < rows_.size() && rows_[next_] < first + n) to = static_cast<std::size_t>(rows_[next_] - first);
            piece(from, to - from, afterGap);
            from = to;
        }
    }

private:
    std::vector<std::uint64_t> rows_;
    std::size_t next_ = 0;
};

}  // namespace voltaris::analysis
