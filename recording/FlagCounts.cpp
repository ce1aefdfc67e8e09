/*
 * Counts the flag codes of every flag channel of the channel table over a row range, reading all
 * flag columns together a piece at a time into byte buffers and tallying them. Code 0 counts as
 * clear, 1 as set and any higher code as undetermined.
 */
#include "recording/FlagCounts.h"

#include <algorithm>

#include "recording/Channels.h"

namespace voltaris::recording {

double FlagCount::setShare() const {
    // An empty count gives 0 rather than dividing by zero.
    return samples() ? static_cast<double>(set) / static_cast<double>(samples()) : 0.0;
}

double FlagCount::undeterminedShare() const {
    return samples() ? static_cast<double>(undetermined) / static_cast<double>(samples()) : 0.0;
}

std::optional<std::vector<FlagCount>> countFlags(const Reader& reader, std::uint64_t first, std::uint64_t last,
                                                 const FlagProgress& progress) {
    std::vector<FlagCount> counts;
    for (const auto& info : kChannelTable)
        if (info.flag) counts.push_back({info.channel});
    if (last <= first) return counts;
    // Buffers hold one piece, or the whole range when smaller, and are reused for every piece: at
    // most 1 MiB per flag channel however long the range.
    const auto room = static_cast<std::size_t>(std::min(kFlagPieceRows, last - first));
    std::vector<std::vector<std::uint8_t>> codes(counts.size(), std::vector<std::uint8_t>(room));
    std::vector<ColumnOut> columns;
    for (std::size_t f = 0; f < counts.size(); ++f)
        columns.push_back({ColumnOut::As::FlagCode, static_cast<int>(counts[f].channel), codes[f].data()});
    for (std::uint64_t at = first; at < last;) {
        // A stop or a failed read discards the counts made so far.
        if (progress && !progress(at - first, last - first)) return std::nullopt;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(room, last - at));
        if (!reader.readInto(at, n, columns)) return std::nullopt;
        for (std::size_t f = 0; f < counts.size(); ++f) {
            std::array<std::uint64_t, 3> tally{};
            for (std::size_t i = 0; i < n; ++i) ++tally[std::min<std::uint8_t>(codes[f][i], 2)];
            counts[f].clear += tally[0];
            counts[f].set += tally[1];
            counts[f].undetermined += tally[2];
        }
        at += n;
    }
    return counts;
}

}  // namespace voltaris::recording
