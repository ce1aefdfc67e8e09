#pragma once
// A line chart drawn with QPainter: numbered series of ascending-x points, a
// fixed left axis, an automatic bottom axis, the legend below the plot, zoom
// and pan by mouse, and two vertical cursor lines placed and dragged by mouse.
// Made for refilling every few hundred milliseconds, so data lines are drawn
// without antialiasing and the widget knows nothing of what the series mean.
#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <vector>

class QMenu;
class QPalette;

namespace voltaris {

// The colours a chart is drawn in, for the palette it is shown with.
struct PlotInk {
    bool dark = false;
    QColor background{192, 192, 192};
    QColor grid{160, 160, 160};
    QColor frame{48, 48, 48};
    QColor text{Qt::black};
    QColor cursor{Qt::black};
    QColor cursorText{Qt::white};
    QColor cursorSpan{255, 255, 255, 70};
    QColor marker{90, 90, 160};
    QColor tagFill{255, 255, 255, 190};
    QColor tagText{40, 40, 120};
    QColor level{190, 80, 0};  // the trigger level line
    static PlotInk of(const QPalette& palette);
    // A series' colour as it is drawn on this background.
    QColor series(const QColor& colour) const;
};

struct AxisRange {
    double min = 0;
    double max = 1;
    friend bool operator==(const AxisRange&, const AxisRange&) = default;
};

class PlotWidget : public QWidget {
    Q_OBJECT
public:
    struct LegendEntry {
        QString title;
        QRect box;  // colour mark and title, in widget pixels
    };

    explicit PlotWidget(QWidget* parent = nullptr);

    // New series are active, black, one pixel wide, solid and empty.
    void setSeriesCount(int count);
    int seriesCount() const { return static_cast<int>(series_.size()); }
    void setSeriesStyle(int index, const QString& title, const QColor& colour, int width, bool dotted);
    void setSeriesActive(int index, bool active);
    bool isSeriesActive(int index) const;
    // Replaces every point of one series; x must not decrease. Never repaints:
    // a refill sets all its series and then calls update() or repaint() once.
    void setSeriesData(int index, std::vector<QPointF>&& points);
    std::size_t seriesPoints(int index) const;
    std::vector<QPointF> seriesData(int index) const;  // a copy; empty for no such series

    // The fixed left axis, where un-zooming returns to. Bounds in either order.
    void setYRange(double min, double max);
    AxisRange yRange() const { return yView_; }  // visible: the fixed range or the zoomed one
    AxisRange xRange() const;                    // visible: the data's extent or the zoomed one
    // Shows exactly this x span from now on, as a zoom does (no signal).
    void setXRange(double min, double max);
    bool isZoomed() const { return zoomed_; }
    // The bottom axis while no active series has a point.
    void setEmptyXRange(double min, double max) {
        emptyX_ = {std::min(min, max), std::max(min, max)};
    }                  // also after a pan: the view no longer follows the data
    void resetZoom();  // automatic x, fixed y (no signal)
    // The bottom axis when not zoomed, whatever the data (a file's whole
    // span, whose last drawn point may lie before its end); nothing: the data's.
    void setFullXRange(std::optional<AxisRange> range);

    // Text of a bottom-axis tick, given its value in the data's unit.
    void setXLabelFormatter(std::function<QString(double)> formatter);
    QStringList xTickLabels() const;
    QList<LegendEntry> legendEntries() const;  // active series, in drawing order
    // The legend keeps room for these series all at once, whichever are
    // active, so the plot keeps its size when series come and go. More rows
    // than that are still given when needed. Empty: just the active ones.
    void setLegendRoomFor(std::vector<int> series);
    // A short text above the plot, at its right (how the data is drawn); empty: none.
    void setNote(const QString& note);
    QString note() const { return note_; }

    // Mouse gestures are ignored while disabled; an unfinished one is dropped.
    void setInputEnabled(bool enabled);
    bool isInputEnabled() const { return inputEnabled_; }
    // Shown on a right click that did not move; the owner fills it.
    QMenu* contextMenu() const { return menu_; }
    // The x value of the right click that last opened the menu, when it was in the plot.
    std::optional<double> menuX() const { return menuX_; }

    // Cursor lines A and B at x values, drawn while in view. Ctrl+click in the
    // plot places A, Shift+click B (and drags it while the button is held); a
    // press within a few pixels of a line drags that line instead of zooming.
    enum class Line { A, B };
    void setCursorLine(Line which, std::optional<double> x);  // no signal
    std::optional<double> cursorLine(Line which) const { return cursors_[which == Line::A ? 0 : 1]; }
    void clearCursorLines();  // no signal
    // The whole data again, as un-zooming by mouse does; the Escape key does the same.
    void showAll();

    // Event markers: a dashed line at each x, its text beside it at the top,
    // drawn while in view. Replaces the ones set before.
    struct Marker {
        double x;
        QString text;
    };
    void setMarkers(std::vector<Marker> markers);
    // Where the markers' texts are drawn: stacked in rows at the top, clear of
    // each other and of the cursor letters, shortened with "…" where the room
    // ends. A marker without room has no label. Hovering a label or a line
    // shows the full texts.
    struct MarkerLabel {
        QRect box;
        QString shown;
        QString text;
    };
    std::vector<MarkerLabel> markerLabels() const;
    // Crossings of the threshold lines: a small ▲ (rising) or ▼ (falling)
    // centred on (x, y), drawn while in view. Replaces the ones set before.
    struct CrossingMark {
        double x;
        double y;
        bool rising;
        QColor colour;
    };
    void setCrossingMarks(std::vector<CrossingMark> marks);
    const std::vector<CrossingMark>& crossingMarks() const { return crossingMarks_; }
    // `x` moved onto the x of the nearest crossing mark within a few pixels,
    // else `x` itself: a cursor placed or dragged there sits on the crossing.
    double snappedToCrossing(double x) const;
    // The cursor letters' boxes, A and B, while their lines are in view.
    std::array<std::optional<QRect>, 2> cursorTags() const;

    // A dashed horizontal line at a y value with a "T" at its right end (the
    // trigger level), drawn while in view. A press within a few pixels of it
    // drags it up and down, cursor lines and Ctrl/Shift+click going first.
    void setLevelLine(std::optional<double> y);  // no signal
    std::optional<double> levelLine() const { return level_; }

    QRectF plotArea() const;
    QPointF toPixel(QPointF value) const;
    QPointF toValue(QPointF pixel) const;

signals:
    // From mouse gestures only; the setters emit nothing.
    void zoomed();
    void unzoomed();
    void panned();
    void legendClicked();
    void cursorLinesChanged();  // placed or dragged, each step of a drag

    void levelLineMoved(double y);    // each step of a drag
    void levelLineDropped(double y);  // where a drag ended

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Series {
        QString title;
        QColor colour = Qt::black;
        QColor drawn = Qt::black;  // `colour` as the palette has it drawn
        int width = 1;
        bool dotted = false;
        bool active = true;
        int titleWidth = 0;  // cached: the legend is laid out on every paint
        std::vector<QPointF> points;
    };
    struct Arrangement {
        QRect plot;
        QRect legend;
        std::vector<std::pair<int, QRect>> entries;  // series index, box
    };
    enum class Gesture { None, Zoom, Legend, Right, Cursor };

    Arrangement arrange() const;
    // Series indexes by legend row, for the series `shown` picks.
    template <class Shown>
    std::vector<std::vector<std::pair<int, int>>> legendRows(Shown shown, std::vector<int>* rowWidths) const;
    AxisRange autoXRange() const;
    std::vector<double> xTicks(const QRect& plot) const;
    std::vector<double> yTicks(const QRect& plot) const;
    void paintSeries(QPainter& p, const Series& s, const QRect& plot, AxisRange x) const;
    void paintCursorLines(QPainter& p, const QRect& plot, AxisRange x) const;
    void paintMarkers(QPainter& p, const QRect& plot, AxisRange x) const;
    void paintCrossingMarks(QPainter& p, const QRect& plot, AxisRange x) const;
    std::vector<MarkerLabel> markerLabels(const QRect& plot, AxisRange x) const;
    std::array<std::optional<QRect>, 2> cursorTags(const QRect& plot, AxisRange x) const;
    // The full texts of the labels and lines at a point, one a line; empty: none.
    QString markerTextsAt(QPoint at) const;
    // The cursor line within grabbing distance of a pixel column, the nearest if both are.
    std::optional<std::size_t> cursorLineNear(double pixelX) const;
    void moveCursorLine(double pixelX);
    void panTo(QPointF at);
    void finishZoom(QPointF end);
    void paintLevelLine(QPainter& p, const QRect& plot) const;
    // A left press on the level line starts its drag (true: taken).
    bool startLevelDrag(const QMouseEvent* event);
    void moveLevelLine(double pixelY);
    // Over the level line the pointer shows it can be taken (true: it is).
    bool hoverLevelLine(QPointF at);

    std::vector<Series> series_;
    std::vector<Marker> markers_;
    std::vector<CrossingMark> crossingMarks_;
    AxisRange yFixed_{-0.2, 4.8};
    AxisRange yView_ = yFixed_;
    AxisRange xView_;
    AxisRange emptyX_{0, 1};
    std::optional<AxisRange> fullX_;
    bool zoomed_ = false;
    std::function<QString(double)> xFormatter_;
    std::vector<int> legendRoom_;
    QString note_;

    bool inputEnabled_ = true;
    Gesture gesture_ = Gesture::None;
    QPointF pressAt_, mouseAt_;
    AxisRange pressX_, pressY_;
    bool pressInPlot_ = false;
    bool moved_ = false;
    QMenu* menu_;
    std::optional<double> menuX_;
    std::array<std::optional<double>, 2> cursors_;  // A, B
    std::size_t draggedCursor_ = 0;
    double grabOffset_ = 0;  // pixels from the pointer to the dragged line
    std::optional<double> level_;
    bool levelDrag_ = false;
    double levelGrabOffset_ = 0;

    mutable std::vector<QPointF> scratch_;  // pixels of one series, reused across paints
    PlotInk ink_;                           // of the palette at the last paint
};

}  // namespace voltaris
