// The Visualize page's chart: one refill of every series and the repaint that
// follows, on our own PlotWidget. The candidates it was chosen over are in
// ChartCandidatesBench.cpp, on the same load.
#include "ChartWorkload.h"
#include "gui/PlotWidget.h"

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

}  // namespace

int main(int argc, char** argv) { return runChartBenchmarks(argc, argv); }
