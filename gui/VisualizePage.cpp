#include "gui/VisualizePage.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>

#include "app/AppCore.h"
#include "gui/PlotWidget.h"
#include "gui/Text.h"

namespace voltaris {

VisualizePage::VisualizePage(QGroupBox* graph1, QGroupBox* graph2, QLabel* measureTime, QLabel* sampleTime)
    : QObject(graph1), measureTime_(measureTime), sampleTime_(sampleTime) {
    charts_[0] = makeChart(graph1, "Chart1");
    charts_[1] = makeChart(graph2, "Chart2");
    for (int graph : {1, 2}) {
        PlotWidget* c = chart(graph);
        connect(c, &PlotWidget::legendClicked, this, [this, graph] { emit legendClicked(graph); });
        // Thinning by taking every k-th sample hides one-sample spikes; the
        // envelope draws each bucket's extremes instead.
        QAction* envelope = c->contextMenu()->addAction(QStringLiteral("Envelope"));
        envelope->setObjectName(QStringLiteral("ActionEnvelope%1").arg(graph));
        envelope->setCheckable(true);
        envelope_[index(graph)] = envelope;
        setActivity(graph, active_[index(graph)]);
    }
}

PlotWidget* VisualizePage::makeChart(QGroupBox* box, const char* name) {
    auto* c = new PlotWidget(box);
    c->setObjectName(QString::fromLatin1(name));
    c->setGeometry(8, 16, 433, 453);
    c->setSeriesCount(static_cast<int>(kChartSeries));
    for (std::size_t i = 0; i < kChartSeries; ++i) {
        const SeriesStyle& s = kChartSeriesStyles[i];
        c->setSeriesStyle(static_cast<int>(i), QString::fromLatin1(s.title), QColor(s.colour.r, s.colour.g, s.colour.b),
                          s.width, s.dotted);
    }
    c->setYRange(kChartYMin, kChartYMax);
    c->setEmptyXRange(0, 1000);  // one second until there is data
    c->setXLabelFormatter([](double ms) { return qs(bottomAxisLabel(ms)); });
    c->setToolTip(QString::fromLatin1(kChartHint));
    return c;
}

void VisualizePage::setActivity(int graph, const SeriesActivity& active) {
    active_[index(graph)] = active;
    PlotWidget* c = chart(graph);
    for (std::size_t i = 0; i < kChartSeries; ++i) c->setSeriesActive(static_cast<int>(i), active[i]);
    c->update();
}

bool VisualizePage::envelope(int graph) const { return envelope_[index(graph)]->isChecked(); }

void VisualizePage::refresh(int graph, AppCore& core) {
    SampleStore& store = core.sampleStore();
    if (store.count() < kMinSamplesToDraw) return;  // charts and labels keep what they show

    if (core.graphUpdate().takeAxesReset()) {
        for (PlotWidget* c : charts_) {
            c->resetZoom();
            c->setYRange(kChartYMin, kChartYMax);
            c->update();
        }
    }

    PlotWidget* c = chart(graph);
    std::optional<std::pair<double, double>> zoom;
    if (c->isZoomed()) zoom = std::pair{c->xRange().min, c->xRange().max};
    RefreshRange range;
    std::uint32_t count = 0, keepEvery = 1;
    // One pass under the store's lock: no compaction can move the samples meanwhile.
    store.read([&](std::span<const Sample> samples, std::uint32_t keep) {
        count = static_cast<std::uint32_t>(samples.size());
        keepEvery = keep;
        range = refreshRange(samples, zoom);
        fillChart(samples, range, core.registers().thresholdLevels, envelope(graph), fill_,
                  &core.graphUpdate().stopping());
    });
    measureTime_->setText(qs(measureTimeText(count, store.samplePeriodMs(), keepEvery)));
    sampleTime_->setText(qs(sampleTimeText(store.samplePeriodMs(), keepEvery)));
    if (range.widenedMaxMs) c->setXRange(zoom->first, *range.widenedMaxMs);

    // The refill runs on the user-interface thread in one go, so no mouse
    // input can come between its steps; a drag in progress carries on.
    for (std::size_t k = 0; k < kChartSeries; ++k) {
        std::vector<QPointF> points;
        points.reserve(fill_[k].size());
        for (const ChartPoint& p : fill_[k]) points.emplace_back(p.x, p.y);
        c->setSeriesData(static_cast<int>(k), std::move(points));
    }
    c->repaint();
}

}  // namespace voltaris
