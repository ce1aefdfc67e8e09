/*
 * Prepares the gap rows that split() walks. They are sorted so that next_ only moves forward,
 * duplicates are merged, and row 0 is dropped.
 */
#include "analysis/Gaps.h"

#include <algorithm>

namespace voltaris::analysis {

GapSplitter::GapSplitter(std::vector<std::uint64_t> gapRows) : rows_(std::move(gapRows)) {
    std::sort(rows_.begin(), rows_.end());
    rows_.erase(std::unique(rows_.begin(), rows_.end()), rows_.end());
    if (!rows_.empty() && rows_.front() == 0) rows_.erase(rows_.begin());
}

}  // namespace voltaris::analysis
