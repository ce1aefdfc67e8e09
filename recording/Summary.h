#pragma once
// Summary levels of a recording: for blocks of 64, 512, ... samples, each
// channel's minimum, maximum, mean and standard deviation, built as the
// samples come so that a view of any span reads about a screen's worth of
// blocks. Each level is fed by the finished blocks of the one below.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "measure/SampleStore.h"

namespace voltaris::recording {

inline constexpr std::array<std::uint64_t, 6> kBlockSizes = {64, 512, 4096, 32768, 262144, 2097152};
inline constexpr std::size_t kLevels = kBlockSizes.size();

using Counts = std::array<std::uint16_t, kChannels>;

struct SummaryBlock {
    std::int64_t timeUs = 0;  // of the block's first sample
    Counts min{}, max{};
    std::array<float, kChannels> mean{}, std{};
};

class SummaryBuilder {
public:
    void add(std::int64_t timeUs, const Counts& counts);
    // Blocks finished since the last take, per level; the caller empties them.
    std::array<std::vector<SummaryBlock>, kLevels>& finished() { return finished_; }
    // The unfinished block of each level that holds samples, as if it ended
    // now (the recording's last, shorter blocks).
    void finishPartial();

private:
    struct Acc {
        std::int64_t timeUs = 0;
        std::uint64_t n = 0;
        Counts min{}, max{};
        std::array<double, kChannels> sum{}, sumSq{};
    };
    void merge(std::size_t level, const Acc& part);
    void close(std::size_t level);

    std::array<Acc, kLevels> acc_{};
    std::array<std::vector<SummaryBlock>, kLevels> finished_;
};

}  // namespace voltaris::recording
