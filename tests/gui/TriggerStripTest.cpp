// The Visualize page's trigger strip against the simulated kit, whose supply
// the tests drop and raise: the strip arms the core with its condition (the
// level also from the dragged line on Graph 1), each trigger is counted,
// logged once and marked on both charts, Normal holds the charts on a
// trigger's window while the samples keep coming, and Single takes one
// trigger until it is armed again.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <memory>

#include "GuiSupport.h"
#include "app/AppCore.h"
#include "gui/Look.h"
#include "gui/MainWindow.h"
#include "gui/PlotWidget.h"
#include "gui/VisualizePage.h"
#include "sim/SimBridge.h"

using namespace voltaris;
using namespace voltaris::test;
using namespace std::chrono_literals;

class TriggerStripTest : public QObject {
    Q_OBJECT

    std::shared_ptr<sim::SimKit> kit;
    std::unique_ptr<MainWindow> window;

    template <class T>
    T* child(const char* name) {
        T* w = window->findChild<T*>(QString::fromLatin1(name));
        if (!w) qFatal("no control %s", name);
        return w;
    }
    PlotWidget* chart(int n) { return window->visualizePage().chart(n); }
    QString count() { return child<QLabel>("LabelTriggerCount")->text(); }
    QString state() { return child<QLabel>("LabelTriggerState")->text(); }

    void open() {
        kit = std::make_shared<sim::SimKit>();
        CoreOptions options;
        options.settingsPath = "/nonexistent/settings.ini";
        options.timings.settleAfterOpen = 20ms;
        window = std::make_unique<MainWindow>(std::make_unique<sim::SimBridge>(kit), options);
        window->show();
        child<QTabWidget>("PageControl1")->setCurrentWidget(child<QWidget>("TabSheetVisualize"));
        QVERIFY(QTest::qWaitFor([&] { return window->core().state().usbConnected; }, 5000));
    }
    // VSUP on both charts, so that there is data to draw and hold.
    void showSupply() {
        SeriesActivity active{};
        active[VSUP] = true;
        for (int graph : {1, 2}) window->visualizePage().setActivity(graph, active);
    }
    void setStrip(const char* edge, double level, const char* mode, int prePercent) {
        auto* c = child<QComboBox>("ComboBoxTriggerChannel");
        c->setCurrentIndex(c->findText(QStringLiteral("VSUP")));
        auto* e = child<QComboBox>("ComboBoxTriggerEdge");
        e->setCurrentIndex(e->findText(QString::fromLatin1(edge)));
        child<QDoubleSpinBox>("EditTriggerLevel")->setValue(level);
        auto* m = child<QComboBox>("ComboBoxTriggerMode");
        m->setCurrentIndex(m->findText(QString::fromLatin1(mode)));
        child<QSpinBox>("EditTriggerPre")->setValue(prePercent);
        child<QCheckBox>("CheckBoxTrigger")->click();
    }
    void startMeasurement() {
        auto* start = child<QToolButton>("SpeedButtonMeasureStart");
        QVERIFY(start->isVisible());
        start->click();
        QVERIFY(window->core().state().measuring);
    }
    // Measures until chart 1 spans `ms` of samples.
    void measureFor(double ms) {
        QVERIFY(QTest::qWaitFor(
            [&] { return chart(1)->seriesPoints(VSUP) > 0 && chart(1)->xRange().max - chart(1)->xRange().min >= ms; },
            5000));
    }
    QStringList triggerLines() {
        QStringList lines;
        for (const LogLine& l : logLines(child<QTextEdit>("RichEditLogfile")))
            if (l.text.startsWith(QLatin1String("trigger "))) lines << l.text;
        return lines;
    }
    QStringList markerTexts(int graph) {
        QStringList texts;
        for (const auto& l : chart(graph)->markerLabels()) texts << l.text;
        return texts;
    }
    // A brown-out of the kit's supply, 300 ms long.
    void dip(double volts = 1.5) {
        kit->setSupplyVolts(volts);
        QTest::qWait(300);
        kit->setSupplyVolts(3.3);
    }
    // Both charts come to hold a window (other than `before`) with the trigger at `pre` of its width.
    AxisRange heldAround(double triggerMs, double pre, std::optional<AxisRange> before = std::nullopt) {
        AxisRange x;
        [&] {
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return chart(1)->isZoomed() && chart(2)->isZoomed() && chart(1)->xRange() != before &&
                           chart(2)->xRange() != before;
                },
                8000));
            x = chart(1)->xRange();
            QCOMPARE(chart(2)->xRange(), x);
            QVERIFY2(std::abs((triggerMs - x.min) / (x.max - x.min) - pre) < 1e-5,
                     qPrintable(QStringLiteral("%1 in [%2, %3]").arg(triggerMs).arg(x.min).arg(x.max)));
        }();
        return x;
    }
    // The chart's time of a logged trigger: its seconds from the measurement's
    // first sample, which the chart draws at its board time.
    double chartMs(const QString& line) {
        double firstMs = 0;
        window->core().sampleStore().read([&](std::span<const Sample> samples, std::uint32_t) {
            if (!samples.empty()) firstMs = samples.front().timeMs;
        });
        return firstMs + 1000 * line.section(QLatin1Char(' '), 1, 1).toDouble();
    }

private slots:
    void init() {
        forgetHabits();
        open();
        showSupply();
    }
    void cleanup() { window.reset(); }

    // The strip's condition reaches the core, the dragged line's level too;
    // in Auto the charts go on, and each trigger is counted, logged once and
    // marked on both charts with the log's text.
    void stripArmsTheCoreAndEachTriggerIsCountedLoggedAndMarked() {
        struct Case {
            const char* edge;
            double startVolts, endVolts;
            const char* words;
        } cases[] = {{"falling", 3.3, 1.5, "fell below"}, {"rising", 1.5, 3.3, "rose above"}};
        for (const Case& c : cases) {
            if (!window) {
                open();
                showSupply();
            }
            kit->setSupplyVolts(c.startVolts);
            QCOMPARE(count(), QStringLiteral("Triggers: 0"));
            setStrip(c.edge, 2.0, "Auto", 50);
            QVERIFY(window->core().triggersActive());
            QCOMPARE(*chart(1)->levelLine(), 2.0);
            QVERIFY(!chart(2)->levelLine());
            startMeasurement();
            measureFor(400);

            // The line dragged to about 2.4 V: the number follows, the core is armed there.
            const QPointF from = chart(1)->toPixel({chart(1)->xRange().min, 2.0}) + QPointF(60, 0);
            const QPointF to = chart(1)->toPixel({0, 2.4});
            QTest::mousePress(chart(1), Qt::LeftButton, {}, from.toPoint());
            QTest::mouseMove(chart(1), QPoint(from.toPoint().x(), qRound(to.y())));
            QTest::mouseRelease(chart(1), Qt::LeftButton, {}, QPoint(from.toPoint().x(), qRound(to.y())));
            const double level = child<QDoubleSpinBox>("EditTriggerLevel")->value();
            QVERIFY2(std::abs(level - 2.4) < 0.05, qPrintable(QString::number(level)));
            QCOMPARE(*chart(1)->levelLine(), level);
            QTest::qWait(200);  // armed anew, the first sample sets the detector's side

            kit->setSupplyVolts(c.endVolts);
            QVERIFY(QTest::qWaitFor([&] { return count() == QStringLiteral("Triggers: 1"); }, 5000));
            QTest::qWait(400);  // nothing more comes
            QCOMPARE(count(), QStringLiteral("Triggers: 1"));
            const QStringList lines = triggerLines();
            QCOMPARE(lines.size(), 1);
            QVERIFY2(
                lines[0].endsWith(QStringLiteral(" s VSUP %1 %2 V").arg(QLatin1String(c.words)).arg(level, 0, 'f', 4)),
                qPrintable(lines[0]));
            // The marker says what happened; its place on the board's time axis says when.
            const QStringList marked{QStringLiteral("VSUP %1 %2 V").arg(QLatin1String(c.words)).arg(level, 0, 'f', 4)};
            QVERIFY(QTest::qWaitFor([&] { return markerTexts(1) == marked && markerTexts(2) == marked; }, 2000));
            QVERIFY(!chart(1)->isZoomed());  // Auto never holds
            QCOMPARE(state(), QStringLiteral("Armed"));

            child<QCheckBox>("CheckBoxTrigger")->click();
            QVERIFY(!window->core().triggersActive());
            QVERIFY(!chart(1)->levelLine());
            window.reset();
        }
    }

    // Normal: the charts show [t - pre·W, t + (1 - pre)·W] once its samples
    // came, hold it while measuring goes on, and move to the next trigger's.
    void normalHoldsTheTriggersWindowWhileSamplesKeepComing() {
        setStrip("falling", 2.0, "Normal", 25);
        startMeasurement();
        measureFor(1500);
        dip();
        QVERIFY(QTest::qWaitFor([&] { return triggerLines().size() == 1; }, 5000));
        QVERIFY(!chart(1)->isZoomed());  // until the window's last sample
        const AxisRange first = heldAround(chartMs(triggerLines()[0]), 0.25);
        QVERIFY(first.max - first.min >= 1500);  // the view's width at the trigger
        QCOMPARE(state(), QStringLiteral("Waiting for a trigger"));

        const std::uint32_t before = window->core().sampleStore().count();
        QTest::qWait(1000);
        QVERIFY(window->core().sampleStore().count() > before + 2000);
        QCOMPARE(chart(1)->xRange(), first);
        QCOMPARE(chart(2)->xRange(), first);

        dip();
        QVERIFY(QTest::qWaitFor([&] { return triggerLines().size() == 2; }, 5000));
        const AxisRange second = heldAround(chartMs(triggerLines()[1]), 0.25, first);
        QVERIFY(second.min > first.min);
        QCOMPARE(second.max - second.min, first.max - first.min);  // the held view's width
        QVERIFY(markerTexts(2).contains(QStringLiteral("VSUP fell below 2.0000 V")));
    }

    // Single: one trigger, its window held, the core disarmed (a second dip
    // is not a trigger) until Arm; then the next trigger's window.
    void singleTakesOneTriggerUntilArmedAgain() {
        setStrip("falling", 2.0, "Single", 50);
        QVERIFY(!child<QPushButton>("ButtonTriggerArm")->isEnabled());
        startMeasurement();
        measureFor(1000);
        dip();
        QVERIFY(QTest::qWaitFor([&] { return count() == QStringLiteral("Triggers: 1"); }, 5000));
        const AxisRange first = heldAround(chartMs(triggerLines()[0]), 0.5);
        QCOMPARE(state(), QStringLiteral("Single: held, Arm for the next"));
        QVERIFY(child<QPushButton>("ButtonTriggerArm")->isEnabled());

        dip();
        QTest::qWait(800);
        QCOMPARE(count(), QStringLiteral("Triggers: 1"));
        QCOMPARE(triggerLines().size(), 1);
        QCOMPARE(window->core().triggerCount(), 1u);
        QCOMPARE(chart(1)->xRange(), first);

        child<QPushButton>("ButtonTriggerArm")->click();
        QVERIFY(!child<QPushButton>("ButtonTriggerArm")->isEnabled());
        QCOMPARE(state(), QStringLiteral("Waiting for a trigger"));
        QCOMPARE(chart(1)->xRange(), first);  // until the next trigger's window
        dip();
        QVERIFY(QTest::qWaitFor([&] { return count() == QStringLiteral("Triggers: 2"); }, 5000));
        QCOMPARE(triggerLines().size(), 2);
        const AxisRange second = heldAround(chartMs(triggerLines()[1]), 0.5, first);
        QVERIFY(second.min > first.max);
        QVERIFY(child<QPushButton>("ButtonTriggerArm")->isEnabled());

        // Auto lets go: the charts follow the data again.
        auto* m = child<QComboBox>("ComboBoxTriggerMode");
        m->setCurrentIndex(m->findText(QStringLiteral("Auto")));
        QVERIFY(!chart(1)->isZoomed());
        QVERIFY(!chart(2)->isZoomed());
    }

    // The next start shows the strip as it was left, but switched off: a
    // start never arms a trigger by itself.
    void theStripsSettingsComeBackSwitchedOff() {
        setStrip("rising", 2.75, "Single", 30);
        window.reset();
        open();
        QCOMPARE(child<QComboBox>("ComboBoxTriggerChannel")->currentText(), QStringLiteral("VSUP"));
        QCOMPARE(child<QComboBox>("ComboBoxTriggerEdge")->currentText(), QStringLiteral("rising"));
        QCOMPARE(child<QDoubleSpinBox>("EditTriggerLevel")->value(), 2.75);
        QCOMPARE(child<QComboBox>("ComboBoxTriggerMode")->currentText(), QStringLiteral("Single"));
        QCOMPARE(child<QSpinBox>("EditTriggerPre")->value(), 30);
        QVERIFY(!child<QCheckBox>("CheckBoxTrigger")->isChecked());
        QVERIFY(!window->core().triggersActive());
        QCOMPARE(state(), QStringLiteral("Off"));
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const HabitsSandbox habits;
    applyLook(app);
    TriggerStripTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "TriggerStripTest.moc"
