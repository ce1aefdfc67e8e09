// The main window shell against a kit that never appears: start-up state,
// the activity log, the connection-driven controls and the Test page's
// failure path.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>

#include "app/CommandLine.h"
#include "app/LedIndicator.h"
#include "app/Look.h"
#include "app/MainWindow.h"

using namespace voltaris;

namespace {

// Nothing is ever attached: the connection manager keeps probing, every write fails.
class AbsentBridge : public UsbBridge {
public:
    FtStatus openEx(const std::string&) override { return FT_DEVICE_NOT_FOUND; }
    FtStatus close() override { return FT_OK; }
    bool isOpen() const override { return false; }
    FtStatus getDeviceInfo() override { return FT_INVALID_HANDLE; }
    FtStatus setBaudRate(std::uint32_t) override { return FT_INVALID_HANDLE; }
    FtStatus setLatencyTimer(std::uint8_t) override { return FT_INVALID_HANDLE; }
    FtStatus setFlowControl(std::uint16_t, std::uint8_t, std::uint8_t) override { return FT_INVALID_HANDLE; }
    FtStatus setUsbParameters(std::uint32_t, std::uint32_t) override { return FT_INVALID_HANDLE; }
    FtStatus setDataCharacteristics(std::uint8_t, std::uint8_t, std::uint8_t) override { return FT_INVALID_HANDLE; }
    FtStatus setTimeouts(std::uint32_t, std::uint32_t) override { return FT_INVALID_HANDLE; }
    FtStatus purge(std::uint32_t) override { return FT_INVALID_HANDLE; }
    FtStatus getQueueStatus(std::uint32_t& queued) override {
        queued = 0;
        return FT_INVALID_HANDLE;
    }
    FtStatus read(std::uint8_t*, std::uint32_t, std::uint32_t& got) override {
        got = 0;
        return FT_INVALID_HANDLE;
    }
    FtStatus write(const std::uint8_t*, std::uint32_t, std::uint32_t& written) override {
        written = 0;
        return FT_INVALID_HANDLE;
    }
    std::string lastErrorText() const override { return {}; }
    std::string describe() const override { return "absent"; }
};

struct LogLine {
    QString stamp, text;
    QColor stampColour, textColour;
};

// Lines of the log view; a line is a block, the stamp its first fragment.
QList<LogLine> logLines(const QTextEdit* log) {
    QList<LogLine> lines;
    for (QTextBlock b = log->document()->begin(); b.isValid(); b = b.next()) {
        if (b.text().isEmpty() && !b.next().isValid()) break;  // the empty block after the last line feed
        LogLine line;
        int part = 0;
        for (auto it = b.begin(); !it.atEnd(); ++it, ++part) {
            const QTextFragment f = it.fragment();
            if (part == 0) {
                line.stamp = f.text();
                line.stampColour = f.charFormat().foreground().color();
            } else {
                line.text += f.text();
                line.textColour = f.charFormat().foreground().color();
            }
        }
        lines << line;
    }
    return lines;
}

const QRegularExpression kStamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d : $"));
const QColor kFuchsia(255, 0, 255), kGrey(128, 128, 128);

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> window;

    template <class T>
    T* child(const char* name) {
        T* w = window->findChild<T*>(QString::fromLatin1(name));
        if (!w) qFatal("no control %s", name);
        return w;
    }
    QTextEdit* log() { return child<QTextEdit>("RichEditLogfile"); }
    QLabel* status() { return child<QLabel>("PanelStatus"); }

private slots:
    void init() {
        CoreOptions options;
        options.settingsPath = "/nonexistent/settings.ini";
        window = std::make_unique<MainWindow>(std::make_unique<AbsentBridge>(), options);
    }
    void cleanup() { window.reset(); }

    void startUpState() {
        QCOMPARE(window->windowTitle(), QStringLiteral("QV6200 Voltaris 2.01"));
        QCOMPARE(window->size(), QSize(1007, 662));
        QCOMPARE(window->minimumSize(), window->maximumSize());

        auto* pages = child<QTabWidget>("PageControl1");
        const QStringList titles{"Configure", "Measure", "Visualize", "Activity", "Test"};
        QCOMPARE(pages->count(), titles.size());
        for (int i = 0; i < titles.size(); ++i) {
            QCOMPARE(pages->tabText(i), titles[i]);
            QCOMPARE(pages->isTabVisible(i), titles[i] != QLatin1String("Test"));
        }

        for (const char* name : {"BitBtnOpen", "BitBtnSave", "BitBtnRAMReadAll", "BitBtnRAMWriteAll", "BitBtnEEPromReadAll",
                                 "BitBtnEEPROMWriteAll", "BitBtnEEPROMWriteSingle", "SpeedButtonMeasureStart"})
            QVERIFY2(child<QToolButton>(name)->isHidden(), name);
        QVERIFY(child<QToolButton>("SpeedButtonMeasureStart")->isCheckable());
        QCOMPARE(child<QToolButton>("SpeedButtonMeasureStart")->size(), QSize(48, 96));

        const auto lines = logLines(log());
        QCOMPARE(lines.size(), 1);
        QVERIFY2(kStamp.match(lines[0].stamp).hasMatch(), qPrintable(lines[0].stamp));
        QCOMPARE(lines[0].stampColour, kGrey);
        QCOMPARE(lines[0].text, QStringLiteral("QV6200 Voltaris started"));
        QCOMPARE(lines[0].textColour, kFuchsia);
        QCOMPARE(status()->text(), QStringLiteral("  QV6200 Voltaris started"));
        QCOMPARE(status()->palette().color(QPalette::WindowText), kFuchsia);

        QCOMPARE(child<QLabel>("PanelUSBConnect")->text(), QStringLiteral("  USB disconnected"));
        QCOMPARE(child<LedIndicator>("ShapeUSBLED")->color(), QColor(255, 0, 0));

        auto* rate = child<QComboBox>("ComboBoxSampeRate");
        QCOMPARE(rate->count(), 3);
        QCOMPARE(rate->currentText(), QStringLiteral("3.125 ksps"));
        QCOMPARE(window->core().state().sampleRateIndex, 2);

        auto* timer = child<QTimer>("TimerCyclic");
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 300);

        QCOMPARE(child<QLabel>("Label36")->text(), QStringLiteral("0"));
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
            window->appendLogLine("14:03:27.045 : ", c.text, c.colour);
            QCOMPARE(status()->text(), QStringLiteral("  ") + QString::fromLatin1(c.text));
            QCOMPARE(status()->palette().color(QPalette::WindowText), c.rgb);
        }
        // Every earlier line keeps its own colours after later appends.
        const auto lines = logLines(log());
        QCOMPARE(lines.size(), 1 + int(std::size(cases)));
        for (int i = 0; i < int(std::size(cases)); ++i) {
            const LogLine& l = lines[i + 1];
            QCOMPARE(l.stamp, QStringLiteral("14:03:27.045 : "));
            QCOMPARE(l.stampColour, kGrey);
            QCOMPARE(l.text, QString::fromLatin1(cases[i].text));
            if (!l.text.isEmpty()) QCOMPARE(l.textColour, cases[i].rgb);
        }
    }

    void clearLeavesOnlyTheClearLine() {
        window->appendLogLine("10:00:00.000 : ", "something", LogColour::Blue);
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
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[1].text, QStringLiteral("******************** USER TIME STAMP ********************"));
        QCOMPARE(lines[1].textColour, kFuchsia);
    }

    void connectionDrivesControls() {
        const char* shownWhenConnected[] = {"BitBtnEEPromReadAll", "BitBtnEEPROMWriteAll", "SpeedButtonMeasureStart",
                                            "BitBtnOpen", "BitBtnSave"};
        const char* alwaysHidden[] = {"BitBtnRAMReadAll", "BitBtnRAMWriteAll", "BitBtnEEPROMWriteSingle"};
        const char* enabledWhenConnected[] = {"TreeView1", "ButtonInitSequence", "ComboBoxSampeRate", "CheckBoxRecord"};

        for (bool connected : {true, false, true}) {
            window->connectionChanged(connected);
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
        mode->setText(QStringLiteral("0x01"));
        iface->setText(QStringLiteral("0x00"));
        QString caption, text;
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

    void closeRunsTheShutdown() {
        QVERIFY(window->close());
        QVERIFY(window->core().isShutDown());
        QVERIFY(!child<QTimer>("TimerCyclic")->isActive());
    }

    void commandLine_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("tolerateForeign");
        QTest::addColumn<QString>("port");  // empty: none given
        QTest::addColumn<bool>("verbose");
        QTest::addColumn<QString>("errorPart");  // empty: no error
        QTest::newRow("nothing") << QStringList{"voltaris"} << false << "" << false << "";
        QTest::newRow("sim, verbose") << QStringList{"voltaris", "--port", "sim", "--verbose"} << false << "sim" << true << "";
        QTest::newRow("equals form") << QStringList{"voltaris", "--port=sim:6202"} << false << "sim:6202" << false << "";
        QTest::newRow("serial path") << QStringList{"voltaris", "--port", "serial:/dev/ttyUSB0"} << false
                                     << "serial:/dev/ttyUSB0" << false << "";
        QTest::newRow("unknown port names the forms")
            << QStringList{"voltaris", "--port", "com3"} << true << "" << false << "auto, ftdi, serial:PATH, sim, sim:6202";
        QTest::newRow("port without value") << QStringList{"voltaris", "--port"} << true << "" << false << "needs a value";
        QTest::newRow("Qt's own option tolerated early") << QStringList{"voltaris", "-platform", "offscreen"} << true << ""
                                                         << false << "";
        QTest::newRow("unknown option refused late") << QStringList{"voltaris", "--frobnicate"} << false << "" << false
                                                     << "--frobnicate";
    }
    void commandLine() {
        QFETCH(QStringList, args);
        QFETCH(bool, tolerateForeign);
        QFETCH(QString, port);
        QFETCH(bool, verbose);
        QFETCH(QString, errorPart);
        const GuiOptions o = parseGuiOptions(args, tolerateForeign);
        QCOMPARE(QString::fromStdString(o.error).contains(errorPart), true);
        QCOMPARE(o.error.empty(), errorPart.isEmpty());
        QCOMPARE(QString::fromStdString(o.port.value_or("")), port);
        QCOMPARE(o.verbose, verbose);
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    applyLook(app);
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MainWindowTest.moc"
