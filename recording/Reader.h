#pragma once
// Reads a recording back: a Voltaris HDF5 recording (also one that did not
// finish, as far as it was flushed), or a CSV recording in the format of
// recording/CsvWriter.h. Times are seconds from the recording's first sample;
// values are volts. Views and statistics of long spans come from the summary
// levels, so their cost follows the screen, not the recording. Safe to use
// from any thread (HDF5 calls run under the library's lock). No Qt.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "measure/SampleStore.h"
#include "recording/Attribute.h"
#include "recording/Layout.h"

namespace voltaris::recording {

struct ChannelStats {
    std::string name;
    double min = 0, mean = 0, max = 0, std = 0;  // volts
};

struct SpanStats {
    std::vector<ChannelStats> channels;  // every channel, in channelNames() order
    std::uint64_t samples = 0;
    double fromS = 0, toS = 0;  // times of the first and last sample in the span
};

// Samples of a span: timeS[i] and volts[k][i] for the k-th channel asked for.
struct SampleSpan {
    std::vector<double> timeS;
    std::vector<std::vector<double>> volts;
};

// A screen's worth of a span: one entry per summary block (or per sample,
// blockSamples == 1, when the span is short), each with the time of its first
// sample and the minimum, maximum and mean of each channel asked for.
struct Envelope {
    std::uint64_t blockSamples = 1;
    std::vector<double> timeS;
    std::vector<std::vector<double>> min, max, mean;  // [channel asked][entry], volts
};

struct Event {
    double timeS = 0;  // from the recording's start, by the computer's clock
    std::string text;
};

// Where readInto() puts one column of rows.
struct ColumnOut {
    enum class As {
        Seconds,   // the time, seconds from the first sample (double); `channel` unused
        Volts,     // the channel in volts (double)
        FlagCode,  // a flag channel as 0 clear, 1 set, 2 undetermined (uint8)
    };
    As as = As::Volts;
    int channel = 0;       // index into channelNames()
    void* data = nullptr;  // room for the rows asked for
};

struct Mark {
    std::uint64_t row = 0;  // index of the first sample after it
    double timeS = 0;
    MarkKind kind = MarkKind::TimeGap;
    std::int64_t value = 0;
};

class Reader {
public:
    // Nothing and `error` set when the file cannot be read, is neither kind,
    // or its structure is not a recording's (the message names the dataset
    // or attribute).
    static std::unique_ptr<Reader> open(const std::filesystem::path& file, std::string& error);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    const std::filesystem::path& file() const { return file_; }
    bool isCsv() const { return csv_; }
    // An HDF5 recording left by a program that stopped without closing it.
    bool unfinished() const { return unfinished_; }

    std::uint64_t sampleCount() const { return rows_; }
    double durationS() const;  // from the first sample to the last
    // The first sample's time in the file (board time, microseconds): times
    // in seconds here are counted from it.
    std::int64_t firstTimeUs() const { return firstUs_; }
    // Store order: VHRV, VSTS, VLTS, VSUP, VAUX0, VAUX1, VAUX2, VAPP, HRV_LOW, BAT_LOW.
    const std::vector<std::string>& channelNames() const { return names_; }
    const std::vector<std::string>& channelUnits() const { return units_; }
    double samplePeriodMs() const { return periodMs_; }
    // Volts per count of the file (readSamples gives counts).
    double countsToVolts() const { return scale_; }
    // Every metadata attribute as name and text, in the file's order.
    const std::vector<std::pair<std::string, std::string>>& metadata() const { return metadata_; }
    // The same with their types (a CSV recording's as texts).
    const std::vector<Attribute>& attributes() const { return attributes_; }
    const std::vector<Event>& events() const { return events_; }
    const std::vector<Mark>& marks() const { return marks_; }

    // Rows [first, last) whose times lie in [fromS, toS] (NaN: none).
    std::pair<std::uint64_t, std::uint64_t> rowsBetween(double fromS, double toS) const;
    // The same for times in [fromS, toS): pieces that meet share no sample.
    std::pair<std::uint64_t, std::uint64_t> rowsFrom(double fromS, double toS) const;
    // Why the summary levels are not used (they disagree with the samples,
    // as after an edit by another tool), or empty. Statistics and views then
    // come from the samples: right, at the samples' cost.
    const std::string& summariesDamaged() const { return summariesDamaged_; }

    // Every sample in [fromS, toS] of the channels asked for (indexes into
    // channelNames()); nothing when reading fails.
    std::optional<SampleSpan> read(double fromS, double toS, std::span<const int> channels) const;
    // Rows [first, first + n) straight into the caller's arrays, split over
    // a few threads: an HDF5 recording's chunks are read under the library's
    // lock and unpacked outside it. False when reading fails.
    bool readInto(std::uint64_t first, std::uint64_t n, std::span<const ColumnOut> columns) const;
    // Samples by row, as the store holds them (board time in ms, counts).
    std::optional<std::vector<Sample>> readSamples(std::uint64_t firstRow, std::uint64_t rows) const;
    // Minimum, mean, maximum and standard deviation of every channel over
    // [fromS, toS]: exact from the samples over short spans (up to
    // kExactRows), from whole summary blocks plus the samples at the edges
    // over long ones (minimum and maximum stay exact).
    static constexpr std::uint64_t kExactRows = 1u << 17;
    std::optional<SpanStats> stats(double fromS, double toS) const;
    // `points` to 2 × `points` entries for [fromS, toS] (blocks of a level
    // joined in groups), and up to `points` more for samples past the
    // summaries of an unfinished file.
    std::optional<Envelope> view(double fromS, double toS, std::span<const int> channels, std::size_t points) const;

    struct Source;  // the file behind it

private:
    Reader() = default;
    static std::unique_ptr<Reader> load(const std::filesystem::path& file, std::string& error);
    std::int64_t timeUsAt(double s) const;
    double secondsOf(std::int64_t timeUs) const { return static_cast<double>(timeUs - firstUs_) / 1e6; }
    std::uint64_t lowerBound(std::int64_t timeUs) const;  // first row at or after timeUs

    std::filesystem::path file_;
    bool csv_ = false;
    bool unfinished_ = false;
    std::uint64_t rows_ = 0;
    std::int64_t firstUs_ = 0, lastUs_ = 0;
    double periodMs_ = 0;
    double scale_ = kCountsToVolts;
    std::vector<std::string> names_, units_;
    std::vector<std::pair<std::string, std::string>> metadata_;
    std::vector<Attribute> attributes_;
    std::vector<Event> events_;
    std::vector<Mark> marks_;
    std::string summariesDamaged_;
    std::unique_ptr<Source> source_;
};

}  // namespace voltaris::recording
