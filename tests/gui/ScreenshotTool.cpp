// voltaris-shot: builds the main window as the program does, lets it run for
// a moment (long enough for the simulated kit to connect), brings up one page
// and saves a picture of the window. With ACTION "measure" it presses the
// measurement toggle once the kit is connected, as a user would, and takes the
// picture a while later. Used by scripts/screenshot.sh. The user's remembered
// habits (page, channels, position) stay out of the pictures and untouched.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "GuiSupport.h"
#include "app/PortChoice.h"
#include "gui/Look.h"
#include "gui/MainWindow.h"
#include "gui/PlotWidget.h"
#include "gui/VisualizePage.h"
#include "recording/Hdf5Writer.h"
#include "recording/Reader.h"
#include "sim/SimBridge.h"

namespace {

// A 4.7 mF storage charged at a constant 2 mW from 0.8 V, with a fifth of a
// millivolt of noise, at 3.125 ksps for 12 s: V = sqrt(V0² + 2·P·t / C). BAT_LOW is
// set below 2.4 V.
bool writeChargingCurve(const std::string& file) {
    using namespace voltaris;
    recording::Hdf5Writer w;
    recording::WriterOptions o;
    o.info.samplePeriodMs = 0.32;
    o.info.kitType = "QVKIT6200";
    if (w.start(file, o)) return false;
    std::uint64_t noise = 0x9E3779B97F4A7C15ull;
    const auto jitter = [&noise] {
        noise ^= noise << 13;
        noise ^= noise >> 7;
        noise ^= noise << 17;
        return static_cast<double>(noise % 2001) / 1000.0 - 1.0;  // -1 .. 1
    };
    const auto counts = [](double volts) { return static_cast<std::uint32_t>(std::lround(volts / kCountsToVolts)); };
    std::array<Sample, 25> frame{};
    for (std::size_t i = 0; i < 37500; i += 25) {
        for (std::size_t j = 0; j < 25; ++j) {
            const double t = 0.32e-3 * static_cast<double>(i + j);
            const double vsts = std::sqrt(0.8 * 0.8 + 2 * 0.002 * t / 0.0047) + 0.0002 * jitter();
            Sample& s = frame[j];
            s.timeMs = 0.32 * static_cast<double>(i + j);
            s.counts = {};
            s.counts[VHRV] = counts(2.0 + 0.01 * jitter());
            s.counts[VSTS] = counts(vsts);
            s.counts[VSUP] = counts(3.3 + 0.001 * jitter());
            s.counts[BAT_LOW] = vsts < 2.4 ? kFlagSetCounts : 0;
        }
        w.pushFrame(frame, 0.32);
    }
    return !w.stop();
}

// A click on the plot at x value `ms`, with Ctrl (cursor A) or Shift (B), as a user places them.
void clickAt(voltaris::PlotWidget* chart, double ms, Qt::KeyboardModifier key) {
    const QPointF at(chart->toPixel({ms, 0}).x(), chart->plotArea().center().y());
    const QPointF global = chart->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, key);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, key);
    QApplication::sendEvent(chart, &press);
    QApplication::sendEvent(chart, &release);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const voltaris::test::HabitsSandbox habits;
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QString::fromLatin1(voltaris::kApplicationTitle));
    const QStringList args = QApplication::arguments();
    if (args.size() < 2) {
        std::fputs("usage: voltaris-shot OUTPUT.png [PAGE] [PORT] [DELAY_MS] [measure]\n", stderr);
        return 2;
    }
    const QString output = args[1];
    const QString page = args.size() > 2 ? args[2] : QString();
    const std::string port = args.size() > 3 ? args[3].toStdString() : std::string("sim");
    const int delayMs = args.size() > 4 ? args[4].toInt() : 2500;
    const QString action = args.size() > 5 ? args[5] : QString();
    if (!action.isEmpty() && action != QLatin1String("measure")) {
        std::fprintf(stderr, "voltaris-shot: unknown action '%s' (known: measure)\n", qPrintable(action));
        return 2;
    }

    const auto choice = voltaris::parsePortChoice(port);
    if (!choice) {
        std::fprintf(stderr, "voltaris-shot: unknown port '%s'; accepted forms: %s\n", port.c_str(),
                     voltaris::kPortForms);
        return 2;
    }
    voltaris::applyLook(app);
    auto bridge = voltaris::makeUsbBridge(*choice);
    // The simulated kit, for its supply (VOLTARIS_SHOT_SUPPLY).
    auto* sim = dynamic_cast<voltaris::sim::SimBridge*>(bridge.get());
    voltaris::MainWindow window(std::move(bridge), voltaris::CoreOptions{});
    std::jthread supplyThread;  // joined before the window (and its kit) goes
    auto* pages = window.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
    if (!page.isEmpty()) {
        bool found = false;
        for (int i = 0; i < pages->count(); ++i)
            if (pages->tabText(i).compare(page, Qt::CaseInsensitive) == 0) {
                pages->setCurrentIndex(i);  // also the hidden Test page
                found = true;
            }
        if (!found) {
            std::fprintf(stderr, "voltaris-shot: no page '%s'\n", qPrintable(page));
            return 2;
        }
    }
    // VOLTARIS_SHOT_CHANNELS: series numbers shown on both charts, e.g. "0,1,2,3,4,7,11,13,18".
    const QString channels = qEnvironmentVariable("VOLTARIS_SHOT_CHANNELS");
    if (!channels.isEmpty()) {
        voltaris::SeriesActivity active{};
        for (const QString& n : channels.split(QLatin1Char(','))) {
            bool ok = false;
            const int i = n.trimmed().toInt(&ok);
            if (ok && i >= 0 && i < static_cast<int>(voltaris::kChartSeries))
                active[static_cast<std::size_t>(i)] = true;
        }
        voltaris::applyPlaceholderRule(active);
        for (int graph : {1, 2}) window.visualizePage().setActivity(graph, active);
    }
    // VOLTARIS_SHOT_RECORDING: a recording shown on both charts, as "Open
    // recording..." does; VOLTARIS_SHOT_ZOOM "FROM_MS,TO_MS" zooms chart 1 into
    // it, VOLTARIS_SHOT_ENVELOPE=1 turns Envelope on for both charts.
    QString recordingFile = qEnvironmentVariable("VOLTARIS_SHOT_RECORDING");
    // VOLTARIS_SHOT_CHARGING: that recording first written with a charging curve.
    if (const QString charging = qEnvironmentVariable("VOLTARIS_SHOT_CHARGING"); !charging.isEmpty()) {
        if (!writeChargingCurve(charging.toStdString())) {
            std::fprintf(stderr, "voltaris-shot: cannot write %s\n", qPrintable(charging));
            return 1;
        }
        recordingFile = charging;
    }
    if (!recordingFile.isEmpty()) {
        std::string error;
        auto reader = voltaris::recording::Reader::open(recordingFile.toStdString(), error);
        if (!reader) {
            std::fprintf(stderr, "voltaris-shot: %s\n", error.c_str());
            return 1;
        }
        window.visualizePage().showRecording(std::move(reader));
        if (qEnvironmentVariableIntValue("VOLTARIS_SHOT_ENVELOPE") == 1)
            for (int graph : {1, 2})
                window.findChild<QAction*>(QStringLiteral("ActionEnvelope%1").arg(graph))->setChecked(true);
        const QStringList zoom = qEnvironmentVariable("VOLTARIS_SHOT_ZOOM").split(QLatin1Char(','));
        if (zoom.size() == 2) window.visualizePage().chart(1)->setXRange(zoom[0].toDouble(), zoom[1].toDouble());
    }
    // VOLTARIS_SHOT_OPEN: a recording opened through "Open recording..." as a
    // user does, once the kit is there; its file dialog (opened in the working
    // folder) is pictured into VOLTARIS_SHOT_DIALOG when that is set.
    const QString openFile = qEnvironmentVariable("VOLTARIS_SHOT_OPEN");
    if (!openFile.isEmpty()) {
        QTimer::singleShot(std::clamp(delayMs / 3, 200, 2000), &window, [&window, openFile] {
            auto* poll = new QTimer(&window);
            QObject::connect(poll, &QTimer::timeout, poll, [poll, openFile, waited = 0]() mutable {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!dialog || (waited += 100) < 1000) return;  // sizes and dates arrive after the names
                poll->stop();
                if (const QString shot = qEnvironmentVariable("VOLTARIS_SHOT_DIALOG"); !shot.isEmpty())
                    dialog->grab().save(shot);
                // Typed into the name box, as a user would (selectFile() did not take once the folder was read).
                if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setText(openFile);
                static_cast<QDialog*>(dialog)->accept();  // as the Open button does
                poll->deleteLater();
            });
            poll->start(100);
            window.findChild<QPushButton*>(QStringLiteral("ButtonOpenRecording"))->click();
            if (!window.visualizePage().recordingShown())
                std::fprintf(stderr, "voltaris-shot: %s was not opened\n", qPrintable(openFile));
        });
    }
    // VOLTARIS_SHOT_CURSORS "A_MS,B_MS": cursors placed on chart 1 by Ctrl+
    // and Shift+click, three quarters of the way to the picture (after the first refills drew
    // the crossing marks they may sit on); VOLTARIS_SHOT_READ=1 reads the
    // chip's registers first, for the threshold lines.
    const QStringList cursorsAt = qEnvironmentVariable("VOLTARIS_SHOT_CURSORS").split(QLatin1Char(','));
    if (qEnvironmentVariableIntValue("VOLTARIS_SHOT_READ") == 1)
        QTimer::singleShot(delayMs / 2, &window, [&window] {
            // The EEPROM answers in configure mode only, as a user switches to it.
            if (window.core().state().applicationMode) window.core().measurement().toggleMode();
            window.BitBtnEEPromReadAllClick();
        });
    if (cursorsAt.size() == 2)
        QTimer::singleShot(delayMs * 3 / 4, &window, [&window, cursorsAt] {
            voltaris::PlotWidget* chart = window.visualizePage().chart(1);
            clickAt(chart, cursorsAt[0].toDouble(), Qt::ControlModifier);
            clickAt(chart, cursorsAt[1].toDouble(), Qt::ShiftModifier);
        });
    // Keep the pointer off the page: under Xvfb it starts over the chip and
    // would draw its hover outline into the picture.
    QCursor::setPos(0, 0);
    window.show();
    if (action == QLatin1String("measure")) {
        // The button appears when the kit has connected; the picture comes
        // after at least a second of measuring, so the readouts have values.
        auto* start = window.findChild<QToolButton*>(QStringLiteral("SpeedButtonMeasureStart"));
        auto* rate = window.findChild<QComboBox*>(QStringLiteral("ComboBoxSampeRate"));
        QTimer::singleShot(std::clamp(delayMs - 1200, 200, 2500), &window, [start, rate] {
            // VOLTARIS_SHOT_RATE picks the sample-rate item (0 is 12.5 ksps) before the start.
            bool ok = false;
            const int item = qEnvironmentVariableIntValue("VOLTARIS_SHOT_RATE", &ok);
            if (ok) rate->setCurrentIndex(item);
            if (start->isVisible() && !start->isChecked())
                start->click();
            else
                std::fputs("voltaris-shot: kit not connected, no measurement\n", stderr);
        });
        // VOLTARIS_SHOT_TRIGGER "CHANNEL,falling|rising,LEVEL,MODE,PRE_PERCENT" sets the
        // trigger strip and switches it on as the measurement starts.
        if (const QStringList t = qEnvironmentVariable("VOLTARIS_SHOT_TRIGGER").split(QLatin1Char(',')); t.size() == 5)
            QTimer::singleShot(std::clamp(delayMs - 1200, 200, 2500), &window, [&window, t] {
                const auto combo = [&](const char* name, const QString& text) {
                    auto* c = window.findChild<QComboBox*>(QString::fromLatin1(name));
                    c->setCurrentIndex(c->findText(text, Qt::MatchFixedString));
                };
                combo("ComboBoxTriggerChannel", t[0]);
                combo("ComboBoxTriggerEdge", t[1]);
                window.findChild<QDoubleSpinBox*>(QStringLiteral("EditTriggerLevel"))->setValue(t[2].toDouble());
                combo("ComboBoxTriggerMode", t[3]);
                window.findChild<QSpinBox*>(QStringLiteral("EditTriggerPre"))->setValue(t[4].toInt());
                window.findChild<QCheckBox*>(QStringLiteral("CheckBoxTrigger"))->click();
            });
        // VOLTARIS_SHOT_SUPPLY "MS:VOLTS,...": the simulated kit's VSUP set to VOLTS
        // MS milliseconds after the measurement starts (a brown-out, say), from a
        // thread of its own so that the steps keep their times while the window draws.
        std::vector<std::pair<int, double>> steps;
        for (const QString& step :
             qEnvironmentVariable("VOLTARIS_SHOT_SUPPLY").split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (const QStringList p = step.split(QLatin1Char(':')); p.size() == 2)
                steps.emplace_back(p[0].toInt(), p[1].toDouble());
        if (!steps.empty() && !sim) std::fputs("voltaris-shot: VOLTARIS_SHOT_SUPPLY needs the simulated kit\n", stderr);
        if (!steps.empty() && sim)
            QTimer::singleShot(std::clamp(delayMs - 1200, 200, 2500), &window, [&supplyThread, sim, steps] {
                supplyThread = std::jthread([sim, steps](std::stop_token stop) {
                    const auto begun = std::chrono::steady_clock::now();
                    for (const auto& [ms, volts] : steps) {
                        std::this_thread::sleep_until(begun + std::chrono::milliseconds(ms));
                        if (stop.stop_requested()) return;
                        sim->kit().setSupplyVolts(volts);
                    }
                });
            });
    }
    int result = 0;
    QTimer::singleShot(delayMs, &window, [&] {
        if (!window.grab().save(output)) {
            std::fprintf(stderr, "voltaris-shot: cannot write %s\n", qPrintable(output));
            result = 1;
        }
        window.close();
    });
    QApplication::exec();
    return result;
}
