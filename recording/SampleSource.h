#pragma once
// Where the charts' cursors and range exports read samples by time: the live
// SampleStore or an opened recording, behind one interface, so that the window
// never asks which one it has. Times are the chart's milliseconds: the board's
// time for the store, time from the first sample for a recording. The Reader
// counts in seconds; msOf and secondsOf are the one conversion between them.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "measure/SampleStore.h"
#include "recording/Export.h"
#include "recording/Reader.h"

namespace voltaris::recording {

constexpr double msOf(double seconds) { return seconds * 1000; }
constexpr double secondsOf(double ms) { return ms / 1000; }

// Milliseconds of the chart, lo <= hi.
struct TimeSpan {
    double lo = 0;
    double hi = 0;
};

// Samples [first, last) with lo <= time <= hi; the samples in time order.
struct SampleIndexRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint32_t size() const { return last - first; }
};
SampleIndexRange samplesIn(std::span<const Sample> samples, TimeSpan span);

using ChannelVolts = std::array<double, kChannels>;

// Samples lent for the call, in time order, times in the chart's ms.
using SampleVisitor = std::function<void(std::span<const Sample>)>;

class SampleSource {
public:
    virtual ~SampleSource() = default;

    // The first and last sample's times; nothing while there is no sample.
    virtual std::optional<TimeSpan> extent() const = 0;
    // Every channel of the sample nearest `ms` (the earlier of two as near);
    // nothing outside extent() or when reading fails.
    virtual std::optional<ChannelVolts> valuesAt(double ms) const = 0;
    // Every channel's minimum, mean, maximum and standard deviation over the
    // samples in `span`, in store order (no channels when it holds none);
    // fromS and toS are secondsOf the first and last sample's times. Nothing
    // when reading fails.
    virtual std::optional<SpanStats> stats(TimeSpan span) const = 0;
    // The samples in `span` (all of them: nullopt).
    virtual std::uint64_t count(std::optional<TimeSpan> span) const = 0;
    // Those samples as a CSV recording into `file`, replaced only once
    // complete; a span without samples is refused. Nothing on success, else
    // why not (ending in kExportCancelled when `progress` said stop). `rows`
    // gets the samples written.
    virtual std::optional<std::string> exportSpan(std::optional<TimeSpan> span, const std::filesystem::path& file,
                                                  std::uint64_t* rows = nullptr,
                                                  const ExportProgress& progress = {}) const = 0;
    // Every sample in `span`, a piece at a time (the live store's in one
    // pass under its lock: `visit` keeps it short). False when reading fails.
    virtual bool visitSamples(TimeSpan span, const SampleVisitor& visit) const = 0;
    // The opened recording behind the source, for a pass that reads it as
    // the command line does (same times, same volts); null for samples in memory.
    virtual const Reader* recording() const { return nullptr; }
};

// Samples in memory, in time order: what the store hands over under its lock.
class SpanSource final : public SampleSource {
public:
    explicit SpanSource(std::span<const Sample> samples) : samples_(samples) {}
    std::optional<TimeSpan> extent() const override;
    std::optional<ChannelVolts> valuesAt(double ms) const override;
    std::optional<SpanStats> stats(TimeSpan span) const override;
    std::uint64_t count(std::optional<TimeSpan> span) const override;
    std::optional<std::string> exportSpan(std::optional<TimeSpan> span, const std::filesystem::path& file,
                                          std::uint64_t* rows = nullptr,
                                          const ExportProgress& progress = {}) const override;
    bool visitSamples(TimeSpan span, const SampleVisitor& visit) const override;

private:
    std::span<const Sample> samples_;
};

// The live store: each call one pass under its lock; an export copies the
// samples out first, so that the receive thread never waits for the disk.
class StoreSource final : public SampleSource {
public:
    explicit StoreSource(const SampleStore& store) : store_(store) {}
    std::optional<TimeSpan> extent() const override;
    std::optional<ChannelVolts> valuesAt(double ms) const override;
    std::optional<SpanStats> stats(TimeSpan span) const override;
    std::uint64_t count(std::optional<TimeSpan> span) const override;
    std::optional<std::string> exportSpan(std::optional<TimeSpan> span, const std::filesystem::path& file,
                                          std::uint64_t* rows = nullptr,
                                          const ExportProgress& progress = {}) const override;
    bool visitSamples(TimeSpan span, const SampleVisitor& visit) const override;

private:
    const SampleStore& store_;
};

// An opened recording, x in ms from its first sample. Cheap at any span: a
// value is the one sample nearest, read by itself; statistics come from
// Reader::stats (exact over short spans, from the summary levels over long
// ones, where the minimum and maximum stay exact); an export reads a piece
// at a time.
class FileSource final : public SampleSource {
public:
    explicit FileSource(const Reader& reader) : reader_(reader) {}
    std::optional<TimeSpan> extent() const override;
    std::optional<ChannelVolts> valuesAt(double ms) const override;
    std::optional<SpanStats> stats(TimeSpan span) const override;
    std::uint64_t count(std::optional<TimeSpan> span) const override;
    std::optional<std::string> exportSpan(std::optional<TimeSpan> span, const std::filesystem::path& file,
                                          std::uint64_t* rows = nullptr,
                                          const ExportProgress& progress = {}) const override;
    bool visitSamples(TimeSpan span, const SampleVisitor& visit) const override;
    const Reader* recording() const override { return &reader_; }

private:
    std::pair<double, double> seconds(std::optional<TimeSpan> span) const;
    const Reader& reader_;
};

// A copy of the samples in `span` (all when nullopt), taken in one pass under
// the store's lock so that a file is written without holding it.
std::vector<Sample> copySamples(const SampleStore& store, std::optional<TimeSpan> span);

}  // namespace voltaris::recording
