// The Visualize page against the simulated kit: both charts refilled during
// a measurement at each rate, the time labels through a compaction, the
// legend's channel dialog, zoom, un-zoom and pan by mouse, the cursors and
// their readout, the range export and the chart picture, and the features
// dialog on the register tree's root.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <fstream>
#include <memory>

#include "GuiSupport.h"
#include "TempDir.h"
#include "analysis/Format.h"
#include "analysis/SourceFigures.h"
#include "base/Format.h"
#include "gui/ChannelSelectDialog.h"
#include "gui/FeaturesDialog.h"
#include "gui/Look.h"
#include "gui/MainWindow.h"
#include "gui/PlotWidget.h"
#include "gui/Text.h"
#include "gui/VisualizePage.h"
#include "recording/CsvWriter.h"
#include "recording/CursorStats.h"
#include "recording/Hdf5Writer.h"
#include "recording/Reader.h"
#include "sim/SimBridge.h"

using namespace voltaris;
using namespace voltaris::recording;
using namespace voltaris::test;
using namespace std::chrono_literals;

namespace {

// Runs `act` on the next modal dialog of type T, when it shows.
template <class T, class F>
void onNextDialog(F act) {
    QTimer::singleShot(0, [act] {
        if (auto* d = qobject_cast<T*>(QApplication::activeModalWidget())) act(d);
    });
}

// The same for dialogs that come up later, after another one has closed:
// looks every 20 ms for up to five seconds until `act` says it is done.
template <class T, class F>
void whenShown(F act, int tries = 250) {
    QTimer::singleShot(20, [act, tries] {
        auto* d = qobject_cast<T*>(QApplication::activeModalWidget());
        if ((!d || !act(d)) && tries > 0) whenShown<T>(act, tries - 1);
    });
}

// The readout's table, then `measures`' lines for the span between the cursors.
QString withFigures(const std::string& table, const SampleSource& source, const CursorTimes& t,
                    const std::array<bool, kChannels>& shown) {
    std::string text = table;
    if (t.both())
        if (const auto f = analysis::sourceMeasures(source, {std::min(*t.a, *t.b), std::max(*t.a, *t.b)},
                                                    analysis::readoutSetup(shown, {})))
            for (const std::string& line : analysis::measureLines(*f)) text += "\n" + line;
    return qs(text);
}

}  // namespace

class VisualizePageTest : public QObject {
    Q_OBJECT

    std::shared_ptr<sim::SimKit> kit;
    std::unique_ptr<MainWindow> window;

    template <class T>
    T* child(const char* name) {
        T* w = window->findChild<T*>(QString::fromLatin1(name));
        if (!w) qFatal("no control %s", name);
        return w;
    }
    PlotWidget* chart(int n) { return child<PlotWidget>(n == 1 ? "Chart1" : "Chart2"); }
    QString label(const char* name) { return child<QLabel>(name)->text(); }

    void open(sim::SimClock clock = sim::SimClock{}) {
        kit = std::make_shared<sim::SimKit>(sim::KitType::Qvkit6200, clock);
        CoreOptions options;
        options.settingsPath = "/nonexistent/settings.ini";
        options.timings.settleAfterOpen = 20ms;
        window = std::make_unique<MainWindow>(std::make_unique<sim::SimBridge>(kit), options);
        window->show();
        child<QTabWidget>("PageControl1")->setCurrentWidget(child<QWidget>("TabSheetVisualize"));
        QVERIFY(QTest::qWaitFor([&] { return window->core().state().usbConnected; }, 5000));
    }
    void startMeasurement() {
        auto* start = child<QToolButton>("SpeedButtonMeasureStart");
        QVERIFY(start->isVisible());
        start->click();
        QVERIFY(window->core().state().measuring);
    }
    int points(int n, int series) { return static_cast<int>(chart(n)->seriesPoints(series)); }
    void drag(PlotWidget* c, QPointF from, QPointF to, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mousePress(c, button, {}, from.toPoint());
        QTest::mouseMove(c, ((from + to) / 2).toPoint());
        QTest::mouseMove(c, to.toPoint());
        QTest::mouseRelease(c, button, {}, to.toPoint());
    }
    // A series on each chart so that the refills draw something to look at.
    void showSupply() {
        for (int graph : {1, 2}) {
            onNextDialog<ChannelSelectDialog>([](ChannelSelectDialog* d) {
                d->findChild<QCheckBox*>(QStringLiteral("CheckBox4"))->setChecked(true);   // VSUP
                d->findChild<QCheckBox*>(QStringLiteral("CheckBox11"))->setChecked(true);  // v_bat_max_hi
                d->findChild<QPushButton*>(QStringLiteral("OKBtn"))->click();
            });
            clickLegend(graph);
        }
    }
    QLabel* readout(int n) { return child<QLabel>(n == 1 ? "CursorReadout1" : "CursorReadout2"); }
    QAction* action(const char* name) { return child<QAction>(name); }
    std::optional<double> cursor(int n, PlotWidget::Line which) { return chart(n)->cursorLine(which); }
    // What the readout must say, from the core and the store as they are now.
    QString expectedReadout(int n) {
        const CursorTimes t = window->visualizePage().cursors(n);
        const CursorStats stats = cursorStats(StoreSource(window->core().sampleStore()), t);
        std::array<bool, kChannels> shown{};
        std::copy_n(window->visualizePage().activity(n).begin(), kChannels, shown.begin());
        return withFigures(cursorReadout(t, stats, shown), StoreSource(window->core().sampleStore()), t, shown);
    }
    // A right click at `p` on chart n, then the menu entry `name`.
    void fromMenu(int n, QPointF p, const char* name) {
        QTest::mouseClick(chart(n), Qt::RightButton, {}, p.toPoint());
        QVERIFY(chart(n)->contextMenu()->isVisible());
        action(name)->trigger();
        chart(n)->contextMenu()->close();
    }
    // A measurement long enough to show, then stopped so that the axes hold still.
    void measureAWhile() {
        startMeasurement();
        QVERIFY(QTest::qWaitFor([&] { return points(1, VSUP) > 0 && chart(1)->xRange().max > 600; }, 5000));
        QTest::qWait(400);
        child<QToolButton>("SpeedButtonMeasureStart")->click();
        QVERIFY(!window->core().state().measuring);
        QTest::qWait(400);  // the last refill with every sample
    }
    // Chooses `file` in the next save dialog, with the name filter that contains `filter`.
    void chooseFile(const QString& file, const QString& filter = QString()) {
        onNextDialog<QFileDialog>([file, filter](QFileDialog* d) {
            for (const QString& f : d->nameFilters())
                if (!filter.isEmpty() && f.contains(filter)) {
                    d->selectNameFilter(f);
                    emit d->filterSelected(f);  // as picking it in the list does
                }
            d->selectFile(file);
            static_cast<QDialog*>(d)->accept();  // as the Save button does
        });
    }
    void clickLegend(int graph) {
        const auto entries = chart(graph)->legendEntries();
        QVERIFY(!entries.isEmpty());
        QTest::mouseClick(chart(graph), Qt::LeftButton, {}, entries.first().box.center());
    }

    // Checks exactly the dialog's boxes with these numbers (CheckBox1 ..), then OK.
    void chooseChannels(int graph, const QList<int>& boxes) {
        onNextDialog<ChannelSelectDialog>([boxes](ChannelSelectDialog* d) {
            for (QCheckBox* b : d->findChildren<QCheckBox*>()) b->setChecked(false);
            for (int n : boxes) d->findChild<QCheckBox*>(QStringLiteral("CheckBox%1").arg(n))->setChecked(true);
            d->findChild<QPushButton*>(QStringLiteral("OKBtn"))->click();
        });
        clickLegend(graph);
    }
    // The plot's rectangle in the window's pixels.
    QRect plotInWindow(int graph) {
        const QRect plot = chart(graph)->plotArea().toRect();
        return QRect(chart(graph)->mapTo(window.get(), plot.topLeft()), plot.size());
    }

private slots:
    // Each test starts from a window that remembers nothing.
    void init() { forgetHabits(); }
    void cleanup() { window.reset(); }

    // The Record box's HDF5 filter gives a name without a suffix ".h5": every
    // sample goes into that file until the box is unticked, the log's lines with it.
    void recordBoxWithTheH5FilterRecordsEverySample() {
        TempDir dir;
        open();
        chooseFile(QString::fromStdString((dir.path() / "live").string()), QStringLiteral("*.h5"));
        child<QCheckBox>("CheckBoxRecord")->setChecked(true);
        window->CheckBoxRecordClick();
        QCOMPARE(window->core().recordingSession().hdf5File(), dir.path() / "live.h5");
        QVERIFY(window->core().recordingSession().csvInProgressFile().empty());  // not a CSV one
        startMeasurement();
        QVERIFY(QTest::qWaitFor([&] { return window->core().recordingSession().samplesWritten() > 3000; }, 5000));
        child<QToolButton>("SpeedButtonMeasureStart")->click();
        child<QCheckBox>("CheckBoxRecord")->setChecked(false);
        window->CheckBoxRecordClick();
        QVERIFY(!window->core().recording());

        std::string error;
        const auto reader = recording::Reader::open(dir.path() / "live.h5", error);
        QVERIFY2(reader, error.c_str());
        QVERIFY(!reader->unfinished());
        QVERIFY(reader->sampleCount() >= 3000);
        QVERIFY(std::any_of(reader->events().begin(), reader->events().end(),
                            [](const recording::Event& e) { return e.text == "Measurement started"; }));
    }

    // Once the store keeps one sample in ten, a chart zoomed to a few
    // milliseconds draws every sample from the HDF5 recording instead.
    void zoomIntoAThinnedSpanDrawsFromTheRecording() {
        TempDir dir;
        open(sim::SimClock::manual());
        showSupply();
        child<QComboBox>("ComboBoxSampeRate")->setCurrentIndex(0);  // 12.5 ksps
        QVERIFY(!window->core().startRecording(dir.path() / "live.h5"));
        startMeasurement();
        for (int s = 0; s < 110; s += 10) {
            kit->advance(10s);
            QVERIFY(QTest::qWaitFor([&] { return kit->idle() || !kit->available(); }, 10000));
        }
        QVERIFY(QTest::qWaitFor([&] { return window->core().sampleStore().keepEvery() == 10; }, 20000));
        double first = 0;
        window->core().sampleStore().read([&](std::span<const Sample> s, std::uint32_t) { first = s.front().timeMs; });
        chart(1)->setXRange(first + 10'000, first + 10'004);
        window->visualizePage().refresh(1, window->core());
        QVERIFY2(points(1, VSUP) >= 50, QByteArray::number(static_cast<int>(points(1, VSUP))));  // 0.08 ms apart
        chart(2)->setXRange(first + 10'000, first + 10'004);
        QVERIFY(!window->core().stopRecording());
        window->visualizePage().refresh(2, window->core());
        QVERIFY(points(2, VSUP) <= 10);  // the store's samples, 0.8 ms apart
    }

    // "Open recording..." shows a file on both charts, its name and span in
    // the label and its events as markers; with Envelope a one-sample spike
    // stays in the whole view and is a single sample when zoomed to ms;
    // "Live data" goes back to the store.
    void recordingOpensOnTheChartsAndLiveDataGoesBack() {
        TempDir dir;
        const auto file = dir.path() / "r.h5";
        {
            recording::Hdf5Writer r;
            recording::WriterOptions options;
            recording::RecordingInfo& info = options.info;
            info.samplePeriodMs = 0.08;
            QVERIFY(!r.start(file, options));
            r.pushEvent("Measurement started");
            std::array<Sample, 25> frame{};
            for (std::uint64_t f = 0; f < 12'000; ++f) {  // 24 s
                for (std::size_t i = 0; i < 25; ++i) {
                    frame[i].timeMs = 2.0 * static_cast<double>(f) + 0.08 * static_cast<double>(i);
                    frame[i].counts[VHRV] = f * 25 + i == 200'000 ? 30000 : 13107;  // 4.5776 V once, else 2 V
                    frame[i].counts[VSUP] = 21627;
                }
                r.pushFrame(frame, 0.08);
            }
            QVERIFY(!r.stop());
        }
        open();
        SeriesActivity active{};
        active[VHRV] = active[VSUP] = true;
        window->visualizePage().setActivity(1, active);
        action("ActionEnvelope1")->setChecked(true);
        chooseFile(QString::fromStdString(file.string()));
        child<QPushButton>("ButtonOpenRecording")->click();
        QVERIFY(window->visualizePage().recordingShown());
        QVERIFY(child<QPushButton>("ButtonLiveData")->isVisible());
        QCOMPARE(label("LabelMeasureTime"), QStringLiteral("00:00:23.999"));
        QVERIFY(child<QGroupBox>("GroupBox5")->title().endsWith(QLatin1String("  (r.h5)")));
        // Chart 2 showed nothing: the four main voltages now, over the whole recording.
        SeriesActivity mains = initialSeriesActivity();
        mains[kPlaceholderSeries] = false;
        for (const Channel k : {VHRV, VSTS, VLTS, VSUP}) mains[k] = true;
        QCOMPARE(window->visualizePage().activity(2), mains);
        QCOMPARE(window->visualizePage().activity(1), active);
        QVERIFY(points(2, VSTS) >= 100);
        QCOMPARE(chart(2)->xRange(), (AxisRange{0, 23'999.92}));
        const auto maxOf = [this](int series) {
            double m = -1;
            for (const QPointF& p : chart(1)->seriesData(series)) m = std::max(m, p.y());
            return m;
        };
        const double spike = 30000 * kCountsToVolts;
        QVERIFY(points(1, VHRV) >= 100 && points(1, VHRV) <= 16'000);
        QCOMPARE(maxOf(VHRV), spike);
        QCOMPARE(points(1, VSUP), points(1, VHRV));

        chart(1)->setXRange(15'998, 16'002);  // 4 ms around the spike at 16000 ms
        window->visualizePage().refresh(1, window->core());
        QCOMPARE(points(1, VHRV), 51);  // the samples themselves
        QCOMPARE(maxOf(VHRV), spike);

        child<QPushButton>("ButtonLiveData")->click();
        QVERIFY(!window->visualizePage().recordingShown());
        QVERIFY(!child<QPushButton>("ButtonLiveData")->isVisible());
        QCOMPARE(points(1, VHRV), 0);
        QCOMPARE(label("LabelMeasureTime"), QStringLiteral("00:00:00.000"));  // the empty store's
        QVERIFY(!child<QGroupBox>("GroupBox5")->title().contains(QLatin1String("r.h5")));
    }

    // On an opened recording the cursor readout, the range export and the
    // picture's readout come from the file, not from the store (empty here);
    // "Live data" clears the cursors.
    void openedRecordingGivesTheCursorsTheExportAndThePictureItsSamples() {
        TempDir dir;
        const auto file = dir.path() / "r.h5";
        {
            recording::Hdf5Writer r;
            recording::WriterOptions options;
            recording::RecordingInfo& info = options.info;
            info.samplePeriodMs = 0.08;
            QVERIFY(!r.start(file, options));
            std::array<Sample, 25> frame{};
            for (std::uint64_t f = 0; f < 400; ++f) {  // 0.8 s from time 0: the chart's x is the file's time
                for (std::size_t i = 0; i < 25; ++i) {
                    frame[i].timeMs = 2.0 * static_cast<double>(f) + 0.08 * static_cast<double>(i);
                    frame[i].counts[VSUP] = static_cast<std::uint32_t>(20000 + (f * 25 + i) % 997);
                }
                r.pushFrame(frame, 0.08);
            }
            QVERIFY(!r.stop());
        }
        std::string error;
        const auto samples = recording::Reader::open(file, error)->readSamples(0, 10'000);
        QVERIFY(samples);
        open();
        SeriesActivity active{};
        active[VSUP] = true;
        window->visualizePage().setActivity(1, active);
        chooseFile(QString::fromStdString(file.string()));
        child<QPushButton>("ButtonOpenRecording")->click();
        QVERIFY(window->visualizePage().recordingShown());
        QCOMPARE(window->core().sampleStore().count(), 0u);

        PlotWidget* c = chart(1);
        const QRectF plot = c->plotArea();
        const auto at = [&](double fx) {
            return (plot.topLeft() + QPointF(plot.width() * fx, plot.height() / 2)).toPoint();
        };
        QTest::mouseClick(c, Qt::LeftButton, Qt::ControlModifier, at(0.6));
        QTest::mouseClick(c, Qt::LeftButton, Qt::ShiftModifier, at(0.3));
        const CursorTimes t = window->visualizePage().cursors(1);
        QVERIFY(t.both());
        const CursorStats stats = cursorStats(SpanSource(*samples), t);
        QVERIFY(stats.samples > 1000);
        std::array<bool, kChannels> shown{};
        shown[VSUP] = true;
        QCOMPARE(readout(1)->text(), withFigures(cursorReadout(t, stats, shown), SpanSource(*samples), t, shown));

        const QString folder = QString::fromStdString(dir.path().string());
        chooseFile(folder + "/between");
        action("ActionExportRange1")->trigger();
        std::string expected(kRecordHeader);
        for (const Sample& s : *samples)
            if (s.timeMs >= *t.b && s.timeMs <= *t.a) expected += recordLine(s);
        QFile written(folder + "/between.csv");
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray::fromStdString(expected));

        chooseFile(folder + "/cursors", QStringLiteral("SVG"));
        action("ActionSavePicture1")->trigger();
        QFile svg(folder + "/cursors.svg");
        QVERIFY(svg.open(QIODevice::ReadOnly));
        const QByteArray atA = QByteArray::fromStdString(fixedText((*stats.atA)[VSUP], 4));
        QVERIFY2(svg.readAll().contains(atA), atA.constData());

        child<QPushButton>("ButtonLiveData")->click();
        QVERIFY(!window->visualizePage().cursors(1).any());
        QVERIFY(readout(1)->text().startsWith(QLatin1String("No cursors set")));
    }

    void measurementAtEachRateRefillsBothCharts() {
        struct Case {
            int rateItem;
            const char* sampleTime;
        } cases[] = {{0, "0.08 ms"}, {1, "0.16 ms"}, {2, "0.32 ms"}};
        for (const Case c : cases) {
            open();
            showSupply();
            child<QComboBox>("ComboBoxSampeRate")->setCurrentIndex(c.rateItem);
            startMeasurement();
            QVERIFY(QTest::qWaitFor([&] { return points(1, VSUP) > 0 && points(2, VSUP) > 0; }, 5000));
            const QString first = label("LabelMeasureTime");
            QVERIFY(QTest::qWaitFor([&] { return label("LabelMeasureTime") != first; }, 3000));
            QCOMPARE(label("LabelSampleTime"), QString::fromLatin1(c.sampleTime));
            for (int graph : {1, 2}) {
                QVERIFY(points(graph, VSUP) >= 500 && points(graph, VSUP) <= 1000);
                QCOMPARE(points(graph, 11), 2);                  // a threshold is a line
                QCOMPARE(points(graph, kPlaceholderSeries), 0);  // never filled
                QVERIFY(!chart(graph)->isSeriesActive(kPlaceholderSeries));
            }
            window.reset();
        }
    }

    void compactionShowsTheSameTimeAtATenthOfTheSamples() {
        open(sim::SimClock::manual());
        child<QComboBox>("ComboBoxSampeRate")->setCurrentIndex(2);  // 3.125 ksps
        startMeasurement();
        for (int s = 0; s < 400; s += 10) {
            kit->advance(10s);
            QVERIFY(QTest::qWaitFor([&] { return kit->idle() || !kit->available(); }, 10000));
        }
        QVERIFY(QTest::qWaitFor([&] { return window->core().sampleStore().keepEvery() == 10; }, 20000));
        QVERIFY(QTest::qWaitFor([&] { return label("LabelSampleTime") == QLatin1String("3.2 ms"); }, 3000));
        QCOMPARE(window->core().sampleStore().count(), 125'000u);
        QCOMPARE(label("LabelMeasureTime"), QStringLiteral("00:06:40.000"));
    }

    void legendOpensTheChannelDialogWithItsLimit() {
        open();
        QCOMPARE(chart(1)->legendEntries().size(), 1);
        QCOMPARE(chart(1)->legendEntries().first().title, QStringLiteral("Click to add graphs"));

        bool sawLimit = false;
        QString title;
        onNextDialog<ChannelSelectDialog>([&](ChannelSelectDialog* d) {
            title = d->windowTitle();
            auto box = [d](int n) { return d->findChild<QCheckBox*>(QStringLiteral("CheckBox%1").arg(n)); };
            for (int n = 1; n <= 6; ++n) QTest::mouseClick(box(n), Qt::LeftButton, {}, QPoint(8, box(n)->height() / 2));
            sawLimit = !box(7)->isEnabled() && !box(10)->isEnabled() && box(11)->isEnabled() && box(1)->isEnabled();
            QTest::mouseClick(box(1), Qt::LeftButton, {}, QPoint(8, box(1)->height() / 2));
            sawLimit = sawLimit && box(7)->isEnabled();
            QTest::mouseClick(box(19), Qt::LeftButton, {}, QPoint(8, box(19)->height() / 2));
            d->findChild<QPushButton*>(QStringLiteral("OKBtn"))->click();
        });
        clickLegend(2);
        QCOMPARE(title, QStringLiteral("Graph 2 channel select"));
        QVERIFY(sawLimit);
        QStringList titles;
        for (const auto& e : chart(2)->legendEntries()) titles << e.title;
        QCOMPARE(titles, (QStringList{"VSTS", "VLTS", "VSUP", "VAUX0", "VAUX1", "v_bat_min_hi_dis"}));
        QCOMPARE(chart(1)->legendEntries().size(), 1);  // the other chart keeps its own

        // Cancel changes nothing; OK with nothing checked brings the placeholder back.
        onNextDialog<ChannelSelectDialog>([](ChannelSelectDialog* d) {
            d->findChild<QCheckBox*>(QStringLiteral("CheckBox2"))->setChecked(false);
            d->findChild<QPushButton*>(QStringLiteral("CancelBtn"))->click();
        });
        clickLegend(2);
        QCOMPARE(chart(2)->legendEntries().size(), 6);
        onNextDialog<ChannelSelectDialog>([](ChannelSelectDialog* d) {
            for (QCheckBox* b : d->findChildren<QCheckBox*>()) b->setChecked(false);
            d->findChild<QPushButton*>(QStringLiteral("OKBtn"))->click();
        });
        clickLegend(2);
        QCOMPARE(chart(2)->legendEntries().size(), 1);
        QCOMPARE(chart(2)->legendEntries().first().title, QStringLiteral("Click to add graphs"));
    }

    void zoomUnzoomAndPanByMouseSurviveTheRefills() {
        open();
        showSupply();
        startMeasurement();
        PlotWidget* c = chart(1);
        QVERIFY(QTest::qWaitFor([&] { return points(1, VSUP) > 0 && c->xRange().max > 600; }, 5000));
        QTest::qWait(400);
        const QRectF plot = c->plotArea();

        // Zoomed twice, down to 2 ms: the next refill widens the window to 5 ms.
        drag(c, plot.topLeft() + QPointF(plot.width() * 0.3, 5),
             plot.topLeft() + QPointF(plot.width() * 0.4, plot.height() - 5));
        QVERIFY(c->isZoomed());
        const AxisRange coarse = c->xRange();
        const double px = 2.0 / (coarse.max - coarse.min) * plot.width();
        QVERIFY2(px > 6, "the first zoom is too wide for a 2 ms drag");
        drag(c, plot.topLeft() + QPointF(plot.width() * 0.5, 5),
             plot.topLeft() + QPointF(plot.width() * 0.5 + px, plot.height() - 5));
        QVERIFY(c->isZoomed());
        QVERIFY(c->xRange().max - c->xRange().min < 3);
        QVERIFY(QTest::qWaitFor([&] { return c->xRange().max - c->xRange().min >= 4.999; }, 2000));
        const AxisRange zoomedX = c->xRange();
        QTest::qWait(700);  // two more refills
        QVERIFY(c->isZoomed());
        QCOMPARE(c->xRange(), zoomedX);
        QVERIFY(points(1, VSUP) > 0 && points(1, VSUP) < 100);  // only the window, one sample beyond each edge

        // Right-drag moves the window to later times.
        drag(c, plot.center(), plot.center() - QPointF(plot.width() / 4, 0), Qt::RightButton);
        QVERIFY(c->xRange().min > zoomedX.min);
        QVERIFY(c->isZoomed());

        // Bottom-right to top-left: back to the whole measurement.
        drag(c, plot.bottomRight() - QPointF(20, 20), plot.topLeft() + QPointF(20, 20));
        QVERIFY(!c->isZoomed());
        QVERIFY(QTest::qWaitFor([&] { return points(1, VSUP) >= 500; }, 2000));
    }

    void cursorsFromMenuAndMouseShowStatisticsUntilTheNextMeasurement() {
        using Line = PlotWidget::Line;
        open();
        showSupply();
        for (int graph : {1, 2}) QVERIFY(readout(graph)->text().startsWith(QLatin1String("No cursors set")));
        measureAWhile();
        PlotWidget* c = chart(1);
        const QRectF plot = c->plotArea();
        const auto at = [&](double fx) {
            return (plot.topLeft() + QPointF(plot.width() * fx, plot.height() / 2)).toPoint();
        };
        // Within half a pixel of where the mouse was.
        const auto near = [&](std::optional<double> ms, QPoint p) {
            return ms && std::abs(*ms - c->toValue(p).x()) <= (c->xRange().max - c->xRange().min) / plot.width() / 2;
        };

        // From the menu: right where the menu was opened.
        fromMenu(1, at(0.3), "ActionCursorA1");
        fromMenu(1, at(0.7), "ActionCursorB1");
        QVERIFY(near(cursor(1, Line::A), at(0.3)));
        QVERIFY(near(cursor(1, Line::B), at(0.7)));
        QCOMPARE(readout(1)->text(), expectedReadout(1));
        const QStringList lines = readout(1)->text().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines[2].startsWith(QLatin1String("VSUP")) && !lines[2].contains(QLatin1String("---")),
                 qPrintable(lines[2]));
        QVERIFY2(lines[3].startsWith(QLatin1String("VSUP: first ")), qPrintable(lines[3]));
        QVERIFY(readout(2)->text().startsWith(QLatin1String("No cursors set")));  // each chart its own

        // By mouse: Ctrl+click moves A, a drag on B's line moves B; neither zooms,
        // and the readout follows at once, without waiting for a refill.
        QTest::mouseClick(c, Qt::LeftButton, Qt::ControlModifier, at(0.5));
        QVERIFY(near(cursor(1, Line::A), at(0.5)));
        QCOMPARE(readout(1)->text(), expectedReadout(1));
        const QPointF onB(c->toPixel({*cursor(1, Line::B), 0}).x(), at(0.5).y());
        drag(c, onB, at(0.9));
        QVERIFY(near(cursor(1, Line::B), at(0.9)));
        QVERIFY(!c->isZoomed());
        QCOMPARE(readout(1)->text(), expectedReadout(1));

        // Kept in time through a zoom and the refills after it.
        const CursorTimes before = window->visualizePage().cursors(1);
        drag(c, at(0.1) - QPointF(0, plot.height() / 4), at(0.95) + QPointF(0, plot.height() / 4));
        QVERIFY(c->isZoomed());
        QTest::qWait(700);
        QVERIFY(window->visualizePage().cursors(1) == before);

        // "Clear cursors", and then a new measurement, which clears chart 2's.
        fromMenu(1, at(0.5), "ActionClearCursors1");
        QVERIFY(!cursor(1, Line::A) && !cursor(1, Line::B));
        QVERIFY(readout(1)->text().startsWith(QLatin1String("No cursors set")));
        QTest::mouseClick(chart(2), Qt::LeftButton, Qt::ShiftModifier, chart(2)->plotArea().center().toPoint());
        QVERIFY(cursor(2, Line::B));
        QVERIFY(readout(2)->text().startsWith(QLatin1String("A not set  B ")));
        startMeasurement();
        QVERIFY(QTest::qWaitFor([&] { return !cursor(2, Line::B); }, 2000));
        QVERIFY(readout(2)->text().startsWith(QLatin1String("No cursors set")));
    }

    // The readout has its own box: whatever the charts show and whether
    // cursors are set, both plots keep one size at one height, so a voltage
    // sits at the same height in both. The readout gives units and scrolls.
    void bothPlotsKeepOneSizeWhateverTheChannelsAndTheReadout() {
        open();
        measureAWhile();
        const QRect plot = plotInWindow(1);
        QCOMPARE(plotInWindow(2).size(), plot.size());
        QCOMPARE(plotInWindow(2).top(), plot.top());
        const auto heightOf = [this](int graph, double volts) {
            return chart(graph)->mapTo(window.get(), chart(graph)->toPixel({0, volts}).toPoint()).y();
        };
        const struct {
            const char* name;
            QList<int> one, two;  // check boxes of chart 1 and chart 2
            bool scrolls;         // chart 2's readout
        } cases[] = {
            {"nothing and one channel", {}, {4}, false},
            {"one and the six allowed", {4}, {1, 2, 3, 4, 5, 6}, true},
            {"six and every threshold", {1, 2, 3, 4, 5, 6}, {4, 11, 12, 13, 14, 15, 16, 17, 18, 19}, false},
            {"six with thresholds on both", {1, 2, 3, 4, 5, 6, 11, 19}, {1, 2, 3, 4, 5, 6, 12, 13}, true},
        };
        for (const auto& c : cases) {
            chooseChannels(1, c.one);
            chooseChannels(2, c.two);
            for (int graph : {1, 2}) {
                const QPoint mid = chart(graph)->plotArea().center().toPoint();
                QTest::mouseClick(chart(graph), Qt::LeftButton, Qt::ControlModifier, mid - QPoint(60, 0));
                QTest::mouseClick(chart(graph), Qt::LeftButton, Qt::ShiftModifier, mid + QPoint(60, 0));
            }
            QCoreApplication::processEvents();
            for (int graph : {1, 2}) QVERIFY2(plotInWindow(graph).size() == plot.size(), c.name);
            QVERIFY2(plotInWindow(1).top() == plot.top() && plotInWindow(2).top() == plot.top(), c.name);
            for (double volts : {0.0, 1.5, 4.0}) QVERIFY2(heightOf(1, volts) == heightOf(2, volts), c.name);

            QScrollArea* area = child<QScrollArea>("CursorReadoutArea2");
            const QString text = readout(2)->text();
            QVERIFY2(text.contains(QLatin1String("at A [V]")) && text.contains(QLatin1String(" s  B ")),
                     qPrintable(text));
            QVERIFY2((area->verticalScrollBar()->maximum() > 0) == c.scrolls, c.name);
            // Never wider than its box.
            QVERIFY2(area->horizontalScrollBar()->maximum() == 0, c.name);
        }
    }

    // "Show all" and Escape return from a zoom or a pan to the whole data;
    // the chart's corner says how the data is thinned, and when it is an envelope.
    void showAllEscapeAndWhatTheCornerSays() {
        open();
        showSupply();
        measureAWhile();
        PlotWidget* c = chart(1);
        const QRectF plot = c->plotArea();
        const AxisRange full = c->xRange();
        const auto zoomIn = [&] {
            drag(c, plot.topLeft() + QPointF(plot.width() * 0.4, 10), plot.center() + QPointF(plot.width() * 0.1, 30));
            QVERIFY(c->isZoomed());
        };

        zoomIn();
        fromMenu(1, plot.center(), "ActionShowAll1");
        QVERIFY(!c->isZoomed());
        QCOMPARE(c->xRange(), full);
        zoomIn();
        drag(c, plot.center(), plot.center() + QPointF(40, 40), Qt::RightButton);
        QTest::keyClick(c, Qt::Key_Escape);
        QVERIFY(!c->isZoomed());
        QCOMPARE(c->xRange(), full);
        QCOMPARE(c->yRange(), (AxisRange{kChartYMin, kChartYMax}));

        const int stride = int(window->core().sampleStore().count() / 500);
        QVERIFY(stride > 1);
        QCOMPARE(c->note(), QStringLiteral("1 of each %1 samples").arg(stride));
        QTest::mouseClick(c, Qt::RightButton, {}, plot.center().toPoint());
        action("ActionEnvelope1")->trigger();
        c->contextMenu()->close();
        QCOMPARE(c->note(), QStringLiteral("Envelope: min and max of each %1 samples").arg(2 * stride));
        // Zoomed in to a few samples, nothing is left out.
        c->setXRange(full.min + 100, full.min + 110);
        QTRY_COMPARE_WITH_TIMEOUT(c->note(), QStringLiteral("Envelope: every sample"), 2000);
        action("ActionEnvelope1")->trigger();
        QCOMPARE(c->note(), QStringLiteral("Every sample"));
        QCOMPARE(chart(2)->note(), QStringLiteral("1 of each %1 samples").arg(stride));
    }

    // The export and picture dialogs each open where they were last used,
    // also in the next run; every file dialog opens wide enough for its columns.
    void chartFileDialogsRememberTheirFolderAndShowTheirColumns() {
        open();
        showSupply();
        measureAWhile();
        TempDir exports, pictures;
        const auto folder = [](const TempDir& d) { return QString::fromStdString(d.path().string()); };
        chooseFile(folder(exports) + "/range.csv");
        action("ActionExportRange1")->trigger();
        chooseFile(folder(pictures) + "/chart.png");
        action("ActionSavePicture2")->trigger();
        QVERIFY(QFile::exists(folder(exports) + "/range.csv") && QFile::exists(folder(pictures) + "/chart.png"));

        // Where a dialog opens and how much of its detail view is cut off; cancelled.
        const auto look = [](const std::function<void()>& opens) {
            // Qt's dialogs take the header widths the last one closed with:
            // forgotten, so that each dialog is seen with its own.
            QSettings(QSettings::UserScope, QStringLiteral("QtProject")).remove(QStringLiteral("FileDialog"));
            QString where;
            std::optional<int> cut;  // none: no detail view to be seen
            onNextDialog<QFileDialog>([&](QFileDialog* d) {
                where = d->directory().absolutePath();
                auto* view = d->findChild<QTreeView*>(QStringLiteral("treeView"));
                if (d->viewMode() == QFileDialog::Detail && view && view->isVisible()) {
                    // The folder is read in the background.
                    const QAbstractItemModel* model = view->model();
                    const QModelIndex root = view->rootIndex();
                    if (!QTest::qWaitFor([&] { return model->rowCount(root) > 0; }, 3000)) return d->reject();
                    QHeaderView* header = view->header();
                    const auto measure = [&] {
                        int worst = header->length() - view->viewport()->width();
                        for (int i = 1; i < header->count(); ++i)  // the name takes what is left
                            for (int r = 0; r < model->rowCount(root) && !header->isSectionHidden(i); ++r)
                                worst = std::max(worst, view->sizeHintForIndex(model->index(r, i, root)).width() -
                                                            header->sectionSize(i));
                        return worst;
                    };
                    // Sizes and dates arrive after the names, and the columns
                    // follow them on a later pass of the event loop.
                    cut = QTest::qWaitFor([&] { return measure() <= 0; }, 3000) ? 0 : measure();
                }
                d->reject();
            });
            opens();
            return std::pair{where, cut};
        };
        for (bool restarted : {false, true}) {
            if (restarted) {
                QVERIFY(window->close());
                window.reset();
                open();
            }
            const auto [exportAt, exportCut] = look([&] { action("ActionExportRange2")->trigger(); });
            QCOMPARE(exportAt, folder(exports));
            QVERIFY2(exportCut && *exportCut <= 0, qPrintable(QString::number(exportCut.value_or(-1))));
            const auto [pictureAt, pictureCut] = look([&] { action("ActionSavePicture1")->trigger(); });
            QCOMPARE(pictureAt, folder(pictures));
            QVERIFY2(pictureCut && *pictureCut <= 0, qPrintable(QString::number(pictureCut.value_or(-1))));
        }
        for (const char* button : {"BitBtnOpen", "BitBtnSave"}) {
            const auto [at, cut] = look([&] { child<QToolButton>(button)->click(); });
            QVERIFY2(cut && *cut <= 0, button);
        }
        auto* record = child<QCheckBox>("CheckBoxRecord");
        const auto [at, cut] =
            look([&] { QTest::mouseClick(record, Qt::LeftButton, {}, QPoint(6, record->height() / 2)); });
        QVERIFY2(cut && *cut <= 0, "record");
        // A folder of recordings, one of them large: its size and type whole.
        std::ofstream(exports.path() / "big.h5").close();
        std::filesystem::resize_file(exports.path() / "big.h5", 18'137'000);
        chooseFile(folder(exports) + "/range.csv");
        child<QPushButton>("ButtonOpenRecording")->click();
        QVERIFY(window->visualizePage().recordingShown());
        const auto [openAt, openCut] = look([&] { child<QPushButton>("ButtonOpenRecording")->click(); });
        QCOMPARE(openAt, folder(exports));
        QVERIFY2(openCut && *openCut <= 0, qPrintable(QString::number(openCut.value_or(-1))));
    }

    // Captions in the dialog's own text colour beside a swatch of the
    // series' colour; a box that cannot be checked is greyed, swatch and text.
    void channelDialogShowsSwatchesAndGreysWhatCannotBeChecked() {
        open();
        QImage enabled, disabled;
        QColor text, windowText;
        onNextDialog<ChannelSelectDialog>([&](ChannelSelectDialog* d) {
            auto box = [d](int n) { return d->findChild<QCheckBox*>(QStringLiteral("CheckBox%1").arg(n)); };
            for (int n = 1; n <= 6; ++n) box(n)->setChecked(true);
            text = box(2)->palette().color(QPalette::WindowText);
            windowText = d->palette().color(QPalette::WindowText);
            enabled = box(2)->grab().toImage();   // VSTS, yellow
            disabled = box(8)->grab().toImage();  // VAPP, orange
            QVERIFY(!box(8)->isEnabled());
            d->findChild<QPushButton*>(QStringLiteral("CancelBtn"))->click();
        });
        clickLegend(1);
        QCOMPARE(text, windowText);
        const auto count = [](const QImage& image, const QColor& colour) {
            int n = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y) == colour;
            return n;
        };
        // The darkest pixel of the caption, right of box and swatch.
        const auto darkest = [](const QImage& image) {
            int g = 255;
            for (int y = 0; y < image.height(); ++y)
                for (int x = image.width() / 3; x < image.width(); ++x) g = std::min(g, qGray(image.pixel(x, y)));
            return g;
        };
        QVERIFY(count(enabled, QColor(255, 255, 0)) > 50);
        QCOMPARE(count(disabled, QColor(255, 128, 64)), 0);
        QVERIFY2(darkest(enabled) < 80, qPrintable(QString::number(darkest(enabled))));
        QVERIFY2(darkest(disabled) > darkest(enabled) + 60, qPrintable(QString::number(darkest(disabled))));
    }

    void rangeExportAndPictureWriteWhatTheChartShows() {
        open();
        showSupply();
        measureAWhile();
        TempDir dir;
        PlotWidget* c = chart(1);
        const QString folder = QString::fromStdString(dir.path().string());
        const auto fileText = [](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const auto errorBox = [] {
            auto said = std::make_shared<QString>();
            whenShown<QMessageBox>([said](QMessageBox* b) {
                *said += b->text();
                b->accept();
                return b->windowTitle() == QLatin1String(kApplicationTitle);
            });
            return said;
        };

        // Between the cursors, in the order they were set; then everything.
        const AxisRange x = c->xRange();
        c->setCursorLine(PlotWidget::Line::A, x.min + (x.max - x.min) * 0.6);
        c->setCursorLine(PlotWidget::Line::B, x.min + (x.max - x.min) * 0.2);
        for (const bool cursors : {true, false}) {
            if (!cursors) c->clearCursorLines();
            const QString file = folder + (cursors ? "/between" : "/all");
            chooseFile(file);
            action("ActionExportRange1")->trigger();
            std::string expected(kRecordHeader);
            for (const Sample& s : copySamples(window->core().sampleStore(), window->visualizePage().rangeToExport(1)))
                expected += recordLine(s);
            const QByteArray written = fileText(file + ".csv");
            QVERIFY(written.count('\n') > 100);
            QCOMPARE(written, QByteArray::fromStdString(expected));
        }
        QCOMPARE(QDir(folder).entryList(QDir::Files), (QStringList{"all.csv", "between.csv"}));

        // The picture: the chart as drawn, legend included, under its title with
        // units and the time; the readout below it while cursors are set. PNG,
        // or SVG by the chosen filter.
        const auto chartTopIn = [&](const QImage& image) {  // -1: not in the picture
            const QImage wanted = c->grab().toImage().convertToFormat(image.format());
            for (int top = 0; top + wanted.height() <= image.height(); ++top)
                if (image.copy(0, top, wanted.width(), wanted.height()) == wanted) return top;
            return -1;
        };
        chooseFile(folder + "/plain.png");
        action("ActionSavePicture1")->trigger();
        const QImage plain(folder + "/plain.png");
        QCOMPARE(plain.width(), c->width());
        const int top = chartTopIn(plain);
        QVERIFY2(top > c->fontMetrics().height(), qPrintable(QString::number(top)));  // room for the title
        QCOMPARE(plain.height(), top + c->height());

        const QPoint mid = c->plotArea().center().toPoint();
        QTest::mouseClick(c, Qt::LeftButton, Qt::ControlModifier, mid - QPoint(50, 0));
        QTest::mouseClick(c, Qt::LeftButton, Qt::ShiftModifier, mid + QPoint(50, 0));
        chooseFile(folder + "/cursors.png");
        action("ActionSavePicture1")->trigger();
        const QImage withCursors(folder + "/cursors.png");
        QCOMPARE(chartTopIn(withCursors), top);
        QVERIFY(withCursors.height() > top + c->height() + 3 * readout(1)->fontMetrics().height());
        chooseFile(folder + "/cursors", QStringLiteral("SVG"));
        action("ActionSavePicture1")->trigger();
        const QByteArray svg = fileText(folder + "/cursors.svg");
        for (const QString& part : {QStringLiteral("<svg"), QStringLiteral("Graph 1 - Voltage [V] / Timestamp [s]"),
                                    QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd ")),
                                    QStringLiteral("VSUP"), QStringLiteral("at A [V]")})
            QVERIFY2(svg.contains(part.toUtf8()), qPrintable(part));

        // A folder that is not there: a box naming the file and the reason; nothing written.
        for (const char* name : {"ActionExportRange1", "ActionSavePicture1"}) {
            const QString file = folder + "/missing/out.csv";
            const auto said = errorBox();
            chooseFile(file);
            action(name)->trigger();
            QVERIFY2(said->contains(file) && said->contains(QLatin1String("No such file or directory")),
                     qPrintable(*said));
        }
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 5);
    }

    void recordBoxWritesTheFileAndRefusesAnUnwritableFolderAtOnce() {
        open();
        TempDir dir;
        auto* record = child<QCheckBox>("CheckBoxRecord");
        QVERIFY(record->isEnabled());
        // Chooses `file` in the save dialog (empty: Cancel).
        auto tick = [&](const QString& file) {
            onNextDialog<QFileDialog>([file](QFileDialog* d) {
                if (file.isEmpty()) {
                    d->reject();
                    return;
                }
                d->selectFile(file);
                static_cast<QDialog*>(d)->accept();  // as the Save button does
            });
            QTest::mouseClick(record, Qt::LeftButton, {}, QPoint(6, record->height() / 2));
        };

        tick(QString());  // cancelled: no recording
        QVERIFY(!record->isChecked());
        QVERIFY(!window->core().recording());

        // /sys takes no new files, not even from root.
        auto said = std::make_shared<QString>();
        whenShown<QMessageBox>([said](QMessageBox* b) {
            *said += b->text() + QLatin1Char(10);
            b->accept();
            return b->windowTitle() == QLatin1String(kApplicationTitle);  // ours, not the file dialog's
        });
        tick(QStringLiteral("/sys/voltaris.csv"));
        QVERIFY2(said->contains(QStringLiteral("/sys/voltaris.csv")), qPrintable(*said));
        QVERIFY(!record->isChecked());
        QVERIFY(!window->core().recording());
        // The format comes from the name: another one is refused, nothing created.
        said->clear();
        whenShown<QMessageBox>([said](QMessageBox* b) {
            *said += b->text() + QLatin1Char(10);
            b->accept();
            return b->windowTitle() == QLatin1String(kApplicationTitle);
        });
        tick(QString::fromStdString((dir.path() / "run.txt").string()));
        QVERIFY2(said->contains(QStringLiteral("give a .csv (CSV) or .h5 / .hdf5 (HDF5) name")), qPrintable(*said));
        QVERIFY(!record->isChecked());
        QVERIFY(std::filesystem::is_empty(dir.path()));

        const QString file = QString::fromStdString((dir.path() / "run.csv").string());
        tick(file);
        QVERIFY(record->isChecked());
        QVERIFY(window->core().recording());
        startMeasurement();
        QTest::qWait(600);
        QTest::mouseClick(record, Qt::LeftButton, {}, QPoint(6, record->height() / 2));
        QVERIFY(!window->core().recording());

        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        QVERIFY(lines.size() > 100);
        QCOMPARE(lines[0], QByteArray("Timestamp [ms], VHRV [V], VLTS [V], VSTS [V], VAUX0 [V], VAUX1 [V], VAUX2 "
                                      "[V], VSUP [V], VAPP [V], HRV_LOW [V], BAT_LOW [V],\r"));
        QVERIFY(lines.last().isEmpty());  // the last line ends with CR LF too
        QStringList texts;
        for (const LogLine& l : logLines(child<QTextEdit>("RichEditLogfile")))
            if (l.text.startsWith(QStringLiteral("Saving measurement data"))) {
                texts << l.text;
                QCOMPARE(l.textColour, QColor(255, 0, 255));
            }
        QCOMPARE(texts, (QStringList{"Saving measurement data to file " + file + " started",
                                     "Saving measurement data to file " + file + " stopped"}));
    }

    void rootDoubleClickShowsTheBoardsFeatures() {
        open();
        child<QTabWidget>("PageControl1")->setCurrentWidget(child<QWidget>("TabSheetConfigure"));
        auto* tree = child<QTreeWidget>("TreeView1");
        QTreeWidgetItem* root = tree->topLevelItem(0);
        QVERIFY(root);
        QMap<QString, QString> shown;
        onNextDialog<FeaturesDialog>([&](FeaturesDialog* d) {
            for (const char* n :
                 {"Labelhwtype", "Labelhwversion", "Labelfwversion", "Labelcapability", "Labelreserved"})
                shown[QString::fromLatin1(n)] = d->findChild<QLabel*>(QString::fromLatin1(n))->text();
            shown[QStringLiteral("title")] = d->windowTitle();
            d->accept();
        });
        const QPoint at = tree->visualItemRect(root).center();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(shown.value(QStringLiteral("title")), QStringLiteral("QV6200 Features"));
        QCOMPARE(shown.value(QStringLiteral("Labelhwtype")), QStringLiteral("0x55"));
        QVERIFY(shown.value(QStringLiteral("Labelreserved")).startsWith(QStringLiteral("0x")));
        QVERIFY(root->isExpanded());
    }

    void thresholdButtonComputesTheLevelsFromTheTree() {
        open();
        auto& levels = window->core().registers().thresholdLevels;
        QCOMPARE(levels[11], 0.0);                                                // nothing read yet
        RegisterNode* reg = findRegister(window->core().registers().tree, 0x40);  // reg_v_bat_max_hi
        QVERIFY(reg);
        setRegisterValue(window->core().registers().tree, 0x40, 0x28);
        child<QPushButton>("Button1")->click();
        QCOMPARE(levels[11], (0x28 + 1) * 0.073);
        QCOMPARE(levels[18], 1.3);
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const HabitsSandbox habits;
    applyLook(app);
    VisualizePageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "VisualizePageTest.moc"
