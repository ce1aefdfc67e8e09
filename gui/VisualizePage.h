#pragma once
// The Visualize page's charts: Chart1 and Chart2 with the twenty series, the
// two time labels, and RefreshChart, which the chart update thread hands to
// the user-interface thread. Which series each chart shows lives here, and so
// do each chart's cursor lines with the readout of their statistics below it.
#include <QObject>
#include <QString>
#include <array>
#include <memory>
#include <optional>

#include "analysis/TriggerHold.h"
#include "measure/ChartData.h"
#include "recording/CursorStats.h"
#include "recording/Reader.h"
#include "recording/SampleSource.h"

class QAction;
class QDateTime;
class QGroupBox;
class QLabel;
class QPainter;
class QScrollArea;
class QWidget;

namespace voltaris {

class AppCore;
class PlotWidget;

class VisualizePage : public QObject {
    Q_OBJECT
public:
    VisualizePage(QGroupBox* graph1, QGroupBox* graph2, QLabel* measureTime, QLabel* sampleTime);

    PlotWidget* chart(int graph) const { return charts_[index(graph)]; }
    QLabel* readout(int graph) const { return readouts_[index(graph)]; }
    // The readout's box below the chart: always the same height, scrolled when the text needs more.
    QScrollArea* readoutArea(int graph) const { return readoutAreas_[index(graph)]; }
    const SeriesActivity& activity(int graph) const { return active_[index(graph)]; }
    // Shows exactly these series (the placeholder rule is the caller's).
    void setActivity(int graph, const SeriesActivity& active);
    bool envelope(int graph) const;

    // The live data, shown while no recording is; null before the core
    // exists and after it has gone.
    void setSampleStore(const SampleStore* store);
    // What the charts show: the recording opened, else the live store; null
    // while neither is there. The cursors and range exports read it.
    const recording::SampleSource* source() const { return source_.get(); }
    recording::CursorTimes cursors(int graph) const;
    // What "Export range as CSV" takes from the source, in the chart's ms
    // (nullopt: everything).
    std::optional<recording::TimeSpan> rangeToExport(int graph) const;
    // The chart as it is drawn, legend included, under its title with units
    // and the time of saving, with the cursor readout below it while a cursor
    // is set; written through a temporary file. Nothing on success, else the
    // text to show.
    std::optional<QString> savePicture(int graph, const QString& file, bool svg) const;

    // RefreshChart for chart 1 or 2.
    void refresh(int graph, AppCore& core);

    // A recording instead of the live store: both charts show it whole (zoom
    // down to single samples reads the file, a screen's worth at a time), its
    // events as markers, its name in the charts' titles and its span in the
    // time label. A chart that shows no channel gets the four main voltages.
    // Null: live data again.
    void showRecording(std::unique_ptr<recording::Reader> reader);
    const recording::Reader* recordingShown() const { return recording_.get(); }

    // Live triggers (gui/TriggerStrip.h): each refill of live data shows the
    // window `hold` holds, once per window, so that it can still be zoomed
    // into. Null: none.
    void setTriggerHold(analysis::TriggerHold* hold) { hold_ = hold; }
    // Both charts follow the data again, when they were showing a held window.
    void releaseTriggerHold();

signals:
    void legendClicked(int graph);
    // A refill found the store reset since the last one (a new measurement).
    void liveStoreReset();
    // A refill showed the trigger hold's next window.
    void heldWindowShown();
    void exportRangeClicked(int graph);
    void savePictureClicked(int graph);

private:
    static std::size_t index(int graph) { return graph == 2 ? 1 : 0; }
    PlotWidget* makeChart(QGroupBox* box, const char* name);
    QLabel* makeReadout(QWidget* box, int graph);
    // The picture's size, and the picture drawn at the origin.
    QSize pictureSize(int graph) const;
    void paintPicture(QPainter& p, int graph, const QDateTime& when) const;
    // What the chart's corner says about how the data is drawn.
    void showThinning(int graph);
    void addCursorActions(int graph);
    // A cursor was placed or moved: it belongs to the samples in the store now
    // (or to the recording shown).
    void cursorsSet(int graph);
    // Cursors placed before the store was last reset belong to a measurement that is gone.
    void dropStaleCursors(int graph);
    // The statistics in a pass of their own, for a cursor moved between refills.
    void updateReadout(int graph);
    void showFill(int graph);  // fill_ into the chart's series
    // Draws [fromS, toS] of `reader` on chart `graph`, x at offsetMs + seconds x 1000.
    bool drawRecording(int graph, AppCore& core, const recording::Reader& reader, double offsetMs, double fromS,
                       double toS);
    // A zoom into what the store holds thinned out, drawn from the HDF5
    // recording that runs meanwhile; false when there is none to draw from.
    bool refreshZoomFromLiveRecording(int graph, AppCore& core, std::pair<double, double> zoomMs);
    // The held window into the chart's view, when it has not been shown there yet.
    void holdOnTrigger(int graph, const SampleStore& store);

    std::array<PlotWidget*, 2> charts_{};
    std::array<QLabel*, 2> readouts_{};
    std::array<QScrollArea*, 2> readoutAreas_{};
    std::array<std::uint32_t, 2> strides_{};  // of the last refill; 0 before the first
    std::array<SeriesActivity, 2> active_{initialSeriesActivity(), initialSeriesActivity()};
    std::array<QAction*, 2> envelope_{};
    std::array<QString, 2> titles_;                // the charts' own, without a recording's name
    std::array<std::uint32_t, 2> cursorResets_{};  // the store's resets() when the cursors were set
    QLabel* measureTime_;
    QLabel* sampleTime_;
    const SampleStore* store_ = nullptr;
    ChartFill fill_;  // reused by every refill
    std::unique_ptr<recording::Reader> recording_;
    std::unique_ptr<recording::SampleSource> source_;  // over recording_ or store_
    analysis::TriggerHold* hold_ = nullptr;
    std::array<std::uint64_t, 2> holdShown_{};  // the hold's generation each chart shows
    std::array<bool, 2> holding_{};             // the chart's view came from the hold
    std::uint32_t holdResets_ = 0;              // the store's resets() the hold belongs to
};

}  // namespace voltaris
