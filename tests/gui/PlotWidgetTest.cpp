// The chart widget at the Visualize page's size, driven by QTest mouse events:
// zoom, un-zoom and pan gestures, the context menu, the legend, presses that
// must do nothing, the axis ticks, the cursor lines and what grab() shows.
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <cmath>
#include <memory>
#include <numeric>

#include "gui/Look.h"
#include "gui/PlotWidget.h"
#include "measure/ChartData.h"

using namespace voltaris;

namespace {

const QStringList kTitles = {"VHRV",           "VLTS",           "VSTS",           "VAPP",           "VSUP",
                             "VAUX0",          "VAUX1",          "VAUX2",          "ILTS",           "ISTS",
                             "LTS_BAT_MIN_HI", "LTS_BAT_MIN_LO", "STS_BAT_MAX_HI", "STS_BAT_MAX_LO", "STS_APL_MAX_HI",
                             "STS_APL_MAX_LO", "STS_BAT_MIN_HI", "STS_BAT_MIN_LO", "HRV_LOW"};
const QColor kSilver(192, 192, 192), kRed(255, 0, 0), kBlue(0, 0, 255), kYellow(255, 255, 0);

// A horizontal line at y from x = 0 to 1000 ms.
std::vector<QPointF> flat(double y) {
    // Builds 101 points, from x = 0 to 1000 in steps of 10 ms, all at height y. init() gives
    // series i the height 0.2·i, so the 19 series run from 0 to 3.6 V.
    std::vector<QPointF> points;
    for (int i = 0; i <= 1000; i += 10) points.emplace_back(i, y);
    return points;
}

// The tolerance is inclusive: a difference exactly equal to it still counts as near.
bool near(double a, double b, double tolerance) { return std::abs(a - b) <= tolerance; }

// WCAG contrast ratio, worked out here apart from the program's own.
double contrastRatio(const QColor& a, const QColor& b) {
    // Relative luminance: each sRGB channel is linearised, then weighted 0.2126 / 0.7152 / 0.0722.
    auto lum = [](const QColor& c) {
        auto ch = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    const double la = lum(a), lb = lum(b);
    // The +0.05 on both sides keeps black from dividing by zero. Example: white against black
    // gives 1.05 / 0.05 = 21, the largest ratio possible; equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// Each slot gets a fresh widget from init() and loses it in cleanup(), so zoom, cursor lines,
// level line, markers and signal spies never carry over from one test to the next.
class PlotWidgetTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlotWidget> plot;

    // A point of the plot area by fraction of its width and height from the top left.
    QPoint at(double fx, double fy) const {
        // fx and fy are fractions of the plot area, not of the whole widget: at(0.5, 0.5) is the
        // centre of the frame and at(0, 0) its top-left corner. toPoint() rounds to whole pixels,
        // so the result may sit up to half a pixel off the exact fraction.
        const QRectF a = plot->plotArea();
        return QPointF(a.left() + fx * a.width(), a.top() + fy * a.height()).toPoint();
    }
    double pixelsToX(double pixels) const {
        const AxisRange x = plot->xRange();
        // Converts a width in pixels to a span on the x axis under the current view. Example: a 0
        // … 1000 ms range over an area 400 px wide gives 2.5 ms per pixel.
        return pixels * (x.max - x.min) / plot->plotArea().width();
    }
    void drag(Qt::MouseButton button, QPoint from, QPoint to, Qt::KeyboardModifiers keys = {}) {
        // Press, a move halfway, a move to the end, then release, so the widget sees real motion
        // between press and release. The modifiers are passed only with the press and the release.
        QTest::mousePress(plot.get(), button, keys, from);
        QTest::mouseMove(plot.get(), (from + to) / 2);
        QTest::mouseMove(plot.get(), to);
        QTest::mouseRelease(plot.get(), button, keys, to);
    }
    // Dereferences the optional, so the line must already be set. Maps the line's time to its
    // pixel column; the y value 0 plays no part in the result.
    double cursorPixel(PlotWidget::Line which) const { return plot->toPixel({*plot->cursorLine(which), 0}).x(); }

private slots:
    void init() {
        plot = std::make_unique<PlotWidget>();
        // 433 × 453 is the Visualize page's size. Resizing before show() means the first layout
        // already uses it.
        plot->resize(433, 453);
        plot->setSeriesCount(static_cast<int>(kTitles.size()));
        for (int i = 0; i < plot->seriesCount(); ++i) {
            // Hues step by 18 degrees, so each of the 19 series gets its own colour. Series 10 and
            // above get the last style flag set.
            plot->setSeriesStyle(i, kTitles[i], QColor::fromHsv(i * 18, 255, 200), 1, i >= 10);
            plot->setSeriesData(i, flat(0.2 * i));
        }
        plot->show();
        // Under the offscreen platform chosen in main() this still waits until the widget can
        // paint and receive events.
        QVERIFY(QTest::qWaitForWindowExposed(plot.get()));
    }
    // Dropping the widget here also drops any menu or state it was holding.
    void cleanup() { plot.reset(); }

    void dragGestures_data() {
        QTest::addColumn<bool>("zoomedBefore");
        QTest::addColumn<QPointF>("from");  // fractions of the plot area
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<bool>("zoomedAfter");
        QTest::addColumn<int>("zoomedSignals");
        QTest::addColumn<int>("unzoomedSignals");
        // The direction of the drag picks the gesture. Rightwards and downwards zooms to the
        // rectangle. Leftwards, either up or down, un-zooms when the view is zoomed and does
        // nothing otherwise. Up-right does nothing, and so does a press released on the same spot.
        QTest::newRow("down-right zooms") << false << QPointF(0.2, 0.3) << QPointF(0.6, 0.7) << true << 1 << 0;
        QTest::newRow("zooms again when zoomed") << true << QPointF(0.1, 0.1) << QPointF(0.5, 0.5) << true << 1 << 0;
        QTest::newRow("up-left un-zooms") << true << QPointF(0.6, 0.7) << QPointF(0.2, 0.3) << false << 0 << 1;
        QTest::newRow("down-left un-zooms too") << true << QPointF(0.6, 0.3) << QPointF(0.2, 0.7) << false << 0 << 1;
        QTest::newRow("left drag when not zoomed")
            << false << QPointF(0.6, 0.7) << QPointF(0.2, 0.3) << false << 0 << 0;
        QTest::newRow("up-right does nothing") << false << QPointF(0.2, 0.7) << QPointF(0.6, 0.3) << false << 0 << 0;
        QTest::newRow("a click does nothing") << true << QPointF(0.5, 0.5) << QPointF(0.5, 0.5) << true << 0 << 0;
    }
    void dragGestures() {
        QFETCH(bool, zoomedBefore);
        QFETCH(QPointF, from);
        QFETCH(QPointF, to);
        // setXRange alone counts as a zoom; rangesKeepTheirBoundsInOrder checks this. So 100 … 900
        // gives the rows that start zoomed a view that an un-zoom can undo.
        if (zoomedBefore) plot->setXRange(100, 900);
        const AxisRange x0 = plot->xRange(), y0 = plot->yRange();
        QSignalSpy zoomed(plot.get(), &PlotWidget::zoomed), unzoomed(plot.get(), &PlotWidget::unzoomed);
        // Where the rectangle's corners are in data before the view changes.
        const QPointF topLeft = plot->toValue(at(from.x(), from.y())), bottomRight = plot->toValue(at(to.x(), to.y()));

        drag(Qt::LeftButton, at(from.x(), from.y()), at(to.x(), to.y()));

        QTEST(plot->isZoomed(), "zoomedAfter");
        QTEST(int(zoomed.count()), "zoomedSignals");
        QTEST(int(unzoomed.count()), "unzoomedSignals");
        // Three outcomes are checked. A zoom must land exactly on the data under the dragged
        // corners, with y taken from the bottom-right corner for min because pixel y grows
        // downwards. An un-zoom must return to the automatic ranges. Anything else must leave both
        // ranges untouched.
        if (zoomed.count() == 1) {
            QCOMPARE(plot->xRange().min, topLeft.x());
            QCOMPARE(plot->xRange().max, bottomRight.x());
            QCOMPARE(plot->yRange().min, bottomRight.y());
            QCOMPARE(plot->yRange().max, topLeft.y());
        } else if (!plot->isZoomed()) {
            // The automatic ranges for the data set in init(): x spans the points' 0 … 1000 ms,
            // and y is expected at −0.2 … 4.8 for heights of 0 … 3.6 V.
            QCOMPARE(plot->xRange(), (AxisRange{0, 1000}));
            QCOMPARE(plot->yRange(), (AxisRange{-0.2, 4.8}));
        } else {
            QCOMPARE(plot->xRange(), x0);
            QCOMPARE(plot->yRange(), y0);
        }
    }

    void zoomLandsOnTheDraggedSpan() {
        // 200 ms … 600 ms and 3.5 V … 1.0 V, dragged from the top left.
        const double pixel = pixelsToX(1);
        // Both corners are rounded to whole pixels, so the x bounds may miss 200 and 600 ms by up
        // to one pixel's worth of time; `pixel` gives that tolerance.
        drag(Qt::LeftButton, plot->toPixel({200, 3.5}).toPoint(), plot->toPixel({600, 1.0}).toPoint());
        QVERIFY(plot->isZoomed());
        QVERIFY2(near(plot->xRange().min, 200, pixel) && near(plot->xRange().max, 600, pixel),
                 qPrintable(QString("%1 … %2").arg(plot->xRange().min).arg(plot->xRange().max)));
        QVERIFY(near(plot->yRange().min, 1.0, 0.05) && near(plot->yRange().max, 3.5, 0.05));
        // New data does not move a zoomed view.
        plot->setSeriesData(0, {{-500, 1}, {5000, 1}});
        // Series 0 now reaches −500 … 5000 ms, which would widen an automatic range. A zoomed view
        // must keep its 600 ms end.
        QVERIFY(near(plot->xRange().max, 600, pixel));
    }

    void rightDragPansBothAxes() {
        const AxisRange x0 = plot->xRange(), y0 = plot->yRange();
        // Data units per pixel, worked out before the drag so that the expected shift follows from
        // the starting view.
        const double xPerPixel = (x0.max - x0.min) / plot->plotArea().width();
        const double yPerPixel = (y0.max - y0.min) / plot->plotArea().height();
        QSignalSpy panned(plot.get(), &PlotWidget::panned), zoomed(plot.get(), &PlotWidget::zoomed);

        const QPoint from = at(0.5, 0.5);
        // Moves 50 px right and 30 px up. The content follows the mouse, so both x bounds fall by
        // 50·xPerPixel and both y bounds fall by 30·yPerPixel.
        drag(Qt::RightButton, from, from + QPoint(50, -30));

        QCOMPARE(panned.count(), 1);
        QCOMPARE(zoomed.count(), 0);
        // A right drag pans, and the release must not also open the context menu as a right click
        // would.
        QVERIFY(!plot->contextMenu()->isVisible());
        // After a pan the view no longer follows the data, and the widget reports that as zoomed.
        QVERIFY(plot->isZoomed());  // the view stays where it was moved to
        QVERIFY(near(plot->xRange().min, x0.min - 50 * xPerPixel, 1e-9));
        QVERIFY(near(plot->xRange().max, x0.max - 50 * xPerPixel, 1e-9));
        QVERIFY(near(plot->yRange().min, y0.min - 30 * yPerPixel, 1e-9));
        QVERIFY(near(plot->yRange().max, y0.max - 30 * yPerPixel, 1e-9));
    }

    void rightClickOpensMenuWithoutPanning() {
        // Gives the menu an entry before the test opens it.
        plot->contextMenu()->addAction(QStringLiteral("Envelope"))->setCheckable(true);
        const AxisRange x0 = plot->xRange();
        QSignalSpy panned(plot.get(), &PlotWidget::panned);
        // Closing the menu after each click lets the next click prove on its own that it opens the
        // menu again.
        for (const QPoint p : {at(0.5, 0.5), QPoint(2, 2)}) {  // in the plot and in a margin
            QTest::mouseClick(plot.get(), Qt::RightButton, {}, p);
            QVERIFY(plot->contextMenu()->isVisible());
            plot->contextMenu()->close();
        }
        QCOMPARE(panned.count(), 0);
        QCOMPARE(plot->xRange(), x0);
        QVERIFY(!plot->isZoomed());
    }

    void legendClickEmits() {
        QSignalSpy clicked(plot.get(), &PlotWidget::legendClicked);
        // Entry 3 is series 3's box; legendListsActiveSeriesAndFits shows the entries follow
        // series order while all series are active.
        QTest::mouseClick(plot.get(), Qt::LeftButton, {}, plot->legendEntries().at(3).box.center());
        QCOMPARE(clicked.count(), 1);
        QTest::mouseClick(plot.get(), Qt::LeftButton, {}, at(0.5, 0.5));
        // Neither a left click in the plot nor a right click on the legend may emit legendClicked.
        // The right click opens the menu, which is closed so it does not swallow later events.
        QTest::mouseClick(plot.get(), Qt::RightButton, {}, plot->legendEntries().at(0).box.center());
        plot->contextMenu()->close();
        QCOMPARE(clicked.count(), 1);
    }

    void pressesOutsideThePlotDoNothing() {
        QSignalSpy zoomed(plot.get(), &PlotWidget::zoomed), panned(plot.get(), &PlotWidget::panned);
        const QRect plotRect = plot->plotArea().toRect();
        const QPoint legend = plot->legendEntries().at(0).box.center();
        const QPoint places[] = {{1, 1},  // not 0,0: QTest takes a null point for the centre
                                 {plot->width() - 1, plot->height() - 1},
                                 {plotRect.left() - 10, plotRect.center().y()},    // y labels
                                 {plotRect.center().x(), plotRect.bottom() + 12},  // x labels
                                 legend,
                                 {-20, -20},
                                 {plot->width() + 50, 10}};
        for (const QPoint p : places) {
            // From each place a left drag into the plot would zoom, and a right drag would pan, if
            // they started inside it. The middle click must do nothing anywhere.
            drag(Qt::LeftButton, p, at(0.9, 0.9));
            drag(Qt::RightButton, p, at(0.1, 0.1));
            QTest::mouseClick(plot.get(), Qt::MiddleButton, {}, p);
        }
        QCOMPARE(zoomed.count(), 0);
        QCOMPARE(panned.count(), 0);
        QVERIFY(!plot->isZoomed());
        // The x range stays at the automatic 0 … 1000 ms, so no gesture moved the view, even
        // without a signal.
        QCOMPARE(plot->xRange(), (AxisRange{0, 1000}));
    }

    void disabledInputIgnoresGestures() {
        QSignalSpy zoomed(plot.get(), &PlotWidget::zoomed), panned(plot.get(), &PlotWidget::panned);
        plot->setInputEnabled(false);
        drag(Qt::LeftButton, at(0.2, 0.2), at(0.6, 0.6));
        drag(Qt::RightButton, at(0.5, 0.5), at(0.7, 0.5));
        QTest::mouseClick(plot.get(), Qt::RightButton, {}, at(0.5, 0.5));
        QVERIFY(!plot->isZoomed());
        // With input off even a right click opens no menu.
        QVERIFY(!plot->contextMenu()->isVisible());

        // A gesture under way when input goes off is dropped.
        plot->setInputEnabled(true);
        // The press and move happen while input is on. The release comes after input is switched
        // off and must not finish the zoom.
        QTest::mousePress(plot.get(), Qt::LeftButton, {}, at(0.2, 0.2));
        QTest::mouseMove(plot.get(), at(0.6, 0.6));
        plot->setInputEnabled(false);
        QTest::mouseRelease(plot.get(), Qt::LeftButton, {}, at(0.6, 0.6));
        QCOMPARE(zoomed.count(), 0);
        QCOMPARE(panned.count(), 0);

        plot->setInputEnabled(true);
        // Switching input back on must leave no half gesture behind: a fresh drag zooms exactly
        // once.
        drag(Qt::LeftButton, at(0.2, 0.2), at(0.6, 0.6));
        QCOMPARE(zoomed.count(), 1);
    }

    // Room kept for some series: the plot keeps its size while fewer are
    // active, and still gives way when more need a place.
    void legendListsActiveSeriesAndFits_data() {
        // size is the widget's size for the row. 220 px wide forces the legend into more rows.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("room");  // room kept for series 0 .. room - 1
        QTest::newRow("page size") << QSize(433, 453) << 0;
        QTest::newRow("narrow") << QSize(220, 453) << 0;
        QTest::newRow("room for all") << QSize(433, 453) << int(kTitles.size());
        QTest::newRow("room for a few") << QSize(433, 453) << 3;
    }
    void legendListsActiveSeriesAndFits() {
        QFETCH(QSize, size);
        QFETCH(int, room);
        plot->resize(size);
        std::vector<int> kept(static_cast<std::size_t>(room));
        // Fills kept with 0, 1, …, room − 1; with room 0 it stays empty and nothing is reserved.
        std::iota(kept.begin(), kept.end(), 0);
        plot->setLegendRoomFor(kept);
        // The plot area with every series active, kept to compare against once most series are
        // switched off.
        const QRectF allActive = plot->plotArea();
        const auto titles = [this] {
            QStringList t;
            for (const auto& e : plot->legendEntries()) t << e.title;
            return t;
        };
        // Entries follow series order, one per active series, and carry the titles given in
        // init().
        QCOMPARE(titles(), kTitles);

        const auto entries = plot->legendEntries();
        for (int i = 0; i < entries.size(); ++i) {
            const QRect box = entries[i].box;
            QVERIFY2(plot->rect().contains(box), qPrintable(entries[i].title));
            // Below the plot and its x labels.
            QVERIFY(box.top() > plot->plotArea().bottom() + plot->fontMetrics().height());
            // Each box is compared with every earlier one, so no two entries overlap anywhere.
            for (int j = 0; j < i; ++j) QVERIFY(!box.intersects(entries[j].box));
        }
        // Even with all 19 entries in a 220 px width the plot keeps more than a third of the
        // height: more than 151 of the 453 px.
        QVERIFY(plot->plotArea().height() > size.height() / 3);

        for (const int i : {0, 4, 12, 18}) plot->setSeriesActive(i, false);
        QStringList expected = kTitles;
        // Removed from the highest index down so that each removal leaves the lower indexes in
        // place. Removing 0 first would turn 18 into 17 and drop the wrong title.
        for (const int i : {18, 12, 4, 0}) expected.removeAt(i);
        QCOMPARE(titles(), expected);
        QVERIFY(!plot->isSeriesActive(4));
        QVERIFY(plot->isSeriesActive(5));

        for (int i = 1; i < plot->seriesCount(); ++i) plot->setSeriesActive(i, false);
        // With only series 0 left, the legend needs less space. The plot keeps its all-active size
        // only when room was reserved for all 19. With room for 0 or 3, space is reserved for
        // fewer than were active, so the area changes.
        QCOMPARE(plot->plotArea() == allActive, room == int(kTitles.size()));
    }

    void autoXRangeCoversActiveData() {
        plot->setSeriesData(3, {{-250, 1}, {40, 1}});
        plot->setSeriesData(7, {{500, 1}, {1800, 1}});
        // The automatic range is the union over active series: series 3 brings −250, series 7
        // brings 1800, and the others span 0 … 1000.
        QCOMPARE(plot->xRange(), (AxisRange{-250, 1800}));
        plot->setSeriesActive(7, false);
        // An inactive series stops counting, so the range shrinks back to the others' 1000 ms.
        QCOMPARE(plot->xRange(), (AxisRange{-250, 1000}));
        for (int i = 0; i < plot->seriesCount(); ++i) plot->setSeriesData(i, {});
        // With no data at all the range falls back to 0 … 1, which keeps a nonzero span for the
        // pixel mapping.
        QCOMPARE(plot->xRange(), (AxisRange{0, 1}));
    }

    void rangesKeepTheirBoundsInOrder() {
        plot->setYRange(5, -1);
        // Bounds given in reverse are stored in order.
        QCOMPARE(plot->yRange(), (AxisRange{-1, 5}));
        plot->setXRange(300, 100);
        QCOMPARE(plot->xRange(), (AxisRange{100, 300}));
        QVERIFY(plot->isZoomed());
        // A zero span would divide by zero in every mapping.
        plot->setXRange(7, 7);
        QVERIFY(plot->xRange().max > plot->xRange().min);
        // The mapping must stay finite however the zero span was widened.
        QVERIFY(std::isfinite(plot->toPixel({7, 2}).x()));
        // Wild values neither poison the ranges nor upset the painting.
        plot->setXRange(qQNaN(), 5);
        // The NaN bound must not end up in either stored bound.
        QVERIFY(std::isfinite(plot->xRange().min) && std::isfinite(plot->xRange().max));
        // NaN, infinity and −1e300 in the data must not stop painting: grab() still returns an
        // image.
        plot->setSeriesData(0, {{0, qQNaN()}, {0.5, qInf()}, {0.7, -1e300}, {1, 2}});
        QVERIFY(!plot->grab().isNull());
        for (const double far : {1e20, -3e25}) {  // beyond whole-number doubles
            plot->setXRange(far, far);
            // Near 1e20 neighbouring doubles lie 16384 apart, so a widening smaller than that
            // would leave min == max. The check proves the span really opened.
            QVERIFY(plot->xRange().max > plot->xRange().min);
            QVERIFY(plot->xTickLabels().size() <= 9);
        }
        // Un-zooming goes back to the fixed y range that was set while zoomed.
        plot->setYRange(0, 3);
        // setYRange made y fixed while the view was zoomed. resetZoom returns x to its automatic 0
        // … 1000 ms but keeps the fixed y of 0 … 3.
        plot->resetZoom();
        QCOMPARE(plot->yRange(), (AxisRange{0, 3}));
        QCOMPARE(plot->xRange(), (AxisRange{0, 1000}));
    }

    void pixelMappingMatchesThePlotArea() {
        const QRectF a = plot->plotArea();
        // The top-left pixel is (x min, y max): pixel y grows downwards while values grow upwards.
        QCOMPARE(plot->toValue(a.topLeft()), QPointF(0, 4.8));
        QCOMPARE(plot->toValue(a.bottomRight()), QPointF(1000, -0.2));
        const QPointF v(123.4, 2.5);
        const QPointF back = plot->toValue(plot->toPixel(v));
        // Going from value to pixel and back must return the value within 1e-9, so the two
        // mappings are exact inverses.
        QVERIFY(near(back.x(), v.x(), 1e-9) && near(back.y(), v.y(), 1e-9));
    }

    void xTicksAreRoundAndUseTheFormatter_data() {
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        // Spans from 0.4 ms to an hour, including negative starts, so the tick step must scale
        // over many decades.
        QTest::newRow("a second") << 0.0 << 1000.0;
        QTest::newRow("odd span") << 13.0 << 17.5;
        QTest::newRow("negative") << -250.0 << 1800.0;
        QTest::newRow("long") << 0.0 << 3.6e6;
        QTest::newRow("narrow zoom") << 1234.5 << 1234.9;
    }
    void xTicksAreRoundAndUseTheFormatter() {
        QFETCH(double, min);
        QFETCH(double, max);
        plot->setXRange(min, max);
        // The "t=" prefix proves the labels come from the formatter. Twelve significant digits let
        // each label parse back to its tick value.
        plot->setXLabelFormatter([](double v) { return QStringLiteral("t=%1").arg(v, 0, 'g', 12); });
        std::vector<double> ticks;
        for (const QString& label : plot->xTickLabels()) {
            QVERIFY2(label.startsWith(QLatin1String("t=")), qPrintable(label));
            ticks.push_back(label.mid(2).toDouble());
        }
        // Between 4 and 8 labels for every span, all inside the range. Example: 0 … 1000 ms gives
        // 0, 200, …, 1000, which is 6 ticks.
        QVERIFY2(ticks.size() >= 4 && ticks.size() <= 8, qPrintable(QString::number(ticks.size())));
        QVERIFY(ticks.front() >= min && ticks.back() <= max);
        const double step = ticks[1] - ticks[0];
        // The step divided by its power of ten must be 1, 2 or 5. For a step of 200, log10 is
        // 2.301, the floor is 2, and the result is 200 / 100 = 2. The 1e-9 guards against a log10
        // that comes out just under a whole number.
        const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
        QVERIFY2(near(mantissa, 1, 1e-6) || near(mantissa, 2, 1e-6) || near(mantissa, 5, 1e-6),
                 qPrintable(QString::number(step)));
        // Every gap must equal the first one, to within a millionth of the step.
        for (std::size_t i = 1; i < ticks.size(); ++i) QVERIFY(near(ticks[i] - ticks[i - 1], step, step * 1e-6));
        // std::remainder gives a result between −step/2 and step/2, so a tick that is a whole
        // multiple of the step lands near 0 from either side.
        for (const double t : ticks) QVERIFY(near(std::remainder(t, step), 0, step * 1e-6));
    }

    void defaultXLabelsAreWholeNumbersWithoutZero() {
        // At the default 0 … 1000 ms the ticks fall every 200, and the label at zero is left
        // blank.
        QCOMPARE(plot->xTickLabels(), (QStringList{"", "200", "400", "600", "800", "1000"}));
    }

    void cursorLinesArePlacedByModifierClickAndDraggedWithoutZooming() {
        QSignalSpy changed(plot.get(), &PlotWidget::cursorLinesChanged), zoomed(plot.get(), &PlotWidget::zoomed);
        using Line = PlotWidget::Line;
        // Ctrl with a left click places line A and Shift places line B; only the x of the click
        // matters. The B check therefore compares against a point at another height.
        QTest::mouseClick(plot.get(), Qt::LeftButton, Qt::ControlModifier, at(0.3, 0.5));
        QTest::mouseClick(plot.get(), Qt::LeftButton, Qt::ShiftModifier, at(0.7, 0.2));
        QVERIFY(near(*plot->cursorLine(Line::A), plot->toValue(at(0.3, 0.5)).x(), 1e-9));
        QVERIFY(near(*plot->cursorLine(Line::B), plot->toValue(at(0.7, 0.5)).x(), 1e-9));
        // At least one change signal for each line placed.
        QVERIFY(changed.count() >= 2);
        // Outside the plot a modifier-click places nothing.
        QTest::mouseClick(plot.get(), Qt::LeftButton, Qt::ControlModifier, QPoint(2, 2));
        QVERIFY(near(*plot->cursorLine(Line::A), plot->toValue(at(0.3, 0.5)).x(), 1e-9));

        // A press on a line, or a few pixels beside it, drags the line; the other stays.
        const double b = *plot->cursorLine(Line::B);
        // All the line drags below start at 60 % of the plot height.
        const int y = at(0, 0.6).y();
        drag(Qt::LeftButton, QPoint(qRound(cursorPixel(Line::A)) + 3, y), at(0.5, 0.6));
        // The press lands 3 px right of A, and the line keeps that offset: it ends 3 px left of
        // the release point instead of jumping to it.
        QVERIFY(near(cursorPixel(Line::A), at(0.5, 0.6).x() - 3, 1e-6));
        QCOMPARE(*plot->cursorLine(Line::B), b);
        // Past the frame it stops at the edge of the view.
        drag(Qt::LeftButton, QPoint(qRound(cursorPixel(Line::B)), y), QPoint(plot->width() - 1, y));
        // Released past the widget's right edge, B stops exactly at the view's right bound.
        QCOMPARE(*plot->cursorLine(Line::B), plot->xRange().max);
        // Ctrl with a drag places A and takes it along.
        drag(Qt::LeftButton, at(0.1, 0.5), at(0.2, 0.5), Qt::ControlModifier);
        // A Ctrl press away from the lines places A at the press, and the drag then moves it like
        // any grabbed line. Neither counts as a zoom.
        QVERIFY(near(cursorPixel(Line::A), at(0.2, 0.5).x(), 1e-6));
        QCOMPARE(zoomed.count(), 0);
        QVERIFY(!plot->isZoomed());

        // Further from a line, a left drag zooms as before.
        drag(Qt::LeftButton, QPoint(qRound(cursorPixel(Line::A)) + 10, at(0, 0.2).y()), at(0.9, 0.9));
        // Starting 10 px from A is too far to grab it, so the same downward-right drag zooms
        // instead.
        QCOMPARE(zoomed.count(), 1);
        QVERIFY(plot->isZoomed());
    }

    void cursorLinesKeepTheirTimeAndAreDrawnOnlyInView() {
        using Line = PlotWidget::Line;
        // 200 and 600 ms lie inside the default 0 … 1000 ms view, so both lines are drawn.
        plot->setCursorLine(Line::A, 200);
        plot->setCursorLine(Line::B, 600);
        const auto blackIn = [](const QImage& image, QRect where) {
            int n = 0;
            for (int y = where.top(); y <= where.bottom(); ++y)
                for (int x = where.left(); x <= where.right(); ++x) n += image.pixelColor(x, y) == QColor(Qt::black);
            return n;
        };
        // Inset by one pixel so the frame's own border pixels are not counted.
        const QRect inside = plot->plotArea().toRect().adjusted(1, 1, -1, -1);
        const auto column = [&](double x) {
            const int px = qRound(plot->toPixel({x, 0}).x());
            // A one-pixel column at the line's x, from the middle of the plot down through half
            // its height. Every pixel in it must be black for a drawn line.
            return QRect(px, inside.center().y(), 1, inside.height() / 2);
        };
        QImage image = plot->grab().toImage();
        QCOMPARE(blackIn(image, column(200)), column(200).height());
        QCOMPARE(blackIn(image, column(600)), column(600).height());

        // Zoomed to 300 … 900 ms: A is out of view and not drawn, B has moved with its time.
        plot->setXRange(300, 900);
        // In the 300 … 900 ms view, A's time of 200 lies left of the view. B at 600 is redrawn at
        // its new pixel.
        image = plot->grab().toImage();
        // Scrolling A out of view keeps its time; it is only left undrawn.
        QCOMPARE(*plot->cursorLine(Line::A), 200.0);
        QCOMPARE(blackIn(image, column(600)), column(600).height());
        // Between the left edge of the frame and B's column no black may appear, so A draws
        // nothing, not even clamped at the edge.
        QCOMPARE(
            blackIn(image, QRect(inside.topLeft(), QPoint(qRound(plot->toPixel({600, 0}).x()) - 1, inside.bottom()))),
            0);

        plot->clearCursorLines();
        // Both optionals are empty after clearing, and the plot shows no black at all.
        QVERIFY(!plot->cursorLine(Line::A) && !plot->cursorLine(Line::B));
        QCOMPARE(blackIn(plot->grab().toImage(), inside), 0);
    }

    // Event texts piled up, one beside the cursor letters, one far too long,
    // one at the right edge: every label inside the plot, clear of the others
    // and of the letters, whole or shortened with "…", the pile stacked, and
    // the full texts on hover, also where a marker got no label.
    void levelLineIsDraggedUpAndDownAndLeavesTheOtherGesturesAlone() {
        // A level line at 2 V; levelLine() gives it back as an optional, which the lambda below
        // dereferences.
        plot->setLevelLine(2.0);
        const auto levelPixel = [&] { return qRound(plot->toPixel({0, *plot->levelLine()}).y()); };
        {
            // Counts pixels in the line's colour along its row, from 10 % to 80 % of the width.
            // More than 50 but fewer than the whole run means it is dashed.
            const QImage image = plot->grab().toImage();
            int dashes = 0;
            for (int x = at(0.1, 0).x(); x < at(0.8, 0).x(); ++x)
                dashes += image.pixelColor(x, levelPixel()) == QColor(190, 80, 0);
            QVERIFY2(dashes > 50 && dashes < at(0.8, 0).x() - at(0.1, 0).x(), "a dashed line in its colour");
        }
        QSignalSpy moved(plot.get(), &PlotWidget::levelLineMoved), dropped(plot.get(), &PlotWidget::levelLineDropped);
        // The press lands 2 px below the line. The drag ends 2 px below the quarter-height point,
        // so with the offset kept the line settles at the quarter-height value.
        const QPoint on(at(0.5, 0).x(), levelPixel() + 2);  // a grab a little off the line keeps that offset
        drag(Qt::LeftButton, on, {on.x() + 30, at(0, 0.25).y() + 2});
        QVERIFY(!plot->isZoomed());
        QVERIFY(near(*plot->levelLine(), plot->toValue(at(0, 0.25)).y(), 0.02));
        // levelLineMoved fires during the drag, while levelLineDropped fires once at the release
        // and carries the final value.
        QVERIFY(moved.count() >= 2);
        QCOMPARE(dropped.count(), 1);
        QCOMPARE(dropped.first().first().toDouble(), *plot->levelLine());

        // Dragged 80 px above the frame, the line stops at the y range's top.
        drag(Qt::LeftButton, {on.x(), levelPixel()}, {on.x(), at(0, 0).y() - 80});
        QCOMPARE(*plot->levelLine(), plot->yRange().max);  // kept inside the plot

        // Cursor lines and modifier clicks go first; away from the line a press zooms.
        plot->setLevelLine(2.0);
        // The same x and y as the level line, for the presses that follow.
        const QPoint line(at(0.5, 0).x(), levelPixel());
        // With the level line at this point, a Ctrl click still places cursor A here.
        QTest::mouseClick(plot.get(), Qt::LeftButton, Qt::ControlModifier, line);
        QVERIFY(plot->cursorLine(PlotWidget::Line::A));
        // A and the level line now both sit under the press. A takes the drag and the level line
        // stays at 2 V; A ends within 1.5 px of the release.
        drag(Qt::LeftButton, line, {line.x() + 40, line.y() + 40});
        QCOMPARE(*plot->levelLine(), 2.0);
        QVERIFY(near(cursorPixel(PlotWidget::Line::A), line.x() + 40, 1.5));
        plot->clearCursorLines();
        // 20 px above the line is out of its reach, so this drag zooms and leaves the level line
        // alone. The drop count stays at 2 from the two earlier drags.
        drag(Qt::LeftButton, {line.x(), line.y() - 20}, {line.x() + 60, line.y() + 60});
        QVERIFY(plot->isZoomed());
        QCOMPARE(*plot->levelLine(), 2.0);
        QCOMPARE(dropped.count(), 2);

        // Back to the full view so the next zoom is a fresh one.
        plot->resetZoom();
        plot->setLevelLine(std::nullopt);
        // With no level line, a press at its old place zooms as any press in the plot does.
        drag(Qt::LeftButton, line, {line.x() + 60, line.y() + 60});
        QVERIFY(plot->isZoomed());
        QCOMPARE(dropped.count(), 2);
    }

    void markerLabelsNeverOverlapAndHoverShowsTheirWholeText() {
        std::vector<PlotWidget::Marker> markers;
        // Eight markers 5 ms apart, from 100 to 135 ms, pile up within a few pixels of each other.
        for (int i = 0; i < 8; ++i) markers.push_back({100.0 + 5 * i, QStringLiteral("Switch %1 closed").arg(i)});
        const QString longText = QStringLiteral("Register reg_v_bat_max_hi written: 0x48 -> 0x55, rule check OK");
        // 801 lies between cursor lines at 800 and 802, beside their letters.
        markers.push_back({801, QStringLiteral("Between the cursors")});
        markers.push_back({400, longText});
        // 995 is near the right edge of the 0 … 1000 ms view.
        markers.push_back({995, QStringLiteral("Stopped")});
        plot->setMarkers(markers);
        plot->setCursorLine(PlotWidget::Line::A, 800);
        plot->setCursorLine(PlotWidget::Line::B, 802);  // the letters stacked

        const auto labels = plot->markerLabels();
        const auto tags = plot->cursorTags();
        // Lines only 2 ms apart put their letters one above the other, with B's tag lower than
        // A's.
        QVERIFY(tags[0] && tags[1] && tags[1]->top() > tags[0]->top());
        const QRect area = plot->plotArea().toRect();
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const auto& l = labels[i];
            QVERIFY2(area.contains(l.box), qPrintable(l.text));
            for (const auto& t : tags) QVERIFY2(!l.box.intersects(*t), qPrintable(l.text));
            for (std::size_t j = i + 1; j < labels.size(); ++j)
                QVERIFY2(!l.box.intersects(labels[j].box), qPrintable(l.text + " / " + labels[j].text));
            // A label shows either its whole text or a start of it followed by "…" (U+2026), and
            // the shown text fits the label's box.
            QVERIFY(l.shown == l.text || (l.shown.endsWith(QChar(0x2026)) && l.text.startsWith(l.shown.chopped(1))));
            QVERIFY(plot->fontMetrics().horizontalAdvance(l.shown) <= l.box.width());
        }
        const auto find = [&](const QString& text) {
            const auto it = std::find_if(labels.begin(), labels.end(), [&](const auto& l) { return l.text == text; });
            return it == labels.end() ? nullptr : &*it;
        };
        QSet<int> pileRows;
        for (int i = 0; i < 8; ++i)
            if (const auto* l = find(QStringLiteral("Switch %1 closed").arg(i))) pileRows.insert(l->box.top());
        // The pile's labels fill at least three distinct rows rather than spreading sideways.
        QVERIFY(pileRows.size() >= 3);
        QVERIFY(find(QStringLiteral("Between the cursors")));
        // The long text gets a label, but a shortened one.
        QVERIFY(find(longText) && find(longText)->shown != longText);
        const auto* last = find(QStringLiteral("Stopped"));
        QVERIFY(last && last->shown == last->text);
        // The marker at 995 ms gets its label on the left of its line, where there is room, and
        // whole.
        QVERIFY(last->box.right() < plot->toPixel({995, 0}).x());  // left of its line

        const auto tipAt = [&](QPoint pos) {
            // Sends the tooltip request straight to the widget and reads back what QToolTip shows.
            // An empty string means no tooltip appeared.
            QHelpEvent help(QEvent::ToolTip, pos, plot->mapToGlobal(pos));
            QApplication::sendEvent(plot.get(), &help);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        // Hovering a shortened label brings up its whole text.
        QCOMPARE(tipAt(find(longText)->box.center()), longText);
        QVERIFY(!find(QStringLiteral("Switch 7 closed")));
        // "Switch 7 closed" got no label, yet hovering near its line at 135 ms, low in the plot,
        // lists it among the texts, one per line.
        QVERIFY(tipAt(QPoint(qRound(plot->toPixel({135, 0}).x()), area.bottom() - 5))
                    .split(QLatin1Char('\n'))
                    .contains(QStringLiteral("Switch 7 closed")));
        // Hides the tooltip so it does not outlive the test.
        QToolTip::hideText();
    }

    void grabShowsActiveSeriesInsideThePlotAndTheLegend() {
        // Only series 0 to 2 stay active, and series 1 is then switched off too, so the legend
        // holds series 0 and 2.
        for (int i = 0; i < plot->seriesCount(); ++i) plot->setSeriesActive(i, i < 3);
        plot->setSeriesStyle(0, "shown", kRed, 1, false);
        plot->setSeriesStyle(1, "hidden", kBlue, 1, false);
        plot->setSeriesStyle(2, "yellow", kYellow, 1, false);
        plot->setSeriesActive(1, false);
        plot->setSeriesData(0, flat(2.0));
        // The inactive blue series gets data of its own, which must still not be drawn.
        plot->setSeriesData(1, flat(3.0));

        const auto colourCount = [](const QImage& image, QRect where, const QColor& c) {
            int n = 0;
            for (int y = where.top(); y <= where.bottom(); ++y)
                for (int x = where.left(); x <= where.right(); ++x) n += image.pixelColor(x, y) == c;
            return n;
        };
        // The grab must match the widget's size, with the light look's silver at its corner.
        QImage image = plot->grab().toImage();
        QCOMPARE(image.size(), plot->size());
        QCOMPARE(image.pixelColor(1, 1), kSilver);
        const QRect plotRect = plot->plotArea().toRect();
        // More than half the plot width in pure red means the flat line is drawn in the exact
        // colour, not blended at its edges.
        QVERIFY(colourCount(image, plotRect, kRed) > plotRect.width() / 2);  // the line, unblended
        QCOMPARE(colourCount(image, image.rect(), kBlue), 0);

        // Legend: swatches in the series' colours; yellow has a dark outline on silver.
        const auto legend = plot->legendEntries();
        QCOMPARE(legend.size(), 2);
        // Each swatch must show more than 20 pixels in its series' colour.
        QVERIFY(colourCount(image, legend[0].box, kRed) > 20);
        const QRect yellow = legend[1].box;
        QVERIFY(colourCount(image, yellow, kYellow) > 20);
        int darkAroundYellow = 0;
        // The first 16 px columns of the yellow entry must hold more than 20 dark pixels (grey
        // below 80), the outline that keeps yellow visible on silver.
        for (int x = yellow.left(); x < yellow.left() + 16; ++x)
            for (int y = yellow.top(); y <= yellow.bottom(); ++y) darkAroundYellow += qGray(image.pixel(x, y)) < 80;
        QVERIFY(darkAroundYellow > 20);

        // Zoomed into the middle of the line, then above it: nothing red is drawn outside the frame.
        const QRect aboveLegend(0, 0, image.width(), legend[0].box.top());
        // plotRect's right and bottom lie one pixel inside the edge, so the frame is widened by
        // one to include the border.
        const QRect frame = plotRect.adjusted(0, 0, 1, 1);
        // Zoomed into 400 … 600 ms, the line crosses the whole view. Every red pixel above the
        // legend must lie inside the frame.
        plot->setXRange(400, 600);
        image = plot->grab().toImage();
        QVERIFY(colourCount(image, frame, kRed) > 0);
        QCOMPARE(colourCount(image, aboveLegend, kRed), colourCount(image, frame, kRed));
        plot->resetZoom();
        // From 2.5 to 4.8 V the line at 2 V lies below the view. No red may appear above the
        // legend, so the line is not drawn below the frame.
        plot->setYRange(2.5, 4.8);
        plot->setXRange(400, 600);
        image = plot->grab().toImage();
        QCOMPARE(colourCount(image, aboveLegend, kRed), 0);
    }
};

// On a dark desktop: a dark window and chart, and every chart colour, text
// colour and marking readable on it with its hue kept.
class DarkLookTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        // Restores the light palette and look after each test, so later tests start light again.
        QApplication::setPalette(lightPalette());
        applyLook(*qApp);
        QVERIFY(!isDark(QApplication::palette()));
    }

    void darkDesktopGivesADarkWindowAndChart() {
        QPalette desktop;
        desktop.setColor(QPalette::Window, QColor(0x31, 0x36, 0x3B));
        // Only the window colour is set, to a dark grey. applyLook must take this palette as dark
        // and replace it with darkPalette().
        QApplication::setPalette(desktop);
        applyLook(*qApp);
        QCOMPARE(QApplication::palette().color(QPalette::Window), darkPalette().color(QPalette::Window));

        PlotWidget plot;
        plot.resize(433, 453);
        plot.setSeriesCount(static_cast<int>(kChartSeries));
        // Every series style from the chart data, at width 2, so every colour the program uses is
        // checked.
        for (std::size_t i = 0; i < kChartSeries; ++i) {
            const Rgb c = kChartSeriesStyles[i].colour;
            plot.setSeriesStyle(static_cast<int>(i), QString::fromLatin1(kChartSeriesStyles[i].title),
                                QColor(c.r, c.g, c.b), 2, false);
        }
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        // The chart's colours are derived from the widget's palette, which is now dark.
        const PlotInk ink = PlotInk::of(plot.palette());
        QVERIFY(ink.dark);
        const QImage image = plot.grab().toImage();
        // The corner pixel of the grab equals the chart's background, so the chart itself is
        // painted dark.
        QCOMPARE(QColor(image.pixel(2, 2)), ink.background);
        QVERIFY(contrastRatio(ink.text, ink.background) >= 4.5);
        QVERIFY(contrastRatio(ink.cursor, ink.background) >= 4.5);

        std::vector<QColor> drawn;
        for (const auto& style : kChartSeriesStyles) {
            const QColor given(style.colour.r, style.colour.g, style.colour.b);
            const QColor shown = ink.series(given);
            // Each series must reach a contrast of at least 3 on the background. Greys have a hue
            // of −1 and are skipped; every other colour keeps its hue to within 2 degrees.
            QVERIFY2(contrastRatio(shown, ink.background) >= 3.0, style.title);
            if (given.hslHue() >= 0) QVERIFY2(std::abs(shown.hslHue() - given.hslHue()) <= 2, style.title);
            drawn.push_back(shown);
        }
        // Black (BAT_LOW) comes out grey, apart from the white series.
        const QColor black = ink.series(Qt::black), white = ink.series(Qt::white);
        // White passes through unchanged. Black is lightened until it reaches at least 2:1 against
        // it, so the two still read as different series.
        QCOMPARE(white, QColor(Qt::white));
        QVERIFY(contrastRatio(black, white) >= 2.0);
        // Colours that differed still differ.
        for (std::size_t i = 0; i < kChartSeries; ++i)
            for (std::size_t j = 0; j < i; ++j) {
                // Only pairs whose given colours differ must also differ once drawn.
                const Rgb a = kChartSeriesStyles[i].colour, b = kChartSeriesStyles[j].colour;
                if (a.r != b.r || a.g != b.g || a.b != b.b) QVERIFY(drawn[i] != drawn[j]);
            }
    }

    void coloursAreMovedOnlyAsFarAsReadingNeeds() {
        const QColor paper = darkPalette().color(QPalette::Base), white(Qt::white);
        struct Case {
            QColor colour, background;
            bool changes;
        };
        // Two colours too weak on their paper, one of them navy on dark and one yellow on white,
        // and two that already read well and must come back unchanged.
        const Case cases[] = {
            {QColor(0, 0, 128), paper, true},  // navy log line on dark paper
            {QColor(0xE0, 0xE0, 0xE0), paper, false},
            {QColor(255, 255, 0), white, true},  // yellow on white paper
            {QColor(0x1E, 0x29, 0x33), white, false},
        };
        for (const Case& c : cases) {
            // A changed colour reaches 4.5:1 but stays below 4.7:1, so it moves no further than
            // reading needs.
            const QColor out = readableOn(c.colour, c.background);
            QVERIFY(contrastRatio(out, c.background) >= 4.5);
            QCOMPARE(out != c.colour, c.changes);
            // Just far enough: a little less would not do.
            if (c.changes) QVERIFY(contrastRatio(out, c.background) < 4.7);
        }
        // Markings: kept on light paper, muted into dark paper.
        const QColor orange(0xFF, 0xD8, 0xA8);
        // On white the pale orange marking is kept as it is. On dark paper it becomes darker than
        // mid-lightness, with dark-look text still readable on it at 4.5:1.
        QCOMPARE(tintOn(orange, white), orange);
        QVERIFY(tintOn(orange, paper).lightness() < 128);
        QVERIFY(contrastRatio(darkPalette().color(QPalette::Text), tintOn(orange, paper)) >= 4.5);
    }
};

int main(int argc, char** argv) {
    // Without a platform set, the offscreen one lets the tests paint and grab with no display; a
    // platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Applies the program's look before any widget is created, so PlotWidgetTest sees its light
    // colours such as the silver background.
    applyLook(app);
    PlotWidgetTest test;
    DarkLookTest dark;
    // Both suites always run, since | does not short-circuit as || would. The exit code is nonzero
    // if either reports failures.
    return QTest::qExec(&test, argc, argv) | QTest::qExec(&dark, argc, argv);
}

#include "PlotWidgetTest.moc"
