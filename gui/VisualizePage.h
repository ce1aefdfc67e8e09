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
#include <string>
#include <vector>

#include "analysis/SourceFigures.h"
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
class QTimer;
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

    // Farads of each channel (0: none): the readout's energy and power.
    void setCapacitances(const analysis::Capacitances& farads);
    const analysis::Capacitances& capacitances() const { return capacitances_; }
    // Spans with more samples than this get their slope, energy and flag
    // figures once the cursors rest, not at each step of a drag.
    static constexpr std::uint64_t kFiguresAtOnce = std::uint64_t{1} << 18;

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
    void capacitanceClicked(int graph);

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
    // The readout's lines below the table: the figures of `measures` for the
    // span, then "Time from A to B" when both cursors sit on crossings.
    std::string spanFiguresText(int graph, const recording::CursorTimes& t, std::uint64_t samples);
    // The seconds of the crossing the cursor at `ms` sits on: a mark there,
    // or the one it last sat on at that time (now out of view, say).
    std::optional<double> crossingAt(int graph, std::size_t cursor, double ms);
    // The ▲/▼ marks where the shown voltages cross the shown threshold lines within the view.
    void updateCrossingMarks(int graph, AppCore& core);
    void forgetFigures();      // the source changed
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
    std::array<std::size_t, 2> readoutColumns_{};  // characters a readout line shows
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
    // The readout's figures, kept for what they were computed from.
    struct FiguresKey {
        recording::TimeSpan span;
        std::uint64_t samples = 0;
        std::array<bool, kChannels> shown{};
        analysis::Capacitances farads{};
        bool operator==(const FiguresKey& o) const {
            return span.lo == o.span.lo && span.hi == o.span.hi && samples == o.samples && shown == o.shown &&
                   farads == o.farads;
        }
    };
    std::array<std::optional<FiguresKey>, 2> figuresKey_;
    std::array<std::vector<std::string>, 2> figuresLines_;
    std::array<QTimer*, 2> figuresLater_{};  // a long span's figures, once the cursors rest
    std::array<bool, 2> figuresDue_{};       // its time has come
    analysis::Capacitances capacitances_{};
    std::array<analysis::ViewCrossings, 2> crossings_;
    std::array<std::array<std::optional<double>, 2>, 2> onCrossing_{};  // [chart][A, B]: seconds
    analysis::TriggerHold* hold_ = nullptr;
    std::array<std::uint64_t, 2> holdShown_{};  // the hold's generation each chart shows
    std::array<bool, 2> holding_{};             // the chart's view came from the hold
    std::uint32_t holdResets_ = 0;              // the store's resets() the hold belongs to
};

}  // namespace voltaris
