/*
 * Folds samples into one running accumulator per level. add fills level 0, and each time a level
 * reaches its block size, close emits that block's statistics and merges the whole block into the
 * level above, so eight finished level-0 blocks make one level-1 block. finishPartial flushes the
 * unfinished blocks at the end.
 */
#include "recording/Summary.h"

#include <algorithm>
#include <cmath>

namespace voltaris::recording {

namespace {

template <class Acc>
void absorb(Acc& into, const Acc& part) {
    // An empty accumulator takes the part whole, including its first-sample time, so stale sums
    // are never mixed in.
    if (into.n == 0) {
        into = part;
        return;
    }
    for (std::size_t c = 0; c < kChannels; ++c) {
        into.min[c] = std::min(into.min[c], part.min[c]);
        into.max[c] = std::max(into.max[c], part.max[c]);
        into.sum[c] += part.sum[c];
        into.sumSq[c] += part.sumSq[c];
    }
    into.n += part.n;
}

template <class Acc>
SummaryBlock blockOf(const Acc& a) {
    SummaryBlock b;
    b.timeUs = a.timeUs;
    b.min = a.min;
    b.max = a.max;
    const double n = static_cast<double>(a.n);
    for (std::size_t c = 0; c < kChannels; ++c) {
        const double mean = a.sum[c] / n;
        b.mean[c] = static_cast<float>(mean);
        // Population deviation from the running sums, as the mean of squares minus the squared
        // mean; rounding can make that slightly negative, hence the clamp at zero.
        b.std[c] = static_cast<float>(std::sqrt(std::max(0.0, a.sumSq[c] / n - mean * mean)));
    }
    return b;
}

}  // namespace

void SummaryBuilder::add(std::int64_t timeUs, const Counts& counts) {
    Acc& a = acc_[0];
    if (a.n == 0) {
        a.timeUs = timeUs;
        a.min = a.max = counts;
        a.sum = {};
        a.sumSq = {};
    }
    for (std::size_t c = 0; c < kChannels; ++c) {
        const std::uint16_t v = counts[c];
        a.min[c] = std::min(a.min[c], v);
        a.max[c] = std::max(a.max[c], v);
        const double d = v;
        a.sum[c] += d;
        a.sumSq[c] += d * d;
    }
    if (++a.n == kBlockSizes[0]) close(0);
}

void SummaryBuilder::merge(std::size_t level, const Acc& part) {
    absorb(acc_[level], part);
    if (acc_[level].n == kBlockSizes[level]) close(level);
}

void SummaryBuilder::close(std::size_t level) {
    Acc& a = acc_[level];
    finished_[level].push_back(blockOf(a));
    // Copied before n is reset, since the level above absorbs the finished block.
    const Acc done = a;
    a.n = 0;
    if (level + 1 < kLevels) merge(level + 1, done);
}

void SummaryBuilder::finishPartial() {
    // Bottom up: each partial block joins the partial one above before that one ends.
    for (std::size_t level = 0; level < kLevels; ++level) {
        Acc& a = acc_[level];
        if (a.n == 0) continue;
        finished_[level].push_back(blockOf(a));
        const Acc done = a;
        a.n = 0;
        // With 700 samples, level 0 holds 60 and level 1 holds 128, a closed 512 having gone up to
        // level 2. The 60 joins the 128 as a 188-sample block, and the 188 joins level 2's 512 as
        // a 700-sample block, which then runs up unchanged through every level above.
        if (level + 1 < kLevels) absorb(acc_[level + 1], done);
    }
}

}  // namespace voltaris::recording
