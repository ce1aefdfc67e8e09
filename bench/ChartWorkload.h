#pragma once
// The Visualize page's load on a chart, shared by the chart benchmarks so that
// every candidate draws the same thing: one 433 × 453 chart, series of 1000
// points over one second, refilled with new values each time and painted
// once, synchronously, into the offscreen window system's backing store.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QScreen>
#include <QString>
#include <QWidget>
#include <cmath>
#include <cstdint>
#include <vector>

#include "gui/Look.h"

namespace voltaris::bench {

constexpr int kChartWidth = 433, kChartHeight = 453;
constexpr int kPoints = 1000;
constexpr int kFrames = 4;
constexpr double kYMin = -0.2, kYMax = 4.8;

struct ChartSeries {
    QString title;
    QColor colour;
    bool dotted;
};

struct ChartWorkload {
    std::vector<ChartSeries> series;
    std::vector<std::vector<std::vector<QPointF>>> frames;  // [frame][series]: x in ms, ascending
};

// Wavy, slightly noisy voltages first, then constant dotted thresholds.
inline ChartWorkload chartWorkload(int measured, int thresholds) {
    ChartWorkload w;
    const int count = measured + thresholds;
    for (int s = 0; s < count; ++s) {
        const bool dotted = s >= measured;
        // Yellow and white among them, as on the page.
        const QColor colour = s == 2   ? QColor(Qt::yellow)
                              : s == 3 ? QColor(Qt::white)
                                       : QColor::fromHsv(s * 19, 230, 190);
        w.series.push_back(
            {dotted ? QStringLiteral("THRESHOLD_%1").arg(s - measured) : QStringLiteral("V%1").arg(s), colour, dotted});
    }
    std::uint32_t noise = 12345;
    w.frames.resize(kFrames);
    for (int f = 0; f < kFrames; ++f) {
        for (int s = 0; s < count; ++s) {
            std::vector<QPointF> points;
            points.reserve(kPoints);
            for (int k = 0; k < kPoints; ++k) {
                noise = noise * 1664525u + 1013904223u;
                const double y = s >= measured ? 0.3 + 0.45 * (s - measured)
                                               : 2.2 + 1.6 * std::sin(k / 60.0 + s + f * 0.7) + (noise >> 24) / 2550.0;
                points.emplace_back(k, y);
            }
            w.frames[f].push_back(std::move(points));
        }
    }
    return w;
}

// Counts paint events, so each figure shows that a refill painted once.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    long count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++count;
        return false;
    }
};

// Times refill(frame) followed by paint(). First checks that what the window
// shows follows the data, so that no candidate is timed painting a stale picture.
template <class Refill, class Paint>
void timeRefills(benchmark::State& state, QWidget& window, QWidget& painted, Refill refill, Paint paint) {
    window.resize(kChartWidth, kChartHeight);
    window.show();
    QApplication::processEvents();
    const auto shownAfter = [&](int frame) {
        refill(frame);
        paint();
        return window.screen()->grabWindow(window.winId()).toImage();
    };
    const QImage first = shownAfter(0), second = shownAfter(1);
    if (first == second || shownAfter(0) != first) {
        state.SkipWithError("the window does not show the new data after a repaint");
        return;
    }
    QApplication::processEvents();

    PaintCounter paints(&painted);
    int frame = 0;
    for (auto _ : state) {
        refill(frame);
        paint();
        frame = (frame + 1) % kFrames;
    }
    state.counters["paints_per_refill"] = static_cast<double>(paints.count) / static_cast<double>(state.iterations());
}

// The offscreen window system unless told otherwise, and the program's look.
inline int runChartBenchmarks(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    QApplication app(argc, argv);
    applyLook(app);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace voltaris::bench
