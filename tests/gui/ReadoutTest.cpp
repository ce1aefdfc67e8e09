// The cursor readout's figures on an opened recording: the lines
// `voltaris-cli measures` prints for the same span, the capacitances from
// settings.ini [Storage] and the chart's dialog, the ▲/▼ marks where the
// storage voltage crosses the threshold lines, and "Time from A to B" with
// the cursors on two of them.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "GuiSupport.h"
#include "NullBridge.h"
#include "Process.h"
#include "TempDir.h"
#include "analysis/Format.h"
#include "base/Format.h"
#include "gui/CapacitanceDialog.h"
#include "gui/Habits.h"
#include "gui/Look.h"
#include "gui/MainWindow.h"
#include "gui/PlotWidget.h"
#include "gui/VisualizePage.h"
#include "recording/Hdf5Writer.h"
#include "recording/Reader.h"

using namespace voltaris;
using namespace voltaris::test;

namespace {

constexpr double kPeriodMs = 0.08;

// VSTS charges from 1.0 V to about 3.0 V over the first half of `rows`
// samples and falls back over the second; BAT_LOW is set below 1.5 V.
std::filesystem::path chargingRecording(const std::filesystem::path& file, std::size_t rows) {
    recording::Hdf5Writer w;
    recording::WriterOptions o;
    o.info.samplePeriodMs = kPeriodMs;
    if (w.start(file, o)) return {};
    std::vector<Sample> s(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t up = i < rows / 2 ? i : rows - 1 - i;
        s[i].timeMs = kPeriodMs * static_cast<double>(i);
        s[i].counts[VSTS] = static_cast<std::uint32_t>(6554 + 13107 * up / (rows / 2));
        s[i].counts[VSUP] = 21627;
        s[i].counts[BAT_LOW] = s[i].counts[VSTS] * kCountsToVolts < 1.5 ? kFlagSetCounts : 0;
    }
    for (std::size_t i = 0; i + 25 <= rows; i += 25) w.pushFrame(std::span<const Sample>(s).subspan(i, 25), kPeriodMs);
    if (w.stop()) return {};
    return file;
}

// The lines `voltaris-cli measures FILE ARGS...` prints.
QStringList measures(const std::filesystem::path& file, std::vector<std::string> args) {
    args.insert(args.begin(), {VOLTARIS_CLI_PATH, "measures", file.string()});
    Process cli(args);
    if (cli.wait() != 0) qWarning("voltaris-cli: %s", cli.err().c_str());
    return QString::fromStdString(cli.out()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

class ReadoutTest : public QObject {
    Q_OBJECT

    TempDir dir;
    std::unique_ptr<MainWindow> window;

    VisualizePage& page() { return window->visualizePage(); }
    PlotWidget* chart() { return page().chart(1); }
    // The readout's lines, those broken after a comma for the box joined again.
    QStringList readoutLines() {
        return page().readout(1)->text().replace(QLatin1String(",\n  "), QLatin1String(", ")).split(QLatin1Char('\n'));
    }

    // The window with settings.ini saying `settings`, showing `file` on chart 1 with VSTS and BAT_LOW.
    void open(const std::string& settings, const std::filesystem::path& file) {
        CoreOptions options;
        options.settingsPath = dir.write("settings.ini", settings);
        window = std::make_unique<MainWindow>(std::make_unique<NullBridge>(), options);
        window->show();
        SeriesActivity active{};
        active[VSTS] = active[BAT_LOW] = true;
        active[17] = active[18] = true;  // v_bat_min_lo, v_cs_hi
        page().setActivity(1, active);
        std::string error;
        page().showRecording(recording::Reader::open(file, error));
        QVERIFY(page().recordingShown());
        auto& levels = window->core().registers().thresholdLevels;
        levels[17] = 2.4;
        levels[18] = 1.3;
        page().refresh(1, window->core());
    }
    QPoint pixelOf(double ms) {
        return QPoint(qRound(chart()->toPixel({ms, 0}).x()), qRound(chart()->plotArea().center().y()));
    }
    void placeCursors(double aMs, double bMs, int offsetPixels = 0) {
        QTest::mouseClick(chart(), Qt::LeftButton, Qt::ControlModifier, pixelOf(aMs) + QPoint(offsetPixels, 0));
        QTest::mouseClick(chart(), Qt::LeftButton, Qt::ShiftModifier, pixelOf(bMs) + QPoint(offsetPixels, 0));
    }

private slots:
    void init() { forgetHabits(); }
    void cleanup() { window.reset(); }

    // The marks where VSTS crosses 1.3 V and 2.4 V, up and down; cursors
    // placed a pixel or two beside the rising ones sit on them, and the
    // readout says what `measures` says for their span, with the time from
    // one to the other as --charge VSTS=1.3:2.4 gives it.
    void cursorsOnTwoCrossingsShowTheFiguresOfMeasuresAndTheTimeBetween() {
        const auto file = chargingRecording(dir.path() / "charging.h5", 10000);
        QVERIFY(!file.empty());
        open("[Storage]\nVSTS=0.0047\n", file);
        const auto marks = chart()->crossingMarks();
        QCOMPARE(marks.size(), 4u);
        QVERIFY(marks[0].rising && marks[0].y == 2.4);
        QVERIFY(marks[2].rising && marks[2].y == 1.3);
        QVERIFY(!marks[1].rising && !marks[3].rising);

        placeCursors(marks[2].x, marks[0].x, 2);
        QCOMPARE(*chart()->cursorLine(PlotWidget::Line::A), marks[2].x);
        QCOMPARE(*chart()->cursorLine(PlotWidget::Line::B), marks[0].x);
        const QStringList lines = readoutLines();

        const std::string from = decimalText(recording::secondsOf(marks[2].x)),
                          to = decimalText(recording::secondsOf(marks[0].x));
        const QStringList cli = measures(file, {"--from", from, "--to", to, "--capacitance", "VSTS=0.0047"});
        QStringList expected;
        for (const QString& line : cli)
            if (line.startsWith(QLatin1String("VSTS")) || line.startsWith(QLatin1String("BAT_LOW"))) expected << line;
        QCOMPARE(expected.size(), 3);  // VSTS, its energy, BAT_LOW
        for (const QString& line : expected)
            QVERIFY2(lines.contains(line), qPrintable(line + "\nin\n" + lines.join('\n')));

        const QStringList charge = measures(file, {"--charge", "VSTS=1.3:2.4"});
        QVERIFY(!charge.isEmpty());
        const QString chargeLine = charge.last();  // "VSTS from 1.3000 V to 2.4000 V: 0.xxxxxx s (...)"
        const qsizetype colon = chargeLine.indexOf(QLatin1String(": ")),
                        paren = chargeLine.indexOf(QLatin1String(" ("));
        QVERIFY(colon > 0 && paren > colon);
        const QString timeLine = QStringLiteral("Time from A to B: ") + chargeLine.mid(colon + 2, paren - colon - 2);
        QCOMPARE(lines.last(), timeLine);

        // Zoomed in on A, B's crossing is out of view and has no mark: B still sits on it.
        chart()->setXRange(marks[2].x - 20, marks[2].x + 20);
        page().refresh(1, window->core());
        QCOMPARE(chart()->crossingMarks().size(), 1u);
        QCOMPARE(readoutLines().last(), timeLine);
        chart()->resetZoom();
        page().refresh(1, window->core());

        // Off the crossing: no time between them.
        QTest::mouseClick(chart(), Qt::LeftButton, Qt::ShiftModifier, pixelOf(marks[0].x) + QPoint(20, 0));
        QVERIFY(!page().readout(1)->text().contains(QLatin1String("Time from A to B")));
    }

    // settings.ini [Storage] gives VSTS its capacitance; the dialog sets
    // others or none, checks them as --capacitance does, and the next run
    // remembers what differs from the default.
    void capacitanceFromSettingsThenTheDialogRemembered() {
        const auto file = chargingRecording(dir.path() / "c.h5", 10000);
        open("[Storage]\nVSTS=0.0047\nBAT_LOW=1\n", file);
        QCOMPARE(page().capacitances()[VSTS], 0.0047);
        placeCursors(100, 300);
        QVERIFY(page().readout(1)->text().contains(QLatin1String("VSTS energy: first ")));

        int shown = 0;
        const auto fill = [&shown](const char* channel, const char* text) {
            return [&shown, channel, text] {
                auto* d = qobject_cast<CapacitanceDialog*>(QApplication::activeModalWidget());
                if (!d) return;
                ++shown;
                auto* vsts = d->findChild<QLineEdit*>(QStringLiteral("EditCapacitanceVSTS"));
                QCOMPARE(vsts->text(), QStringLiteral("0.0047"));
                d->findChild<QLineEdit*>(QStringLiteral("EditCapacitance") + QLatin1String(channel))->setText(text);
                d->findChild<QPushButton*>(QStringLiteral("OKBtn"))->click();
                // A value --capacitance refuses keeps the dialog open, saying why.
                if (d->isVisible()) {
                    QVERIFY(d->findChild<QLabel*>(QStringLiteral("LabelCapacitanceProblem"))
                                ->text()
                                .contains(QLatin1String("above 0 F")));
                    vsts->clear();
                    d->findChild<QLineEdit*>(QStringLiteral("EditCapacitance") + QLatin1String(channel))->clear();
                    d->findChild<QLineEdit*>(QStringLiteral("EditCapacitanceVLTS"))->setText(QStringLiteral("0.01"));
                    d->findChild<QPushButton*>(QStringLiteral("OKBtn"))->click();
                }
            };
        };
        QTimer::singleShot(0, fill("VAPP", "-1"));
        window->findChild<QAction*>(QStringLiteral("ActionCapacitance1"))->trigger();
        QCOMPARE(shown, 1);
        QCOMPARE(page().capacitances()[VSTS], 0.0);
        QCOMPARE(page().capacitances()[VLTS], 0.01);
        QVERIFY(!page().readout(1)->text().contains(QLatin1String("VSTS energy")));
        const RememberedCapacitances remembered = rememberedCapacitances();
        QCOMPARE(remembered[VSTS], std::optional<double>(0.0));
        QCOMPARE(remembered[VLTS], std::optional<double>(0.01));
        QVERIFY(!remembered[VAPP]);

        window.reset();
        open("[Storage]\nVSTS=0.0047\nVAPP=0.001\n", file);
        QCOMPARE(page().capacitances()[VSTS], 0.0);
        QCOMPARE(page().capacitances()[VLTS], 0.01);
        QCOMPARE(page().capacitances()[VAPP], 0.001);  // a new default, not overridden
    }

    // A span too long for a pass at each step of a drag: its figures come
    // once the cursors rest, the same as a short span's would be.
    void longSpanFiguresFollowWhenTheCursorsRest() {
        const std::size_t rows = VisualizePage::kFiguresAtOnce + 50000;
        const auto file = chargingRecording(dir.path() / "long.h5", rows);
        open("[Storage]\nVSTS=0.0047\n", file);
        const double endMs = kPeriodMs * static_cast<double>(rows);
        placeCursors(0.02 * endMs, 0.98 * endMs);
        QVERIFY(page().readout(1)->text().contains(QLatin1String("follow when the cursors rest")));
        QTRY_VERIFY(page().readout(1)->text().contains(QLatin1String("VSTS energy: first ")));
        const auto a = *chart()->cursorLine(PlotWidget::Line::A), b = *chart()->cursorLine(PlotWidget::Line::B);
        const QStringList cli = measures(file, {"--from", decimalText(recording::secondsOf(a)), "--to",
                                                decimalText(recording::secondsOf(b)), "--capacitance", "VSTS=0.0047"});
        for (const QString& line : cli)
            if (line.startsWith(QLatin1String("VSTS")) || line.startsWith(QLatin1String("BAT_LOW")))
                QVERIFY2(readoutLines().contains(line), qPrintable(line));
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const HabitsSandbox habits;
    applyLook(app);
    ReadoutTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ReadoutTest.moc"
