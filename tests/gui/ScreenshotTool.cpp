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
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <clocale>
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
#include "recording/Reader.h"
#include "sim/SimBridge.h"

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
    const QString recordingFile = qEnvironmentVariable("VOLTARIS_SHOT_RECORDING");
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
