#pragma once
// How many samples of a span have each flag code, for HRV_LOW and BAT_LOW:
// a mean of the summaries cannot tell set from undetermined, so the codes
// are counted a piece at a time. `voltaris-cli stats` and Python's
// Recording.stats() both give these shares.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "recording/Reader.h"

namespace voltaris::recording {

struct FlagCount {
    Channel channel = BAT_LOW;
    std::uint64_t clear = 0, set = 0, undetermined = 0;
    std::uint64_t samples() const { return clear + set + undetermined; }
    // Shares 0 to 1 of the samples; 0 without samples.
    double setShare() const;
    double undeterminedShare() const;
};

// Rows read at a time.
inline constexpr std::uint64_t kFlagPieceRows = 1u << 20;

// Hears (rows counted, rows in all) before each piece; false stops the count.
using FlagProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// Each flag channel of the table (store order) over rows [first, last).
// Nothing when reading fails or `progress` said stop.
std::optional<std::vector<FlagCount>> countFlags(const Reader& reader, std::uint64_t first, std::uint64_t last,
                                                 const FlagProgress& progress = {});

}  // namespace voltaris::recording
