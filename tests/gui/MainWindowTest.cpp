// The main window shell against a kit that never appears: start-up state,
// the activity log, the connection-driven controls, the Test page's failure
// path and the Measure page (switch pictures, message boxes, readouts); the
// Test page's link counters against the simulated kit; what the window
// remembers between runs, its keyboard shortcuts and the About box.
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <fstream>
#include <memory>
#include <thread>

#include "FakeBridge.h"
#include "GuiSupport.h"
#include "NullBridge.h"
#include "TempDir.h"
#include "Version.h"
#include "gui/CommandLine.h"
#include "gui/Habits.h"
#include "gui/KitChooser.h"
#include "gui/LedIndicator.h"
#include "gui/Look.h"
#include "gui/MainWindow.h"
#include "gui/MeasurePage.h"
#include "measure/ChartData.h"
#include "recording/CsvWriter.h"
#include "recording/Hdf5Writer.h"
#include "recording/Reader.h"
#include "sim/SimBridge.h"

using namespace voltaris;
using voltaris::recording::CsvWriter;
using voltaris::recording::Hdf5Writer;
using voltaris::recording::inProgressPath;
using voltaris::recording::kRecordHeader;
using namespace voltaris::test;

namespace {

// Nothing is ever attached: the connection manager keeps probing, every write fails.
class AbsentBridge : public voltaris::test::NullBridge {
public:
    // Handing the base an invalid handle leaves every window that open() builds with no kit, which
    // is the "USB disconnected" state startUpState checks.
    AbsentBridge() : NullBridge(FT_INVALID_HANDLE) {}
};

// Anchored at both ends, so the stamp fragment must be exactly a time with milliseconds and the "
// : " separator, e.g. "14:03:27.045 : "; a stamp without the trailing space fails.
const QRegularExpression kStamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d : $"));
// The colours the log gives its own notices (fuchsia) and every stamp (grey), compared against
// fragment foregrounds and the status label's palette.
const QColor kFuchsia(255, 0, 255), kGrey(128, 128, 128);

// Picks `file` in the next file dialog, as its own button would.
void chooseInNextFileDialog(const QString& file) {
    // Queued with a zero delay because the call that opens the dialog blocks until it closes; the
    // lambda runs inside the dialog's own event loop, so this must be called before the action
    // that opens it. If no file dialog is modal when it fires, it does nothing.
    QTimer::singleShot(0, [file] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        d->selectFile(file);
        // Accepting after selectFile makes the dialog report the selected file, as a user's pick
        // would.
        static_cast<QDialog*>(d)->accept();
    });
}

// Paths go through their narrow string, so they compare equal with the QString paths the window
// and dialogs report.
QString str(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

}  // namespace

// Each private slot is a test; init builds a fresh window on an AbsentBridge with the stored
// habits cleared, and cleanup destroys it, so no test sees another's window.
class MainWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> window;

    template <class T>
    T* child(const char* name) {
        // Searches every descendant of the window, not only direct children; qFatal ends the whole
        // run when a name is missing, so a renamed control fails at once instead of a null pointer
        // being used later.
        T* w = window->findChild<T*>(QString::fromLatin1(name));
        if (!w) qFatal("no control %s", name);
        return w;
    }
    QTextEdit* log() { return child<QTextEdit>("RichEditLogfile"); }
    // Stamps dropped; in a fresh window index 0 is the start-up line, which is why tests use
    // mid(1), last() or a count of 1.
    QStringList logTexts() {
        QStringList texts;
        for (const LogLine& l : logLines(log())) texts << l.text;
        return texts;
    }
    // The resource path of the picture currently shown, e.g. ":/sw101.svg"; empty when none is
    // set.
    QString pictureOf(const char* name) { return child<PictureButton>(name)->picture(); }
    // A real mouse click at the widget's centre, so a disabled widget swallows it, which
    // connectionDrivesControls relies on.
    void click(const char* name) { QTest::mouseClick(child<QWidget>(name), Qt::LeftButton); }
    QToolButton* measureButton() { return child<QToolButton>("SpeedButtonMeasureStart"); }
    QLabel* status() { return child<QLabel>("PanelStatus"); }
    // In the order of CyclicStatus::voltages.
    QList<QLabel*> voltageLabels() {
        QList<QLabel*> l;
        // Eight labels; tests index them against CyclicStatus::voltages and against the positions
        // in measureLabelsStartUnknownAndFitThePage.
        for (const char* n : {"LabelVHRVVoltage", "LabelVSTSVoltage", "LabelVLTSVoltage", "LabelVSUPVoltage",
                              "LabelVAUX0Voltage", "LabelVAUX1Voltage", "LabelVAUX2Voltage", "LabelVAPPVoltage"})
            l << child<QLabel>(n);
        return l;
    }
    QList<QLabel*> registerLabels() {
        // The lux meter result first, then for each bit from 7 down to 0 its status and
        // valid-status label: 1 + 8 × 2 = 17 labels.
        QList<QLabel*> l{child<QLabel>("Label_reg_lux_meter_result")};
        for (int bit = 7; bit >= 0; --bit)
            for (const char* prefix : {"Label_reg_status_", "Label_reg_vld_status_"})
                l << child<QLabel>(qPrintable(QString::fromLatin1(prefix) + QString::number(bit)));
        return l;
    }
    // The six probes, the eight readouts and the HRV LOW / BAT LOW labels with captions.
    QList<QWidget*> measurementVisuals() {
        QList<QWidget*> l;
        // Ten named widgets plus the eight voltage labels make the 18 that
        // measurementShowsVisualsAndLocksRate expects.
        for (const char* n : {"ImageAD_HRV", "ImageAD_LTS", "ImageAD_STS", "ImageAD_APP", "ImageAD_VSUP",
                              "ImageAD_VAUX", "Label42", "LabelHRVLow", "Label43", "LabelBatLow"})
            l << child<QWidget>(n);
        for (QLabel* v : voltageLabels()) l << v;
        return l;
    }

    void open() {
        CoreOptions options;
        // A settings path under a folder that does not exist; testPageShowsTheLinkCounters builds
        // its window with the same path.
        options.settingsPath = "/nonexistent/settings.ini";
        window = std::make_unique<MainWindow>(std::make_unique<AbsentBridge>(), options);
    }
    // The window closed as the user closes it, and the program started again.
    void restart() {
        // Closed before being destroyed so the window's close handling runs as on a user's close;
        // a failed QVERIFY here returns only from this helper, but QTest still records the
        // failure.
        QVERIFY(window->close());
        window.reset();
        open();
    }
    QTabWidget* pages() { return child<QTabWidget>("PageControl1"); }
    // The folder the file dialog that `action` opens starts in; the dialog is cancelled.
    QString dialogFolder(const std::function<void()>& action) {
        QString folder;
        // Cancelling with reject keeps the probe from choosing anything, so it leaves no folder of
        // its own behind.
        QTimer::singleShot(0, [&folder] {
            if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                folder = d->directory().absolutePath();
                d->reject();
            }
        });
        action();
        return folder;
    }
    QString openDialogFolder() {
        // The click handler is called directly, so the dialog opens without a real click on the
        // button.
        return dialogFolder([this] { window->BitBtnOpenClick(); });
    }
    QString recordDialogFolder() {
        return dialogFolder([this] {
            // The box is ticked first, because the handler is called directly rather than through
            // a click that would tick it.
            child<QCheckBox>("CheckBoxRecord")->setChecked(true);
            window->CheckBoxRecordClick();
        });
    }
    // Key presses reach the window's shortcuts only once it is the active window, so this waits
    // until it is.
    void showActive() {
        window->show();
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

private slots:
    void init() {
        // Each test starts from the default habits, whatever an earlier test or window left in the
        // sandbox.
        forgetHabits();
        open();
    }
    void cleanup() { window.reset(); }

    // Several kits: the chooser shows each one's line, and the pick is
    // offered first the next time.
    void kitChooserShowsTheKitsAndRemembersThePick() {
        // The same kit description ends both lines, so the two rows differ only in their port and
        // serial number.
        const std::string kit = "  QVKIT \"ZOR Development System\"  ok";
        const std::vector<KitListing> kits = {
            {"SN:FT5ABC12", "FT5ABC12", "serial:/dev/ttyUSB0  ftdi:1-2  serial number FT5ABC12" + kit},
            {"SN:FT5XYZ99", "FT5XYZ99", "serial:-  ftdi:1-3  serial number FT5XYZ99" + kit},
        };
        {
            KitChooser chooser(kits);
            auto* list = chooser.findChild<QListWidget*>(QStringLiteral("ListKits"));
            QVERIFY(list != nullptr);
            QCOMPARE(list->count(), 2);
            QCOMPARE(list->item(1)->text().toStdString(), kits[1].line);
            // With no pick stored, the first listed kit is the one offered.
            QCOMPARE(chooser.chosenPort(), std::string("SN:FT5ABC12"));  // nothing remembered yet
            list->setCurrentRow(1);
            // Accepting with the second row current is what stores the pick that the next chooser
            // offers.
            chooser.accept();
        }
        KitChooser again(kits);
        QCOMPARE(again.chosenPort(), std::string("SN:FT5XYZ99"));
        // Removes the stored pick from the same settings forgetHabits clears, so later choosers
        // start with nothing remembered.
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Voltaris"), QStringLiteral("voltaris"))
            .remove(QStringLiteral("Device/kit"));
    }

    void startUpState() {
        QCOMPARE(window->windowTitle(), QStringLiteral("QV6200 Voltaris 2.01"));
        QCOMPARE(window->size(), QSize(1007, 662));
        // Equal minimum and maximum sizes fix the window at 1007 × 662.
        QCOMPARE(window->minimumSize(), window->maximumSize());

        auto* pages = child<QTabWidget>("PageControl1");
        const QStringList titles{"Configure", "Measure", "Visualize", "Activity", "Test"};
        QCOMPARE(pages->count(), titles.size());
        for (int i = 0; i < titles.size(); ++i) {
            QCOMPARE(pages->tabText(i), titles[i]);
            // Only the Test page is hidden; the other four tabs are visible.
            QCOMPARE(pages->isTabVisible(i), titles[i] != QLatin1String("Test"));
        }

        // With no kit, all eight toolbar buttons start hidden.
        for (const char* name :
             {"BitBtnOpen", "BitBtnSave", "BitBtnRAMReadAll", "BitBtnRAMWriteAll", "BitBtnEEPromReadAll",
              "BitBtnEEPROMWriteAll", "BitBtnEEPROMWriteSingle", "SpeedButtonMeasureStart"})
            QVERIFY2(child<QToolButton>(name)->isHidden(), name);
        QVERIFY(child<QToolButton>("SpeedButtonMeasureStart")->isCheckable());
        QCOMPARE(child<QToolButton>("SpeedButtonMeasureStart")->size(), QSize(48, 96));

        // A new window's log holds exactly one line, the start-up notice in fuchsia behind a grey
        // stamp.
        const auto lines = logLines(log());
        QCOMPARE(lines.size(), 1);
        QVERIFY2(kStamp.match(lines[0].stamp).hasMatch(), qPrintable(lines[0].stamp));
        QCOMPARE(lines[0].stampColour, kGrey);
        QCOMPARE(lines[0].text, QStringLiteral("QV6200 Voltaris started"));
        QCOMPARE(lines[0].textColour, kFuchsia);
        // The status panel mirrors the latest log line with two leading spaces, in the line's
        // colour.
        QCOMPARE(status()->text(), QStringLiteral("  QV6200 Voltaris started"));
        QCOMPARE(status()->palette().color(QPalette::WindowText), kFuchsia);

        QCOMPARE(child<QLabel>("PanelUSBConnect")->text(), QStringLiteral("  USB disconnected"));
        QCOMPARE(child<LedIndicator>("ShapeUSBLED")->color(), QColor(255, 0, 0));

        auto* rate = child<QComboBox>("ComboBoxSampeRate");
        QCOMPARE(rate->count(), 3);
        QCOMPARE(rate->currentText(), QStringLiteral("3.125 ksps"));
        // The selector's third entry and the core's sample-rate index 2 agree from the start.
        QCOMPARE(window->core().state().sampleRateIndex, 2);

        auto* timer = child<QTimer>("TimerCyclic");
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 300);

        // Every link counter starts at zero and every status field at "---".
        for (const char* name : {"Label36", "LabelFramesDropped", "LabelBytesSkipped"})
            QCOMPARE(child<QLabel>(name)->text(), QStringLiteral("0"));
        QCOMPARE(child<QLabel>("LabelBridgeLosses")->text(), QStringLiteral("0 / 0 / 0"));
        for (const char* name : {"LabelSysStatusVbus", "LabelModeInterface", "LabelADCMainRate", "LabelHRVStatusVbus"})
            QCOMPARE(child<QLabel>(name)->text(), QStringLiteral("---"));
    }

    void appendLogLineColoursEveryLine() {
        const struct {
            LogColour colour;
            QColor rgb;
            const char* text;
        } cases[] = {
            {LogColour::Green, QColor(0, 128, 0), "Measurement started"},
            {LogColour::Blue, QColor(0, 0, 255), "HRV-Connect switch closed"},
            {LogColour::Navy, QColor(0, 0, 128), "bit changed"},
            {LogColour::Red, QColor(255, 0, 0), "ERROR: USB connected but board not answering."},
            {LogColour::Fuchsia, kFuchsia, "USB connected"},
            {LogColour::Green, QColor(0, 128, 0), ""},  // an empty text still makes a line
        };
        for (const auto& c : cases) {
            // The status panel is checked after each append, since it must follow every new line
            // and not just the last.
            window->appendLogLine("14:03:27.045 : ", c.text, c.colour);
            QCOMPARE(status()->text(), QStringLiteral("  ") + QString::fromLatin1(c.text));
            QCOMPARE(status()->palette().color(QPalette::WindowText), c.rgb);
        }
        // Every earlier line keeps its own colours after later appends.
        const auto lines = logLines(log());
        // One line per case plus the start-up line, 1 + 6 = 7, which is why line i of the cases is
        // lines[i + 1].
        QCOMPARE(lines.size(), 1 + int(std::size(cases)));
        for (int i = 0; i < int(std::size(cases)); ++i) {
            const LogLine& l = lines[i + 1];
            QCOMPARE(l.stamp, QStringLiteral("14:03:27.045 : "));
            QCOMPARE(l.stampColour, kGrey);
            QCOMPARE(l.text, QString::fromLatin1(cases[i].text));
            // An empty text makes no text fragment, so its line's text colour stays default and is
            // compared only when there is text.
            if (!l.text.isEmpty()) QCOMPARE(l.textColour, cases[i].rgb);
        }
    }

    void clearLeavesOnlyTheClearLine() {
        window->appendLogLine("10:00:00.000 : ", "something", LogColour::Blue);
        // A real click on the Clear button; afterwards the notice of the clearing is the only line
        // left.
        QTest::mouseClick(child<QPushButton>("ButtonLogClear"), Qt::LeftButton);
        const auto lines = logLines(log());
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].text, QStringLiteral("Activity log cleared by user"));
        QCOMPARE(lines[0].textColour, kFuchsia);
        QCOMPARE(lines[0].stampColour, kGrey);
        QVERIFY(kStamp.match(lines[0].stamp).hasMatch());
    }

    void timeStampButtonLogsTheMarker() {
        QTest::mouseClick(child<QPushButton>("ButtonLogTimeStamp"), Qt::LeftButton);
        const auto lines = logLines(log());
        // The start-up line plus the marker, so the button adds exactly one line.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[1].text, QStringLiteral("******************** USER TIME STAMP ********************"));
        QCOMPARE(lines[1].textColour, kFuchsia);
    }

    void connectionDrivesControls() {
        const char* shownWhenConnected[] = {"BitBtnEEPromReadAll", "BitBtnEEPROMWriteAll", "SpeedButtonMeasureStart",
                                            "BitBtnOpen", "BitBtnSave"};
        const char* alwaysHidden[] = {"BitBtnRAMReadAll", "BitBtnRAMWriteAll", "BitBtnEEPROMWriteSingle"};
        const char* enabledWhenConnected[] = {"TreeView1",       "ButtonInitSequence", "ComboBoxSampeRate",
                                              "CheckBoxRecord",  "ImageSW_HRV_IN",     "ImageSW_LTS_OUT",
                                              "ImageSW_HRV_GND", "ImageSW_LTS_GND",    "ImageSW_STS_GND",
                                              "ImageSW_USB",     "ImageSWI2C"};

        // A disabled switch picture swallows the click: nothing toggles.
        click("ImageSW_HRV_IN");
        // The HRV-Connect switch starts closed (":/sw101.svg") and the click while disconnected
        // leaves it and the core's state unchanged.
        QCOMPARE(pictureOf("ImageSW_HRV_IN"), QStringLiteral(":/sw101.svg"));
        QVERIFY(window->core().state().hrvConnectClosed);

        // True, false, true checks both directions and that reconnecting restores the connected
        // state.
        for (bool connected : {true, false, true}) {
            window->connectionChanged(connected);
            // Hidden exactly when disconnected: isHidden must differ from the connection state.
            for (const char* n : shownWhenConnected) QVERIFY2(child<QWidget>(n)->isHidden() != connected, n);
            for (const char* n : alwaysHidden) QVERIFY2(child<QWidget>(n)->isHidden(), n);
            for (const char* n : enabledWhenConnected) QVERIFY2(child<QWidget>(n)->isEnabled() == connected, n);
            QCOMPARE(child<LedIndicator>("ShapeUSBLED")->color(), connected ? QColor(0, 255, 0) : QColor(255, 0, 0));
            QCOMPARE(child<QLabel>("PanelUSBConnect")->text(),
                     connected ? QStringLiteral("  USB connected") : QStringLiteral("  USB disconnected"));
        }
    }

    void sampleRateFollowsTheSelector() {
        auto* rate = child<QComboBox>("ComboBoxSampeRate");
        // Each index set on the selector reaches the core's state at once, with no other step
        // between.
        for (int i : {0, 1, 2}) {
            rate->setCurrentIndex(i);
            QCOMPARE(window->core().state().sampleRateIndex, i);
        }
    }

    // A status command that gets no answer clears its labels and says so, with
    // the application title as caption.
    void failedStatusCommandShowsDashesAndBox() {
        auto* mode = child<QLabel>("LabelModeMode");
        auto* iface = child<QLabel>("LabelModeInterface");
        // The labels get values first so that the reset to "---" is visible afterwards.
        mode->setText(QStringLiteral("0x01"));
        iface->setText(QStringLiteral("0x00"));
        QString caption, text;
        // Queued before the click, because the message box blocks inside the click handler until
        // it is answered.
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                caption = box->windowTitle();
                text = box->text();
                box->accept();
            }
        });
        QTest::mouseClick(child<QPushButton>("ButtonGetMode"), Qt::LeftButton);
        QCOMPARE(caption, QStringLiteral("QV6200 Voltaris"));
        QCOMPARE(text, QStringLiteral("Command GET MODE failed !"));
        QCOMPARE(mode->text(), QStringLiteral("---"));
        QCOMPARE(iface->text(), QStringLiteral("---"));
    }

    // The Test page shows the receive path's counters, refreshed by the 300 ms timer.
    void testPageShowsTheLinkCounters() {
        // The init window on the AbsentBridge is dropped before the one on the simulated kit is
        // built.
        window.reset();
        auto kit = std::make_shared<sim::SimKit>();
        CoreOptions options;
        options.settingsPath = "/nonexistent/settings.ini";
        // A short settle time after opening, so the connection comes up well within the 5 s wait
        // below.
        options.timings.settleAfterOpen = std::chrono::milliseconds(20);
        window = std::make_unique<MainWindow>(std::make_unique<sim::SimBridge>(kit), options);
        QVERIFY(QTest::qWaitFor([&] { return window->core().state().usbConnected; }, 5000));

        // A GET MODE frame with its final byte overwritten, so only its end-byte check fails.
        std::vector<std::uint8_t> badEnd = wire(COMMAND_GET_MODE, {3, 0});
        badEnd.back() = 0xAB;
        // Three loose bytes injected ahead of the damaged frame.
        kit->injectOutput(std::vector<std::uint8_t>{0x13, 0x22, 0x44});
        kit->injectOutput(badEnd);
        // Waits for the counter to change, since the labels are only refreshed by the 300 ms
        // timer.
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("LabelFramesDropped")->text(), QStringLiteral("1"), 3000);
        // The tooltip splits the drops by cause: the single drop is counted under the end byte
        // only.
        QCOMPARE(child<QLabel>("LabelFramesDropped")->toolTip(),
                 QStringLiteral("header 0, payload 0, end byte 1, length 0"));
        // The noise, and the damaged frame's 8 bytes behind its preamble.
        QCOMPARE(child<QLabel>("LabelBytesSkipped")->text(), QStringLiteral("11"));
        // The simulated kit answers at least the feature request, so at least one frame counts as
        // received.
        QVERIFY(child<QLabel>("Label36")->text().toULongLong() >= 1);  // the features answer at least
        QCOMPARE(child<QLabel>("LabelCapFramesReceived")->text(), QStringLiteral("Frames received :"));
    }

    // ---- Measure page ----------------------------------------------------------

    void measureControlsSitWhereDesigned_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");  // within the page
        QTest::addColumn<QString>("hint");    // empty: not clickable
        const QString toggle = QStringLiteral("Click to toggle switch"),
                      visualize = QStringLiteral("Click to visualize");
        QTest::newRow("schematic") << "ImageMeasure" << QRect(8, 8, 890, 410) << "";
        QTest::newRow("HRV connect") << "ImageSW_HRV_IN" << QRect(130, 92, 49, 39) << toggle;
        QTest::newRow("LTS connect") << "ImageSW_LTS_OUT" << QRect(723, 92, 49, 39) << toggle;
        QTest::newRow("STS discharge") << "ImageSW_STS_GND" << QRect(651, 239, 40, 48) << toggle;
        QTest::newRow("mode") << "ImageSW_USB" << QRect(208, 214, 50, 43) << toggle;
        QTest::newRow("interface") << "ImageSWI2C" << QRect(339, 200, 43, 50) << toggle;
        QTest::newRow("chip") << "ImageQV6200Button" << QRect(427, 73, 187, 190) << "Click to configure QV6200";
        QTest::newRow("AD HRV") << "ImageAD_HRV" << QRect(212, 56, 40, 60) << visualize;
        QTest::newRow("AD APP") << "ImageAD_APP" << QRect(284, 314, 60, 35) << visualize;
        QTest::newRow("AD VAUX") << "ImageAD_VAUX" << QRect(536, 233, 50, 80) << visualize;
        QTest::newRow("reg_status") << "GroupBoxRegStatus" << QRect(8, 424, 297, 89) << "";
        QTest::newRow("device discovery") << "GroupBoxDeviceDiscovery" << QRect(625, 472, 272, 41) << "";
    }
    // The parent is checked first so the geometry is known to be page-relative; rows with an empty
    // hint stop after the geometry, the others must also show the hint and a pointing-hand cursor.
    void measureControlsSitWhereDesigned() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, hint);
        auto* w = child<QWidget>(qPrintable(name));
        QCOMPARE(w->parentWidget(), child<QWidget>("TabSheetMeasure"));
        QCOMPARE(w->geometry(), geometry);
        if (hint.isEmpty()) return;
        QCOMPARE(w->toolTip(), hint);
        QCOMPARE(w->cursor().shape(), Qt::PointingHandCursor);
    }

    void measureLabelsStartUnknownAndFitThePage() {
        const QPoint at[] = {{256, 64},  {760, 180}, {760, 64},  {464, 320},
                             {544, 320}, {544, 336}, {544, 352}, {314, 352}};
        // The expected positions follow the order of voltageLabels().
        for (int i = 0; i < 8; ++i) QCOMPARE(voltageLabels()[i]->pos(), at[i]);
        // All 17 register labels start as "---" before any status arrives.
        for (QLabel* l : registerLabels()) QCOMPARE(l->text(), QStringLiteral("---"));
        QCOMPARE(child<QLabel>("LabelI2CAddress")->text(), QStringLiteral("---"));
        QCOMPARE(child<QLabel>("LabelI2CAddress")->pos(), QPoint(136, 16));
        // Both labels are expected at (136, 16); pos() is relative to each label's own parent.
        QCOMPARE(child<QLabel>("Label_reg_lux_meter_result")->pos(), QPoint(136, 16));

        // Nothing of the page is cut off by its edge once the window is laid out.
        window->show();
        auto* page = child<QWidget>("TabSheetMeasure");
        child<QTabWidget>("PageControl1")->setCurrentWidget(page);
        // The lowest controls end at 424 + 89 = 513 and 472 + 41 = 513, the widest at 8 + 890 =
        // 898, so the page must be at least 900 × 513.
        QVERIFY(page->width() >= 900 && page->height() >= 513);
        for (QWidget* w : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            QVERIFY2(page->rect().contains(w->geometry()), qPrintable(w->objectName()));
    }

    // Each switch click goes through the core: interlocked switches open
    // first, every picture follows, each change is logged.
    void switchClickTogglesThroughTheCore_data() {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("pictures");  // name=picture after the click
        // Opening HRV-Connect changes only its own picture, to the open ":/sw100.svg".
        QTest::newRow("HRV-Connect opens") << "ImageSW_HRV_IN" << QStringList{"HRV-Connect switch opened"}
                                           << QStringList{"ImageSW_HRV_IN=:/sw100.svg"};
        // Opening LTS-Connect leaves HRV-Connect closed at ":/sw101.svg".
        QTest::newRow("LTS-Connect opens") << "ImageSW_LTS_OUT" << QStringList{"LTS-Connect switch opened"}
                                           << QStringList{"ImageSW_LTS_OUT=:/sw100.svg", "ImageSW_HRV_IN=:/sw101.svg"};
        // Closing HRV-Discharge first opens HRV-Connect and logs that before its own change, while
        // LTS-Connect stays closed.
        QTest::newRow("HRV-Discharge closes")
            << "ImageSW_HRV_GND" << QStringList{"HRV-Connect switch opened", "HRV-Discharge switch closed"}
            << QStringList{"ImageSW_HRV_IN=:/sw100.svg", "ImageSW_HRV_GND=:/sw111.svg", "ImageSW_LTS_OUT=:/sw101.svg"};
        // Closing STS-Discharge opens both connect switches first, LTS before HRV, before the
        // discharge switch closes.
        QTest::newRow("STS-Discharge closes")
            << "ImageSW_STS_GND"
            << QStringList{"LTS-Connect switch opened", "HRV-Connect switch opened", "STS-Discharge switch closed"}
            << QStringList{"ImageSW_LTS_OUT=:/sw100.svg", "ImageSW_HRV_IN=:/sw100.svg", "ImageSW_STS_GND=:/sw111.svg"};
    }
    void switchClickTogglesThroughTheCore() {
        QFETCH(QString, image);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, pictures);
        // Connected first, because switch pictures are disabled without a kit.
        window->connectionChanged(true);
        click(qPrintable(image));
        // mid(1) drops the start-up line, so exactly the click's own lines, in their order, must
        // follow it.
        QCOMPARE(logTexts().mid(1), lines);
        for (const QString& p : pictures) {
            // Resource paths contain ':' but never '=', so splitting at '=' gives the name and the
            // picture.
            const QStringList kv = p.split(QLatin1Char('='));
            QCOMPARE(pictureOf(qPrintable(kv[0])), kv[1]);
        }
    }

    // Configure mode locks the switches and refuses a measurement; the refused
    // start leaves the toggle button up.
    void configureModeLocksSwitchesAndMeasurement() {
        window->connectionChanged(true);
        // ":/sw121.svg" is the mode switch's starting picture; one click turns it to ":/sw120.svg"
        // and logs Configure mode.
        QCOMPARE(pictureOf("ImageSW_USB"), QStringLiteral(":/sw121.svg"));
        click("ImageSW_USB");
        QCOMPARE(pictureOf("ImageSW_USB"), QStringLiteral(":/sw120.svg"));
        QCOMPARE(logTexts().last(), QStringLiteral("Switched to Configure Mode"));
        QCOMPARE(pictureOf("ImageSW_LTS_GND"), QStringLiteral(":/sw111.svg"));

        BoxAnswer box;
        // Queued before the click, because the warning box blocks until answered.
        box.next(QMessageBox::Ok);
        click("ImageSW_LTS_GND");
        QCOMPARE(box.shown, 1);
        QCOMPARE(box.text, QStringLiteral("Switch cannot be modified during Configure mode."));
        QCOMPARE(box.caption, QStringLiteral("Measurement not running"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(pictureOf("ImageSW_LTS_GND"), QStringLiteral(":/sw111.svg"));
        // A refused switch click logs nothing: the last line is still the mode change.
        QCOMPARE(logTexts().last(), QStringLiteral("Switched to Configure Mode"));

        box.next(QMessageBox::Ok);
        // The refused start shows a second box and leaves the toggle button unchecked with the
        // probes hidden.
        measureButton()->click();
        QCOMPARE(box.shown, 2);
        QCOMPARE(box.text, QStringLiteral("Measure is not available in Configure mode."));
        QVERIFY(!measureButton()->isChecked());
        QVERIFY(child<QWidget>("ImageAD_HRV")->isHidden());
    }

    // A measurement shows the probes and readouts and locks the sample rate;
    // the mode switch asks first, and Cancel leaves it running.
    void measurementShowsVisualsAndLocksRate() {
        window->connectionChanged(true);
        auto* rate = child<QComboBox>("ComboBoxSampeRate");
        const auto visuals = measurementVisuals();
        // Ten named widgets plus eight voltage readouts; all start hidden.
        QCOMPARE(visuals.size(), 18);
        for (QWidget* w : visuals) QVERIFY2(w->isHidden(), qPrintable(w->objectName()));

        measureButton()->click();
        QVERIFY(measureButton()->isChecked());
        for (QWidget* w : visuals) QVERIFY2(!w->isHidden(), qPrintable(w->objectName()));
        QVERIFY(!rate->isEnabled());
        QCOMPARE(logTexts().last(), QStringLiteral("Measurement started"));

        BoxAnswer box;
        // Answering Cancel must leave the measurement running and the mode switch's picture
        // unchanged.
        box.next(QMessageBox::Cancel);
        click("ImageSW_USB");
        QCOMPARE(box.shown, 1);
        QCOMPARE(box.caption, QStringLiteral("Measurement is running"));
        QVERIFY(measureButton()->isChecked());
        QCOMPARE(pictureOf("ImageSW_USB"), QStringLiteral(":/sw121.svg"));

        // A second click stops the measurement, hides the visuals again and frees the sample rate.
        measureButton()->click();
        for (QWidget* w : visuals) QVERIFY2(w->isHidden(), qPrintable(w->objectName()));
        QVERIFY(rate->isEnabled());
        QCOMPARE(logTexts().last(), QStringLiteral("Measurement stopped"));
    }

    // Code pressing the button must not run the start handler a second time.
    void codeMovesTheMeasureButtonSilently() {
        // Moved from code, the button is checked while the core's measurement stays up and the log
        // gains no line.
        window->setMeasureButtonDown(true);
        QVERIFY(measureButton()->isChecked());
        QVERIFY(!window->core().measurement().measureButtonDown());
        QCOMPARE(logTexts().size(), 1);
        window->setMeasureButtonDown(false);
        QVERIFY(!measureButton()->isChecked());
    }

    void probesAndChipLeadToTheirPages() {
        auto* pages = child<QTabWidget>("PageControl1");
        // The probes are made visible directly, since they are hidden unless a measurement runs.
        window->showMeasurementVisuals(true);
        for (const char* ad :
             {"ImageAD_HRV", "ImageAD_LTS", "ImageAD_STS", "ImageAD_APP", "ImageAD_VSUP", "ImageAD_VAUX"}) {
            // Back to the Measure page before each click, so each probe's own click is what
            // changes the page.
            pages->setCurrentWidget(child<QWidget>("TabSheetMeasure"));
            click(ad);
            QVERIFY2(pages->currentWidget() == child<QWidget>("TabSheetVisualize"), ad);
        }
        click("ImageQV6200Button");
        QCOMPARE(pages->currentWidget(), child<QWidget>("TabSheetConfigure"));
    }

    void cyclicStatusFillsItsLabels() {
        CyclicStatus s;
        s.voltages = std::array<std::string, 8>{"0.1000 V", "0.2000 V", "0.3000 V", "0.4000 V",
                                                "0.5000 V", "0.6000 V", "0.7000 V", "9.9998 V"};
        s.hrvLow = "YES";
        s.batLow = "HiZ";
        s.i2cAddress = "2Ah";
        s.luxMeterResult = "5Ch";
        s.regStatus = std::array<std::string, 8>{"1", "0", "1", "0", "0", "1", "0", "1"};
        s.regVldStatus = std::array<std::string, 8>{"0", "0", "0", "0", "1", "1", "1", "1"};
        window->showCyclicStatus(s);
        // The voltage fields are optional, hence the dereference; each label shows its string as
        // given.
        for (int i = 0; i < 8; ++i) QCOMPARE(voltageLabels()[i]->text(), QString::fromStdString((*s.voltages)[i]));
        QCOMPARE(child<QLabel>("LabelHRVLow")->text(), QStringLiteral("YES"));
        QCOMPARE(child<QLabel>("LabelBatLow")->text(), QStringLiteral("HiZ"));
        QCOMPARE(child<QLabel>("LabelI2CAddress")->text(), QStringLiteral("2Ah"));
        QCOMPARE(child<QLabel>("Label_reg_lux_meter_result")->text(), QStringLiteral("5Ch"));
        // Bit labels run from high to low: bit n shows element 7 − n, e.g. Label_reg_status_7
        // shows element 0 ("1") and Label_reg_vld_status_3 shows element 4 ("1").
        for (int bit = 7; bit >= 0; --bit) {
            QCOMPARE(child<QLabel>(qPrintable(QStringLiteral("Label_reg_status_%1").arg(bit)))->text(),
                     QString::fromStdString((*s.regStatus)[7 - bit]));
            QCOMPARE(child<QLabel>(qPrintable(QStringLiteral("Label_reg_vld_status_%1").arg(bit)))->text(),
                     QString::fromStdString((*s.regVldStatus)[7 - bit]));
        }

        // Empty fields leave their labels alone.
        CyclicStatus only;
        // Only the address field is set; it replaces "2Ah" while every unset field leaves its
        // label as it was.
        only.i2cAddress = "---";
        window->showCyclicStatus(only);
        QCOMPARE(child<QLabel>("LabelI2CAddress")->text(), QStringLiteral("---"));
        QCOMPARE(child<QLabel>("LabelVAPPVoltage")->text(), QStringLiteral("9.9998 V"));
        QCOMPARE(child<QLabel>("Label_reg_status_7")->text(), QStringLiteral("1"));
    }

    // The 300 ms timer drives the core's tick: with register polling on and no
    // kit, the failed read puts the register labels back to "---".
    void cyclicTimerRunsTheTick() {
        CyclicStatus s;
        s.luxMeterResult = "5Ch";
        window->showCyclicStatus(s);
        // Polling is switched on straight in the core's state; the 2 s wait spans several 300 ms
        // ticks.
        window->core().state().registerPollEnabled = true;
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("Label_reg_lux_meter_result")->text(), QStringLiteral("---"), 2000);
    }

    void kitVariantDrawsOverTheChip() {
        // The chip button starts with no picture; the kit variant draws one over it and clearing
        // it removes it again.
        QVERIFY(pictureOf("ImageQV6200Button").isEmpty());
        window->showKitVariant(true);
        QCOMPARE(pictureOf("ImageQV6200Button"), QStringLiteral(":/kit6202.svg"));
        window->showKitVariant(false);
        QVERIFY(pictureOf("ImageQV6200Button").isEmpty());
    }

    void closeRunsTheShutdown() {
        QVERIFY(window->close());
        // Closing runs the core's shutdown and stops the cyclic timer, so no tick follows the
        // close.
        QVERIFY(window->core().isShutDown());
        QVERIFY(!child<QTimer>("TimerCyclic")->isActive());
    }

    // A recording that cannot take its name at close: a box names the file
    // that holds its data, and each later start offers to keep it, under the
    // name it was meant to have (once that is free) or under a new one.
    void anUnfinishedRecordingIsOfferedAtTheNextStart() {
        TempDir dir;
        const auto file = dir.path() / "run.csv";
        const QString inProgress = str(inProgressPath(file));
        // No error is expected, so the recording is writing under its in-progress name.
        QCOMPARE(window->core().startRecording(file), std::nullopt);
        std::filesystem::create_directory(file);  // in the way of the rename
        BoxAnswer closing;
        // Queued before the close, because the box naming the kept file shows during the close.
        closing.next(QMessageBox::Ok);
        QVERIFY(window->close());
        QCOMPARE(closing.shown, 1);
        QVERIFY2(closing.text.contains(inProgress), qPrintable(closing.text));
        window.reset();

        // The meant name is still a folder: no "Keep as"; "Later" keeps the file and the offer.
        const auto answerNextStart = [this](const std::function<void(QMessageBox*)>& answer) {
            open();  // its offer is queued first
            // The shared pointer lets the queued lambda outlive this helper's locals if it fires
            // late.
            auto seen = std::make_shared<QString>();
            QTimer::singleShot(0, [answer, seen] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box) return;
                *seen = box->text();
                answer(box);
            });
            // Polls up to 500 × 10 ms, 5 s, until the offer has been seen.
            for (int i = 0; i < 500 && seen->isEmpty(); ++i) QTest::qWait(10);
            return *seen;
        };
        QString text = answerNextStart([](QMessageBox* box) {
            // The meant name is still a folder, so there is no Yes ("Keep as") button; Cancel
            // keeps the file and the offer.
            QVERIFY(!box->button(QMessageBox::Yes));
            box->button(QMessageBox::Cancel)->click();
        });
        QVERIFY2(text.contains(inProgress), qPrintable(text));
        QVERIFY(QFileInfo::exists(inProgress));
        window.reset();

        // "Save as...": kept under the name chosen in the dialog.
        const QString kept = str(dir.path() / "kept.csv");
        answerNextStart([&kept](QMessageBox* box) {
            // The file dialog's chooser is queued before Save is clicked, so it runs inside the
            // dialog that Save opens.
            chooseInNextFileDialog(kept);
            box->button(QMessageBox::Save)->click();
        });
        QTRY_VERIFY(QFileInfo::exists(kept));
        QVERIFY(!QFileInfo::exists(inProgress));
        QFile f(kept);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The recording had no frames, so the kept file holds exactly the record header.
        QCOMPARE(f.readAll(), QByteArray(kRecordHeader.data(), static_cast<int>(kRecordHeader.size())));
        QVERIFY(logTexts().contains("Unfinished recording kept as " + kept));

        // One left by a killed run, its name free now: "Keep as run.csv".
        window.reset();
        // The folder that blocked the rename is removed, so the meant name is free again.
        std::filesystem::remove(file);
        std::ofstream(inProgressPath(file), std::ios::binary) << kRecordHeader;
        // Marks the in-progress file as unfinished, so the next window offers it.
        setUnfinishedRecording(inProgress);  // as the start of that run left it
        text = answerNextStart([](QMessageBox* box) {
            // With the name free, the Yes button names the meant file.
            QCOMPARE(box->button(QMessageBox::Yes)->text(), QStringLiteral("Keep as run.csv"));
            box->button(QMessageBox::Yes)->click();
        });
        QTRY_VERIFY(std::filesystem::is_regular_file(file));
        QVERIFY(!QFileInfo::exists(inProgress));
        // Once kept, nothing is left marked as unfinished.
        QCOMPARE(unfinishedRecording(), QString());
    }

    // ---- habits, shortcuts, About ----------------------------------------------

    // An HDF5 recording that was running when the program was killed:
    // the next start offers to recover it, and a yes makes it whole.
    void killedRecordingIsOfferedForRecoveryAtTheNextStart() {
        TempDir dir;
        const auto file = dir.path() / "killed.h5";
        // A separate process writes the recording, so its death without closing cannot harm the
        // test process.
        const pid_t child = ::fork();  // a writer that dies without closing, its samples flushed
        QVERIFY(child >= 0);
        if (child == 0) {
            recording::Hdf5Writer r;
            recording::WriterOptions options;
            recording::RecordingInfo& info = options.info;
            info.samplePeriodMs = 0.08;
            // A truthy result from start means it did not start; exit code 2 then fails the
            // parent's check.
            if (r.start(file, options)) ::_exit(2);
            std::array<Sample, 25> frame{};
            // 400 frames of 25 samples each make 10,000 samples; sample i of frame f is at 2f +
            // 0.08i ms, so frame 1 begins at 2.0 ms right after frame 0's last sample at 1.92 ms.
            for (int f = 0; f < 400; ++f) {
                for (std::size_t i = 0; i < 25; ++i) frame[i].timeMs = 2.0 * f + 0.08 * static_cast<double>(i);
                r.pushFrame(frame, 0.08);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // past a flush
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // Only a clean exit 0 means the child got past its start and its flush.
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Records the file as running, as the killed run's start would have left it.
        setRunningRecording(str(file));

        window.reset();
        open();
        BoxAnswer box;
        box.next(QMessageBox::Yes);  // runs inside the question's own event loop
        // Waits up to 5 s for the question and its answer.
        QVERIFY(QTest::qWaitFor([&] { return box.shown == 1; }, 5000));
        QVERIFY(box.text.startsWith(QStringLiteral("The recording ") + str(file) + QStringLiteral(" did not finish")));
        // Once recovered, no recording is left marked as running.
        QVERIFY(runningRecording().isEmpty());
        std::string error;
        const auto reader = recording::Reader::open(file, error);
        QVERIFY2(reader, error.c_str());
        QVERIFY(!reader->unfinished());
        QCOMPARE(reader->sampleCount(), 10'000u);
        QCOMPARE(logTexts().last(),
                 QStringLiteral("Recording ") + str(file) + QStringLiteral(" recovered: 10000 samples"));
    }

    void habitsComeBackInTheNextWindow() {
        TempDir configurations, recordings;
        window->show();
        // Moved after show, so the position saved at close is this one.
        window->move(40, 30);
        pages()->setCurrentWidget(child<QWidget>("TabSheetVisualize"));
        ChartChannels one{}, two{};
        // One series per graph differs from the defaults, so both graphs' choices must come back.
        one[VHRV] = one[VSUP] = one[kFirstThresholdSeries] = true;
        two[VAUX2] = true;
        window->setChartChannels(1, one);
        window->setChartChannels(2, two);
        // Chosen, even though without a kit nothing is loaded or recorded.
        chooseInNextFileDialog(str(configurations.path() / "bench.qv6200cfg"));
        window->BitBtnOpenClick();
        chooseInNextFileDialog(str(recordings.path() / "run.csv"));
        child<QCheckBox>("CheckBoxRecord")->setChecked(true);
        window->CheckBoxRecordClick();

        restart();
        window->show();
        // The next window comes back at the saved position, on the saved page, with both graphs'
        // series.
        QCOMPARE(window->pos(), QPoint(40, 30));
        QCOMPARE(pages()->currentWidget(), child<QWidget>("TabSheetVisualize"));
        QCOMPARE(window->chartChannels(1), one);
        QCOMPARE(window->chartChannels(2), two);
        // Each dialog starts in the folder last chosen in it.
        QCOMPARE(openDialogFolder(), str(configurations.path()));
        QCOMPARE(recordDialogFolder(), str(recordings.path()));

        // A remembered folder that has gone since: the default folder again.
        QDir(str(recordings.path())).removeRecursively();
        // The recordings folder is gone, so its dialog starts in the current directory again.
        QCOMPARE(recordDialogFolder(), QDir::currentPath());
    }

    // Values a user or another version may have left: each falls back to its default.
    void unusableHabitsFallBackToTheDefaults_data() {
        QTest::addColumn<QString>("stored");
        // Each row is raw INI text written over the habits file; keys hold values of the wrong
        // kind.
        QTest::newRow("wrong types") << "[Window]\ngeometry=the middle\npage=Visualize\n"
                                        "[Folders]\nconfiguration=/tmp, /var\nrecording=@ByteArray(/tmp)\n"
                                        "[Charts]\ngraph1=five\ngraph2=@ByteArray(3)\n";
        // Values of the right kind but unusable: a bad geometry, page 5, missing or relative
        // folders, series numbers out of range.
        QTest::newRow("out of range") << "[Window]\ngeometry=@ByteArray(not a window)\npage=5\n"
                                         "[Folders]\nconfiguration=/nonexistent/folder\nrecording=tmp\n"
                                         "[Charts]\ngraph1=0, 3, 20\ngraph2=-1\n";
        QTest::newRow("the hidden Test page, empty lists") << "[Window]\npage=4\n[Charts]\ngraph1=\ngraph2=, \n";
        QTest::newRow("a negative page") << "[Window]\npage=-1\n";
    }
    void unusableHabitsFallBackToTheDefaults() {
        QFETCH(QString, stored);
        // Position of init's window, opened with no habits, used as the default.
        const QPoint centred = window->pos();
        window.reset();
        // The sandbox's settings folder may not exist yet, so it is made before the file is
        // written.
        QVERIFY(QDir().mkpath(QFileInfo(habitsFile()).absolutePath()));
        QFile file(habitsFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(stored.toLatin1());
        file.close();

        // The new window reads the stored text; every habit must fall back to its default.
        open();
        QCOMPARE(window->pos(), centred);
        QCOMPARE(pages()->currentIndex(), 0);
        // Each graph gets the default series activity.
        for (int graph : {1, 2}) QCOMPARE(window->chartChannels(graph), initialSeriesActivity());
        QCOMPARE(openDialogFolder(), QDir::currentPath());
        QCOMPARE(recordDialogFolder(), QDir::currentPath());
    }

    // Saved where no screen is (a monitor since unplugged): back in the middle.
    void aWindowOffEveryScreenComesBackCentred() {
        const QPoint centred = window->pos();
        window->show();
        // Moved far outside every screen, so that position is saved at close.
        window->move(-5000, -5000);
        restart();
        // The next window is centred again rather than placed off-screen.
        QCOMPARE(window->pos(), centred);
    }

    void shortcutsShowInTheHintsAndNeedTheirButton() {
        const std::pair<const char*, const char*> hints[] = {
            {"BitBtnOpen", "Load configuration from file (Ctrl+O)"},
            {"BitBtnSave", "Save configuration to file (Ctrl+S)"},
            {"BitBtnEEPromReadAll", "Read all EEPROM registers (Ctrl+R)"},
            {"BitBtnEEPROMWriteAll", "Write all EEPROM registers (Ctrl+W)"},
            {"SpeedButtonMeasureStart", "Toggle measurements (F5)"},
            {"BitBtnRAMReadAll", "Read all RAM registers"},
        };
        // Each shortcut is named in its button's tooltip; RAM read shows none.
        for (const auto& [name, hint] : hints) QCOMPARE(child<QToolButton>(name)->toolTip(), QString::fromLatin1(hint));

        // No kit, no buttons: the keys do nothing, and open no dialog.
        showActive();
        int boxes = 0;
        for (const QKeyCombination key : {Qt::CTRL | Qt::Key_O, Qt::CTRL | Qt::Key_S, Qt::CTRL | Qt::Key_R,
                                          Qt::CTRL | Qt::Key_W, QKeyCombination(Qt::Key_F5)}) {
            // Any modal window that a key opens is counted and closed, so a wrong shortcut cannot
            // block the test.
            QTimer::singleShot(0, [&boxes] {
                if (QWidget* modal = QApplication::activeModalWidget()) {
                    ++boxes;
                    modal->close();
                }
            });
            QTest::keyClick(window.get(), key.key(), key.keyboardModifiers());
            // Runs the queued check right after the key, before the next key queues another.
            QCoreApplication::processEvents();
        }
        QCOMPARE(boxes, 0);
        // The keys added no log line either.
        QCOMPARE(logTexts().size(), 1);

        // With the buttons there, F5 is the measurement toggle, from any page.
        window->connectionChanged(true);
        // F5 is pressed on the Activity page to show it works away from the Measure page.
        pages()->setCurrentWidget(child<QWidget>("TabSheetActivity"));
        QTest::keyClick(window.get(), Qt::Key_F5);
        QVERIFY(measureButton()->isChecked());
        QCOMPARE(logTexts().last(), QStringLiteral("Measurement started"));
        QTest::keyClick(window.get(), Qt::Key_F5);
        QVERIFY(!measureButton()->isChecked());
        QCOMPARE(logTexts().last(), QStringLiteral("Measurement stopped"));
    }

    void aboutBoxFromF1AndTheBanner() {
        showActive();
        BoxAnswer box;
        box.next(QMessageBox::Ok);
        // F1 opens the About box; the queued answer records its caption and text.
        QTest::keyClick(window.get(), Qt::Key_F1);
        QCOMPARE(box.shown, 1);
        QCOMPARE(box.caption, QStringLiteral("About Voltaris"));
        for (const QString& part :
             {QStringLiteral("Voltaris ") + QString::fromLatin1(kVersion),
              QStringLiteral("QV6200 power-management chip"), QStringLiteral("QVKIT6200"), QStringLiteral("QVKIT6202")})
            QVERIFY2(box.text.contains(part), qPrintable(box.text));

        box.next(QMessageBox::Ok);
        // A click on the banner opens the same box, and its tooltip names F1.
        QTest::mouseClick(child<QLabel>("ImageBanner"), Qt::LeftButton);
        QCOMPARE(box.shown, 2);
        QCOMPARE(child<QLabel>("ImageBanner")->toolTip(), QStringLiteral("About Voltaris (F1)"));
    }

    void commandLine_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("tolerateForeign");
        // An empty port means none given; an empty errorPart means no error is expected.
        QTest::addColumn<QString>("port");  // empty: none given
        QTest::addColumn<bool>("verbose");
        QTest::addColumn<QString>("errorPart");  // empty: no error
        QTest::newRow("nothing") << QStringList{"voltaris"} << false << "" << false << "";
        QTest::newRow("sim, verbose") << QStringList{"voltaris", "--port", "sim", "--verbose"} << false << "sim" << true
                                      << "";
        QTest::newRow("equals form") << QStringList{"voltaris", "--port=sim:6202"} << false << "sim:6202" << false
                                     << "";
        QTest::newRow("serial path") << QStringList{"voltaris", "--port", "serial:/dev/ttyUSB0"} << false
                                     << "serial:/dev/ttyUSB0" << false << "";
        // With foreign options tolerated, an unknown port value is still refused, and the error
        // lists the accepted forms.
        QTest::newRow("unknown port names the forms") << QStringList{"voltaris", "--port", "com3"} << true << ""
                                                      << false << "auto, ftdi, serial:PATH, sim, sim:6202";
        QTest::newRow("port without value")
            << QStringList{"voltaris", "--port"} << true << "" << false << "needs a value";
        // Qt's own options pass only when foreign options are tolerated; without that an unknown
        // option is refused.
        QTest::newRow("Qt's own option tolerated early")
            << QStringList{"voltaris", "-platform", "offscreen"} << true << "" << false << "";
        QTest::newRow("unknown option refused late")
            << QStringList{"voltaris", "--frobnicate"} << false << "" << false << "--frobnicate";
    }
    void commandLine() {
        QFETCH(QStringList, args);
        QFETCH(bool, tolerateForeign);
        QFETCH(QString, port);
        QFETCH(bool, verbose);
        QFETCH(QString, errorPart);
        const GuiOptions o = parseGuiOptions(args, tolerateForeign);
        // contains("") is always true, so rows with no error rely on the next check that the error
        // is empty.
        QCOMPARE(QString::fromStdString(o.error).contains(errorPart), true);
        QCOMPARE(o.error.empty(), errorPart.isEmpty());
        // value_or("") lets a missing port compare equal to an empty expected one.
        QCOMPARE(QString::fromStdString(o.port.value_or("")), port);
        QCOMPARE(o.verbose, verbose);
    }
};

int main(int argc, char** argv) {
    // The platform is chosen when QApplication is built, so the offscreen default is set first and
    // only if none was given.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // After the application and before the first window, so every window keeps its habits in the
    // sandbox.
    const HabitsSandbox habits;
    applyLook(app);
    MainWindowTest test;
    // qExec also receives argc and argv, so test names and QTest options on the command line
    // select and control the run.
    return QTest::qExec(&test, argc, argv);
}

#include "MainWindowTest.moc"
