/*
 * Answers questions about a time span of samples (extent, nearest values, statistics, count,
 * export and visiting) from three kinds of source through one set of methods. SpanSource works on
 * a time-sorted span of samples in memory by binary search. StoreSource takes the live
 * SampleStore's read and hands the span it sees to a SpanSource for each call. FileSource asks an
 * opened recording's Reader by seconds and row ranges, and shifts its board times so they count
 * from the first sample.
 */
#include "recording/SampleSource.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/Format.h"
#include "recording/CsvWriter.h"
#include "recording/Channels.h"

namespace voltaris::recording {

namespace {

// Every channel's raw counts are scaled by one factor: samples in memory use kCountsToVolts, and a
// recording uses its own.
ChannelVolts voltsOf(const Sample& s, double countsToVolts) {
    ChannelVolts v{};
    for (std::size_t k = 0; k < kChannels; ++k) v[k] = s.counts[k] * countsToVolts;
    return v;
}

// `rows` may be null. It reads 0 until the export succeeds, then the number of samples given.
std::optional<std::string> exportOf(std::span<const Sample> samples, const std::filesystem::path& file,
                                    std::uint64_t* rows) {
    if (rows) *rows = 0;
    auto error = exportSamples(samples, file);  // refuses none
    if (!error && rows) *rows = samples.size();
    return error;
}

}  // namespace

// Gives the index range of samples whose time lies in [lo, hi] with both ends included. For times
// 1, 2, 2, 3 and the span [2, 2], first is 1 and last is 3.
SampleIndexRange samplesIn(std::span<const Sample> samples, TimeSpan span) {
    const auto before = [](const Sample& s, double t) { return s.timeMs < t; };
    const auto after = [](double t, const Sample& s) { return t < s.timeMs; };
    const auto first = std::lower_bound(samples.begin(), samples.end(), span.lo, before);
    const auto last = std::upper_bound(first, samples.end(), span.hi, after);
    return {static_cast<std::uint32_t>(first - samples.begin()), static_cast<std::uint32_t>(last - samples.begin())};
}

// ---- samples in memory

std::optional<TimeSpan> SpanSource::extent() const {
    if (samples_.empty()) return std::nullopt;
    return TimeSpan{samples_.front().timeMs, samples_.back().timeMs};
}

std::optional<ChannelVolts> SpanSource::valuesAt(double ms) const {
    // There is no value outside the first-to-last time, and a NaN ms fails the check too.
    if (samples_.empty() || !(ms >= samples_.front().timeMs && ms <= samples_.back().timeMs)) return std::nullopt;
    const auto it =
        std::lower_bound(samples_.begin(), samples_.end(), ms, [](const Sample& s, double t) { return s.timeMs < t; });
    auto i = static_cast<std::size_t>(it - samples_.begin());
    // Picks the nearer of the two neighbours, the earlier on a tie. With samples at 10 and 20 ms,
    // ms = 15 gives the one at 10 and ms = 16 gives the one at 20.
    if (i > 0 && (i == samples_.size() || ms - samples_[i - 1].timeMs <= samples_[i].timeMs - ms)) --i;
    return voltsOf(samples_[i], kCountsToVolts);
}

std::optional<SpanStats> SpanSource::stats(TimeSpan span) const {
    const SampleIndexRange range = samplesIn(samples_, span);
    SpanStats out;
    out.samples = range.size();
    // An empty span gives stats with zero samples and no channels, rather than no stats.
    if (range.size() == 0) return out;
    // Whole counts: exact sums, and a loop the compiler can keep in registers.
    std::array<std::uint32_t, kChannels> lo, hi;
    std::array<std::uint64_t, kChannels> sum{}, squares{};
    lo.fill(std::numeric_limits<std::uint32_t>::max());
    hi.fill(0);
    for (std::uint32_t i = range.first; i < range.last; ++i) {
        const auto& c = samples_[i].counts;
        for (std::size_t k = 0; k < kChannels; ++k) {
            lo[k] = std::min(lo[k], c[k]);
            hi[k] = std::max(hi[k], c[k]);
            sum[k] += c[k];
            squares[k] += std::uint64_t{c[k]} * c[k];
        }
    }
    const double n = range.size();
    for (std::size_t k = 0; k < kChannels; ++k) {
        const double mean = static_cast<double>(sum[k]) / n;
        // The variance is the mean of the squares minus the square of the mean, clamped at zero
        // against rounding. Counts 2 and 4 give a mean of 3, a mean square of 10, a variance of 1
        // and a std of 1 count.
        const double variance = std::max(0.0, static_cast<double>(squares[k]) / n - mean * mean);
        out.channels.push_back({std::string(kChannelTable[k].name), lo[k] * kCountsToVolts, mean * kCountsToVolts,
                                hi[k] * kCountsToVolts, std::sqrt(variance) * kCountsToVolts});
    }
    // The from and to times are those of the first and last samples inside the span, not the
    // span's own ends.
    out.fromS = secondsOf(samples_[range.first].timeMs);
    out.toS = secondsOf(samples_[range.last - 1].timeMs);
    return out;
}

std::uint64_t SpanSource::count(std::optional<TimeSpan> span) const {
    return span ? samplesIn(samples_, *span).size() : samples_.size();
}

std::optional<std::string> SpanSource::exportSpan(std::optional<TimeSpan> span, const std::filesystem::path& file,
                                                  std::uint64_t* rows, const ExportProgress&) const {
    const SampleIndexRange r =
        span ? samplesIn(samples_, *span) : SampleIndexRange{0, static_cast<std::uint32_t>(samples_.size())};
    return exportOf(samples_.subspan(r.first, r.size()), file, rows);
}

bool SpanSource::visitSamples(TimeSpan span, const SampleVisitor& visit) const {
    const SampleIndexRange r = samplesIn(samples_, span);
    if (r.size() > 0) visit(samples_.subspan(r.first, r.size()));
    return true;
}

// ---- the live store

std::optional<TimeSpan> StoreSource::extent() const {
    std::optional<TimeSpan> out;
    // Each call holds the store's read only while a SpanSource works on the samples it sees.
    store_.read([&](std::span<const Sample> s, std::uint32_t) { out = SpanSource(s).extent(); });
    return out;
}

std::optional<ChannelVolts> StoreSource::valuesAt(double ms) const {
    std::optional<ChannelVolts> out;
    store_.read([&](std::span<const Sample> s, std::uint32_t) { out = SpanSource(s).valuesAt(ms); });
    return out;
}

std::optional<SpanStats> StoreSource::stats(TimeSpan span) const {
    std::optional<SpanStats> out;
    store_.read([&](std::span<const Sample> s, std::uint32_t) { out = SpanSource(s).stats(span); });
    return out;
}

std::uint64_t StoreSource::count(std::optional<TimeSpan> span) const {
    std::uint64_t out = 0;
    store_.read([&](std::span<const Sample> s, std::uint32_t) { out = SpanSource(s).count(span); });
    return out;
}

std::optional<std::string> StoreSource::exportSpan(std::optional<TimeSpan> span, const std::filesystem::path& file,
                                                   std::uint64_t* rows, const ExportProgress&) const {
    // The span is copied out first, so the file is written without the store being held.
    return exportOf(copySamples(store_, span), file, rows);
}

bool StoreSource::visitSamples(TimeSpan span, const SampleVisitor& visit) const {
    store_.read([&](std::span<const Sample> s, std::uint32_t) { SpanSource(s).visitSamples(span, visit); });
    return true;
}

std::vector<Sample> copySamples(const SampleStore& store, std::optional<TimeSpan> span) {
    // The pages are touched here, before the lock: under it the receive thread
    // waits for no more than the copy itself.
    std::vector<Sample> out(store.count() + 1000);
    store.read([&](std::span<const Sample> samples, std::uint32_t) {
        const SampleIndexRange r =
            span ? samplesIn(samples, *span) : SampleIndexRange{0, static_cast<std::uint32_t>(samples.size())};
        // The vector was sized above the count before the read, so this resize only shrinks it
        // unless more than 1000 samples arrived in between.
        out.resize(r.size());
        std::copy(samples.begin() + r.first, samples.begin() + r.last, out.begin());
    });
    return out;
}

// ---- an opened recording

std::optional<TimeSpan> FileSource::extent() const {
    if (reader_.sampleCount() == 0) return std::nullopt;
    // The extent runs from 0 to the recording's duration, in the same milliseconds the samples are
    // shifted to.
    return TimeSpan{0, msOf(reader_.durationS())};
}

std::optional<ChannelVolts> FileSource::valuesAt(double ms) const {
    const std::uint64_t rows = reader_.sampleCount();
    const double at = secondsOf(ms);
    if (rows == 0 || !(at >= 0 && at <= reader_.durationS())) return std::nullopt;
    // Reads the first row at or after `at` and the row before it, or a single row at either end,
    // and then picks the nearer in time.
    const std::uint64_t after = reader_.rowsBetween(at, reader_.durationS()).first;
    const std::uint64_t from = after > 0 ? after - 1 : 0;
    const auto samples = reader_.readSamples(from, std::min(after + 1, rows) - from);
    if (!samples || samples->empty()) return std::nullopt;
    // readSamples gives board time; the chart counts from the first sample.
    const double startMs = static_cast<double>(reader_.firstTimeUs()) / 1000;
    const auto distance = [&](const Sample& s) { return std::abs(s.timeMs - startMs - ms); };
    const Sample& nearest = *std::min_element(
        samples->begin(), samples->end(), [&](const Sample& a, const Sample& b) { return distance(a) < distance(b); });
    return voltsOf(nearest, reader_.countsToVolts());
}

std::optional<SpanStats> FileSource::stats(TimeSpan span) const {
    auto out = reader_.stats(secondsOf(span.lo), secondsOf(span.hi));
    // An empty span keeps its zero count but loses any channel rows, matching what SpanSource
    // gives.
    if (out && out->samples == 0) out->channels.clear();
    return out;
}

std::pair<double, double> FileSource::seconds(std::optional<TimeSpan> span) const {
    // No span means the whole recording, from 0 to its duration in seconds.
    return span ? std::pair{secondsOf(span->lo), secondsOf(span->hi)} : std::pair{0.0, reader_.durationS()};
}

std::uint64_t FileSource::count(std::optional<TimeSpan> span) const {
    const auto [fromS, toS] = seconds(span);
    const auto [first, last] = reader_.rowsBetween(fromS, toS);
    return last - first;
}

std::optional<std::string> FileSource::exportSpan(std::optional<TimeSpan> span, const std::filesystem::path& file,
                                                  std::uint64_t* rows, const ExportProgress& progress) const {
    if (count(span) == 0) return exportOf({}, file, rows);  // refused as the store's empty span is
    const auto [fromS, toS] = seconds(span);
    // Smaller pieces than the command line's, so that a progress bar moves.
    return recording::exportSpan(reader_, fromS, toS, file, rows, kExportPieceRows / 4, progress);
}

bool FileSource::visitSamples(TimeSpan span, const SampleVisitor& visit) const {
    const auto [first, last] = reader_.rowsBetween(secondsOf(span.lo), secondsOf(span.hi));
    // readSamples gives board time; the chart counts from the first sample.
    const double startMs = static_cast<double>(reader_.firstTimeUs()) / 1000;
    // Rows are read in pieces of kExportPieceRows, so a long span is never all in memory at once.
    // A failed read ends the visit with false.
    for (std::uint64_t row = first; row < last;) {
        const std::uint64_t n = std::min<std::uint64_t>(kExportPieceRows, last - row);
        auto samples = reader_.readSamples(row, n);
        if (!samples) return false;
        for (Sample& s : *samples) s.timeMs -= startMs;
        visit(*samples);
        row += n;
    }
    return true;
}

}  // namespace voltaris::recording
