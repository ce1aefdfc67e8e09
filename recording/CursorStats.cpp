#include "recording/CursorStats.h"

#include <algorithm>
#include <cmath>

namespace voltaris::recording {

namespace {

// The sample nearest `ms` (the earlier of two as near), or none when `ms`
// lies outside the recording's time or reading fails.
std::optional<Sample> nearestSample(const Reader& reader, double ms) {
    const std::uint64_t rows = reader.sampleCount();
    if (rows == 0 || ms < 0 || ms > reader.durationS() * 1000) return std::nullopt;
    const std::uint64_t after = reader.rowsBetween(ms / 1000, reader.durationS()).first;
    const std::uint64_t from = after > 0 ? after - 1 : 0;
    const auto samples = reader.readSamples(from, std::min(after + 1, rows) - from);
    if (!samples || samples->empty()) return std::nullopt;
    const double startMs = static_cast<double>(reader.firstTimeUs()) / 1000;
    const auto distance = [&](const Sample& s) { return std::abs(s.timeMs - startMs - ms); };
    return *std::min_element(samples->begin(), samples->end(),
                             [&](const Sample& a, const Sample& b) { return distance(a) < distance(b); });
}

}  // namespace

CursorStats cursorStats(const Reader& reader, const CursorTimes& cursorsMs) {
    CursorStats out;
    const double volts = reader.countsToVolts();
    for (const auto& [at, which] :
         {std::pair{cursorsMs.a, &voltaris::ChannelStats::atA}, std::pair{cursorsMs.b, &voltaris::ChannelStats::atB}}) {
        if (!at) continue;
        if (const auto s = nearestSample(reader, *at))
            for (std::size_t k = 0; k < kChannels; ++k) out.channels[k].*which = s->counts[k] * volts;
    }
    if (!cursorsMs.both()) return out;

    const double lo = std::min(*cursorsMs.a, *cursorsMs.b), hi = std::max(*cursorsMs.a, *cursorsMs.b);
    const auto span = reader.stats(lo / 1000, hi / 1000);
    if (!span || span->samples == 0) return out;
    out.samples = span->samples;
    for (std::size_t k = 0; k < std::min(kChannels, span->channels.size()); ++k) {
        const recording::ChannelStats& c = span->channels[k];
        out.channels[k].min = c.min;
        out.channels[k].mean = c.mean;
        out.channels[k].max = c.max;
    }
    return out;
}

}  // namespace voltaris::recording
