// The chart components weighed against our PlotWidget, on ChartBench's load:
// Qt Charts with fixed axes and the legend on, refilled by replace(); and
// QCustomPlot without antialiasing, refilled by setData() and replotted at
// once. Each is built only where its development package is installed; the
// program itself depends on neither.
#include "ChartWorkload.h"

#ifdef VOLTARIS_BENCH_QTCHARTS
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QValueAxis>
#endif
#ifdef VOLTARIS_BENCH_QCUSTOMPLOT
#include <qcustomplot.h>
#endif

using namespace voltaris::bench;

namespace {

const QColor kSilver(192, 192, 192);

QPen seriesPen(const ChartSeries& s) { return QPen(s.colour, 1, s.dotted ? Qt::DotLine : Qt::SolidLine); }

#ifdef VOLTARIS_BENCH_QTCHARTS
void BM_QtCharts(benchmark::State& state) {
    const ChartWorkload w = chartWorkload(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // replace() takes a QList; made beforehand, as a page would build it in place.
    std::vector<std::vector<QList<QPointF>>> frames(kFrames);
    for (int f = 0; f < kFrames; ++f)
        for (const auto& points : w.frames[f]) frames[f].emplace_back(points.begin(), points.end());

    auto* chart = new QChart;
    chart->setBackgroundBrush(kSilver);
    chart->legend()->setAlignment(Qt::AlignBottom);
    auto* x = new QValueAxis;
    x->setRange(0, kPoints - 1);
    x->setLabelFormat(QStringLiteral("%d"));
    auto* y = new QValueAxis;
    y->setRange(kYMin, kYMax);
    y->setLabelFormat(QStringLiteral("%.2f"));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    std::vector<QLineSeries*> series;
    for (const ChartSeries& s : w.series) {
        auto* line = new QLineSeries;
        line->setName(s.title);
        line->setPen(seriesPen(s));
        chart->addSeries(line);
        line->attachAxis(x);
        line->attachAxis(y);
        series.push_back(line);
    }
    QChartView view(chart);
    view.setRenderHint(QPainter::Antialiasing, false);
    timeRefills(
        state, view, *view.viewport(),
        [&](int frame) {
            for (std::size_t s = 0; s < series.size(); ++s) series[s]->replace(frames[frame][s]);
        },
        [&] { view.viewport()->repaint(); });
}
BENCHMARK(BM_QtCharts)
    ->ArgNames({"measured", "thresholds"})
    ->Args({6, 9})
    ->Args({10, 9})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

#ifdef VOLTARIS_BENCH_QCUSTOMPLOT
void BM_QCustomPlot(benchmark::State& state) {
    const ChartWorkload w = chartWorkload(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // QCustomPlot keeps x and y apart; made beforehand, as a page would build them so.
    struct Columns {
        QVector<double> x, y;
    };
    std::vector<std::vector<Columns>> frames(kFrames);
    for (int f = 0; f < kFrames; ++f)
        for (const auto& points : w.frames[f]) {
            Columns c;
            for (const QPointF& p : points) {
                c.x.push_back(p.x());
                c.y.push_back(p.y());
            }
            frames[f].push_back(std::move(c));
        }

    QCustomPlot plot;
    plot.setBackground(kSilver);
    plot.setNotAntialiasedElements(QCP::aeAll);
    plot.setPlottingHint(QCP::phFastPolylines, true);
    plot.xAxis->setRange(0, kPoints - 1);
    plot.yAxis->setRange(kYMin, kYMax);
    plot.legend->setVisible(true);
    for (const ChartSeries& s : w.series) {
        QCPGraph* g = plot.addGraph();
        g->setName(s.title);
        g->setPen(seriesPen(s));
    }
    timeRefills(
        state, plot, plot,
        [&](int frame) {
            for (std::size_t s = 0; s < w.series.size(); ++s)
                plot.graph(static_cast<int>(s))->setData(frames[frame][s].x, frames[frame][s].y, true);
        },
        [&] { plot.replot(QCustomPlot::rpImmediateRefresh); });
}
BENCHMARK(BM_QCustomPlot)
    ->ArgNames({"measured", "thresholds"})
    ->Args({6, 9})
    ->Args({10, 9})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) { return runChartBenchmarks(argc, argv); }
