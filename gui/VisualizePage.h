#pragma once
// The Visualize page's charts: Chart1 and Chart2 with the twenty series, the
// two time labels, and RefreshChart, which the chart update thread hands to
// the user-interface thread. Which series each chart shows lives here.
#include <QObject>
#include <array>

#include "measure/ChartData.h"

class QAction;
class QGroupBox;
class QLabel;

namespace voltaris {

class AppCore;
class PlotWidget;

class VisualizePage : public QObject {
    Q_OBJECT
public:
    VisualizePage(QGroupBox* graph1, QGroupBox* graph2, QLabel* measureTime, QLabel* sampleTime);

    PlotWidget* chart(int graph) const { return charts_[index(graph)]; }
    const SeriesActivity& activity(int graph) const { return active_[index(graph)]; }
    // Shows exactly these series (the placeholder rule is the caller's).
    void setActivity(int graph, const SeriesActivity& active);
    bool envelope(int graph) const;

    // RefreshChart for chart 1 or 2.
    void refresh(int graph, AppCore& core);

signals:
    void legendClicked(int graph);

private:
    static std::size_t index(int graph) { return graph == 2 ? 1 : 0; }
    PlotWidget* makeChart(QGroupBox* box, const char* name);

    std::array<PlotWidget*, 2> charts_{};
    std::array<SeriesActivity, 2> active_{initialSeriesActivity(), initialSeriesActivity()};
    std::array<QAction*, 2> envelope_{};
    QLabel* measureTime_;
    QLabel* sampleTime_;
    ChartFill fill_;  // reused by every refill
};

}  // namespace voltaris
