// The Visualize page's chart: one refill of every series and the repaint that
// follows, on our own PlotWidget. The candidates it was chosen over are in
// ChartCandidatesBench.cpp, on the same load.
#include "ChartWorkload.h"
#include "gui/PlotWidget.h"
#include "measure/ChartData.h"

using namespace voltaris;
using namespace voltaris::bench;

namespace {

void BM_PlotWidget(benchmark::State& state) {
    const ChartWorkload w = chartWorkload(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    PlotWidget plot;
    plot.setSeriesCount(static_cast<int>(w.series.size()));
    for (std::size_t s = 0; s < w.series.size(); ++s)
        plot.setSeriesStyle(static_cast<int>(s), w.series[s].title, w.series[s].colour, 1, w.series[s].dotted);
    timeRefills(
        state, plot, plot,
        [&](int frame) {
            // A copy, as the page builds each series afresh from the sample store.
            for (std::size_t s = 0; s < w.series.size(); ++s)
                plot.setSeriesData(static_cast<int>(s), std::vector<QPointF>(w.frames[frame][s]));
        },
        [&] { plot.repaint(); });
}
BENCHMARK(BM_PlotWidget)
    ->ArgNames({"measured", "thresholds"})
    ->Args({6, 9})
    ->Args({10, 9})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The page's own load: the series table's pens (measured channels two
// pixels wide, dotted thresholds), filled by fillChart from 100,000 stored
// samples as a refill does, converted and painted once.
void BM_ChartPage(benchmark::State& state) {
    const auto measured = static_cast<std::size_t>(state.range(0));
    std::vector<Sample> samples(100'000);
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i].timeMs = static_cast<double>(i) * 0.32;
        for (std::size_t k = 0; k < kChannels; ++k) {
            noise = noise * 1664525u + 1013904223u;
            samples[i].counts[k] = static_cast<std::uint32_t>(
                14000 + 9000 * std::sin(static_cast<double>(i) / 9000.0 + static_cast<double>(k)) + (noise >> 22));
        }
    }
    std::array<double, 30> levels{};
    for (std::size_t k = kFirstThresholdSeries; k < kChartSeries; ++k)
        levels[k] = 0.3 + 0.45 * static_cast<double>(k - 11);

    PlotWidget plot;
    plot.setSeriesCount(static_cast<int>(kChartSeries));
    for (std::size_t i = 0; i < kChartSeries; ++i) {
        const SeriesStyle& st = kChartSeriesStyles[i];
        plot.setSeriesStyle(static_cast<int>(i), QString::fromLatin1(st.title),
                            QColor(st.colour.r, st.colour.g, st.colour.b), st.width, st.dotted);
        plot.setSeriesActive(static_cast<int>(i), i >= kFirstThresholdSeries || i < measured);
    }
    plot.setYRange(kChartYMin, kChartYMax);
    const std::span<const Sample> all(samples);
    ChartFill fill;
    timeRefills(
        state, plot, plot,
        [&](int frame) {
            // A different stretch of the store each frame, so every paint has new data.
            const auto window = all.subspan(static_cast<std::size_t>(frame) * 10'000, 60'000);
            fillChart(window, refreshRange(window, std::nullopt), levels, false, fill);
            for (std::size_t k = 0; k < kChartSeries; ++k) {
                std::vector<QPointF> points;
                points.reserve(fill[k].size());
                for (const ChartPoint& p : fill[k]) points.emplace_back(p.x, p.y);
                plot.setSeriesData(static_cast<int>(k), std::move(points));
            }
        },
        [&] { plot.repaint(); });
}
BENCHMARK(BM_ChartPage)->ArgName("measured")->Arg(6)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return runChartBenchmarks(argc, argv); }
