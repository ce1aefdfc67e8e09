#pragma once
// What the two charts draw, without the chart: the series table, which part
// of the sample store a refill takes and how it is thinned, the two time
// labels, the axis labels in seconds and the channel dialog's limit.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/Host.h"
#include "measure/SampleStore.h"

namespace voltaris {

inline constexpr std::size_t kChartSeries = 20;
inline constexpr std::size_t kPlaceholderSeries = 10;
inline constexpr std::size_t kFirstThresholdSeries = 11;
inline constexpr std::size_t kThresholdSeries = 9;
// Fewer samples than this and a refill leaves the chart as it is.
inline constexpr std::uint32_t kMinSamplesToDraw = 501;
inline constexpr double kChartYMin = -0.2;
inline constexpr double kChartYMax = 4.8;
inline constexpr double kMinZoomSpanMs = 5.0;

struct SeriesStyle {
    const char* title;
    Rgb colour;
    int width;
    bool dotted;
};

// Series 0..9 in store order, 10 the placeholder that is never filled, 11..19
// the threshold levels.
extern const std::array<SeriesStyle, kChartSeries> kChartSeriesStyles;

// One line per gesture; the blanks line the colons up in the tooltip's font.
inline constexpr const char* kChartHint =
    "Zoom-In    : Mark top-left to bottom right\n"
    "Zoom-Out : Mark bottom-right to top-left\n"
    "Move          : Hold down right mouse button\n"
    "Select          : Click legend to select channels\n"
    "Cursor A      : Ctrl+click\n"
    "Cursor B      : Shift+click\n"
    "Move cursor : Drag its line (or right click for the menu)";

using SeriesActivity = ChartChannels;
static_assert(std::tuple_size_v<SeriesActivity> == kChartSeries);

// The start-up state: only the placeholder.
SeriesActivity initialSeriesActivity();
// The placeholder is active exactly when no other series is, so the legend
// always has an entry to click.
void applyPlaceholderRule(SeriesActivity& active);
// `active` with the four main voltages (VHRV, VSTS, VLTS, VSUP) when it
// shows no measured channel, as a recording's first look; else as it is.
SeriesActivity withMainVoltagesIfNone(SeriesActivity active);

// The part of the store one refill draws: samples [first, last), every
// stride-th. widenedMaxMs is set when a zoomed window was narrower than 5 ms
// and the chart's axis must be widened to it.
struct RefreshRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint32_t stride = 1;
    std::optional<double> widenedMaxMs;
};

// `zoom` is the chart's bottom-axis window in ms when the user has zoomed.
RefreshRange refreshRange(std::span<const Sample> samples, std::optional<std::pair<double, double>> zoom);

struct ChartPoint {
    double x;
    double y;
};
using ChartFill = std::array<std::vector<ChartPoint>, kChartSeries>;

// Fills series 0..9 from the samples in range and 11..19 with the threshold
// levels (a level is a horizontal line: its two ends are enough). Plain form:
// the first sample of every stride. Envelope form: for each bucket of two
// strides its minimum and maximum in time order, so a one-sample spike stays
// visible at about the same number of points. Stops early when `stop` is set.
void fillChart(std::span<const Sample> samples, const RefreshRange& range, std::span<const double> thresholdLevels,
               bool envelope, ChartFill& out, const std::atomic<bool>* stop = nullptr);

// LabelMeasureTime: count x period x keepEvery, whole ms, "%02i:%02i:%02i.%03i".
std::string measureTimeText(std::uint32_t count, double samplePeriodMs, std::uint32_t keepEvery);
// LabelSampleTime: "0.32 ms", "3.2 ms".
std::string sampleTimeText(double samplePeriodMs, std::uint32_t keepEvery);
// Bottom-axis label: whole milliseconds ("" for 0) shown in seconds (1500 -> "1.5").
std::string bottomAxisLabel(double valueMs);
// Chart1GetAxisLabel on a label text: a number in ms becomes seconds; empty
// or unparsable text is left alone.
std::string axisLabelToSeconds(const std::string& label);

// The channel dialog: with six measured channels checked the unchecked ones
// are disabled. Returns the enabled state of the ten measured boxes.
std::array<bool, kChannels> measuredBoxesEnabled(const std::array<bool, kChannels>& checked);
inline constexpr int kMaxMeasuredChannels = 6;

}  // namespace voltaris
