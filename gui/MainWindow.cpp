/*
 * Runs the main window as the host of AppCore. It wraps the Designer form into the Measure,
 * Configure and Visualize pages and the trigger strip, then builds the core with itself as host
 * and starts it. Qt signals and shortcuts reach handlers that call the core, while the core calls
 * back through the Host methods to log, ask questions, show pictures and redraw charts;
 * wakeUiThread moves work from other threads onto the UI thread. A 300 ms timer drives the core's
 * poll, the recording check and the link counters. Habits and capacitances are restored at
 * construction and saved on close.
 */
#include "gui/MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTextCursor>
#include <QTreeView>
#include <QTreeWidget>

#include "Version.h"
#include "base/FileSafety.h"
#include "base/Format.h"
#include "gui/BitFieldValueDialog.h"
#include "gui/CapacitanceDialog.h"
#include "gui/ChannelSelectDialog.h"
#include "gui/ConfigurePage.h"
#include "gui/FeaturesDialog.h"
#include "gui/Habits.h"
#include "gui/Look.h"
#include "gui/MeasurePage.h"
#include "gui/Text.h"
#include "gui/TriggerStrip.h"
#include "gui/VisualizePage.h"
#include "recording/CsvWriter.h"
#include "recording/Recover.h"
#include "recording/SampleSource.h"
#include "recording/Writer.h"
#include "registers/Thresholds.h"
#include "ui_MainWindow.h"

namespace voltaris {

namespace {

// Maps a log colour through rgbOf; used for log lines and the status panel.
QColor qcolor(LogColour c) {
    const Rgb rgb = rgbOf(c);
    return {rgb.r, rgb.g, rgb.b};
}

// Rendered by hand rather than through the SVG icon plugin, which a minimal
// Qt installation may lack.
QPixmap svgPixmap(const QString& path, QSize size, qreal ratio) { return svgPicture(path, size, ratio); }

// Two pixmaps, at pixel ratios 1 and 2, so the icon stays sharp on a high-density screen.
QIcon svgIcon(const QString& path, QSize size) {
    QIcon icon;
    icon.addPixmap(svgPixmap(path, size, 1.0));
    icon.addPixmap(svgPixmap(path, size, 2.0));
    return icon;
}

// The wait cursor while a handler blocks the window; a message box on top
// gets the arrow back for as long as it is open.
class WaitCursor {
public:
    // Override cursors stack: a WaitCursor(Qt::ArrowCursor) inside a wait puts the arrow on top,
    // and each destructor removes only its own.
    explicit WaitCursor(Qt::CursorShape shape = Qt::WaitCursor) { QApplication::setOverrideCursor(QCursor(shape)); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Red matches LedIndicator's own starting colour; connectionChanged switches between the two.
const QColor kLedOff(255, 0, 0);
const QColor kLedOn(0, 255, 0);

}  // namespace

// Order matters here: the pages wrap form widgets, the window's own setup follows, and only then
// is the core built with this window as its host and started, so every callback it makes finds its
// widgets in place.
MainWindow::MainWindow(std::unique_ptr<UsbBridge> bridge, CoreOptions options, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::MainWindow>()) {
    ui_->setupUi(this);
    measure_ = new MeasurePage(ui_->TabSheetMeasure, ui_->ImageMeasure);
    configure_ = new ConfigurePage(ui_->TreeView1, ui_->EditRegisterSearch, ui_->GroupBoxRegisterDetails);
    // InitChartSeries: before the chart update thread starts with the core.
    visualize_ = new VisualizePage(ui_->GroupBox4, ui_->GroupBox5, ui_->LabelMeasureTime, ui_->LabelSampleTime);
    // Below the charts, above the sample-rate row.
    triggerStrip_ = new TriggerStrip(ui_->TabSheetVisualize);
    // Absolute coordinates inside the Visualize tab; the window has a fixed size and its widgets
    // are placed by position.
    triggerStrip_->setGeometry(9, 460, 904, 26);
    setWindowTitle(QString::fromLatin1(kMainWindowCaption));
    setFixedSize(1007, 662);
    setUpLooks();
    connectHandlers();
    setUpShortcuts();
    // Centred first, so a stored geometry that restores replaces the centre, while one that fails
    // leaves it.
    centreOnScreen();
    // Before the core starts: a configuration loaded later still wins over
    // the remembered channels.
    restoreHabits();

    // Started before the core exists, but it can fire only once the event loop runs, and
    // TimerCyclicTimer also returns while core_ is null.
    TimerCyclic.setObjectName(QStringLiteral("TimerCyclic"));
    TimerCyclic.setInterval(300);
    connect(&TimerCyclic, &QTimer::timeout, this, &MainWindow::TimerCyclicTimer);
    TimerCyclic.start();

    // From here on the core may call any of the host methods below.
    core_ = std::make_unique<AppCore>(*this, std::move(bridge), std::move(options));
    visualize_->setSampleStore(&core_->sampleStore());
    // Needs core_->settings() for the defaults, so it cannot move above the core's construction.
    restoreCapacitances();
    triggerStrip_->attach(core_.get(), visualize_);
    // currentIndexChanged fires only on a change, so the form's initial index is pushed into the
    // core's state by hand, before start().
    ComboBoxSampeRateChange();
    core_->start();
    // Once the window is up, so the question has a window to belong to.
    QTimer::singleShot(0, this, &MainWindow::offerRecordingRecovery);
    // Queued in this order, so the question about an in-progress file comes before the one about
    // an HDF5 recording.
    QTimer::singleShot(0, this, &MainWindow::offerRecovery);
}

// Reads the marker that CheckBoxRecordClick sets for an HDF5 recording; an empty marker, a file
// that does not open or one that finished leaves nothing to ask.
void MainWindow::offerRecovery() {
    const QString file = runningRecording();
    if (file.isEmpty()) return;
    // Cleared first, so declining, a failed recovery or a crash during it never brings the
    // question back.
    setRunningRecording({});  // asked once
    std::string error;
    // Closed before recover(): while this process holds the file open, HDF5
    // would hand recover() the same open file and it would look finished.
    if (const auto reader = recording::Reader::open(file.toStdString(), error); !reader || !reader->unfinished())
        return;
    const std::string name = file.toStdString();
    if (!ask("The recording " + name +
                 " did not finish: the program stopped while it was recording. Recover it now? It keeps every "
                 "sample saved up to half a second before the stop.",
             kApplicationTitle, QuestionButtons::YesNo))
        return;
    recording::RecoverResult result;
    // recover() returns an error text on failure; otherwise result holds the sample count.
    if (const auto failed = recording::recover(file.toStdString(), result)) {
        showMessage(*failed, kApplicationTitle, MessageIcon::Error);
        return;
    }
    core_->log("Recording " + name + " recovered: " + std::to_string(result.samples) + " samples", LogColour::Fuchsia);
}

// Everything that reaches the core or its sample store is detached first, so no widget touches
// them while the core shuts down.
MainWindow::~MainWindow() {
    TimerCyclic.stop();
    triggerStrip_->detach();
    visualize_->setSampleStore(nullptr);
    core_.reset();  // joins the workers while every widget still exists
}

void MainWindow::setUpLooks() {
    setWindowIcon(svgIcon(QStringLiteral(":/voltaris.svg"), QSize(64, 64)));

    // The banner is drawn at the screen's own pixel ratio so that it stays sharp.
    const qreal ratio = devicePixelRatioF();
    ui_->ImageBanner->setPixmap(svgPixmap(QStringLiteral(":/banner.svg"), ui_->ImageBanner->size(), ratio));
    // The window has no menu bar; the banner, the program's name plate, leads to the About box.
    ui_->ImageBanner->setToolTip(QStringLiteral("About Voltaris (F1)"));
    ui_->ImageBanner->setCursor(Qt::PointingHandCursor);
    // Banner clicks arrive in eventFilter, since a QLabel has no clicked signal.
    ui_->ImageBanner->installEventFilter(this);

    const struct {
        QToolButton* button;
        const char* svg;
    } tools[] = {
        {ui_->BitBtnOpen, ":/open.svg"},
        {ui_->BitBtnSave, ":/save.svg"},
        {ui_->BitBtnRAMReadAll, ":/ram_read.svg"},
        {ui_->BitBtnRAMWriteAll, ":/ram_write.svg"},
        {ui_->BitBtnEEPromReadAll, ":/eeprom_read.svg"},
        {ui_->BitBtnEEPROMWriteAll, ":/eeprom_write.svg"},
        {ui_->BitBtnEEPROMWriteSingle, ":/eeprom_write_single.svg"},
        {ui_->BitBtnEEPROMCompare, ":/eeprom_compare.svg"},
    };
    // All eight start hidden; connectionChanged later shows five of them, while the RAM transfers
    // and the single EEPROM write stay hidden.
    for (const auto& t : tools) {
        t.button->setIcon(svgIcon(QString::fromLatin1(t.svg), t.button->iconSize()));
        t.button->hide();
    }
    // The measurement toggle shows what a click will do: start, or stop.
    QIcon measure;
    const QSize measureSize = ui_->SpeedButtonMeasureStart->iconSize();
    // The checkable button shows the start picture when unchecked and the stop picture when
    // checked, each at ratios 1 and 2.
    for (qreal r : {1.0, 2.0}) {
        measure.addPixmap(svgPixmap(QStringLiteral(":/measure_start.svg"), measureSize, r), QIcon::Normal, QIcon::Off);
        measure.addPixmap(svgPixmap(QStringLiteral(":/measure_stop.svg"), measureSize, r), QIcon::Normal, QIcon::On);
    }
    ui_->SpeedButtonMeasureStart->setIcon(measure);
    ui_->SpeedButtonMeasureStart->hide();

    // Tool tips are the hints of the design; Qt shows them after the usual delay.
    ui_->ShapeUSBLED->setColor(kLedOff);

    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPointSizeF(8.5);
    ui_->RichEditLogfile->setFont(mono);
    ui_->RichEditLogfile->document()->setDocumentMargin(6);

    QFont valueFont = font();
    valueFont.setBold(true);
    // The labels that show read-back values and link counters get the bold font.
    for (QLabel* l :
         {ui_->LabelSysStatusVbus, ui_->LabelSysStatusErrorComm, ui_->LabelSysStatusErrorSys, ui_->LabelModeMode,
          ui_->LabelModeInterface, ui_->LabelADCVal, ui_->LabelADCMainRate, ui_->LabelHRVStatusPins,
          ui_->LabelHRVStatusVbus, ui_->Label36, ui_->LabelFramesDropped, ui_->LabelBytesSkipped})
        l->setFont(valueFont);

    // The measure picture sits on white whichever palette applyLook chose.
    QPalette sheet = ui_->ImageMeasure->palette();
    sheet.setColor(QPalette::Window, Qt::white);
    ui_->ImageMeasure->setPalette(sheet);
    // The Init button belongs with the device it initialises.
    ui_->ButtonInitSequence->setParent(measure_->deviceDiscovery());
    ui_->ButtonInitSequence->setGeometry(196, 12, 68, 24);
    ui_->ButtonInitSequence->show();

    ui_->PageControl1->setTabVisible(ui_->PageControl1->indexOf(ui_->TabSheetVisualize), true);
    // Between the sample-time label and the Record box.
    openRecording_ = new QPushButton(QStringLiteral("Open recording..."), ui_->TabSheetVisualize);
    openRecording_->setObjectName(QStringLiteral("ButtonOpenRecording"));
    openRecording_->setGeometry(640, 489, 110, 24);
    openRecording_->setToolTip(QStringLiteral("Show an .h5 or .csv recording on the charts (Ctrl+Shift+O)"));
    liveData_ = new QPushButton(QStringLiteral("Live data"), ui_->TabSheetVisualize);
    liveData_->setObjectName(QStringLiteral("ButtonLiveData"));
    liveData_->setGeometry(754, 489, 80, 24);
    // Shown only while a recording replaces the live data on the charts.
    liveData_->hide();
    connect(openRecording_, &QPushButton::clicked, this, &MainWindow::ButtonOpenRecordingClick);
    connect(liveData_, &QPushButton::clicked, this, &MainWindow::ButtonLiveDataClick);
    // The Test page is a service page: complete, but only code brings it up.
    ui_->PageControl1->setTabVisible(ui_->PageControl1->indexOf(ui_->TabSheetTest), false);
    // The first page; restoreHabits may switch to the remembered one afterwards.
    ui_->PageControl1->setCurrentIndex(0);
}

void MainWindow::connectHandlers() {
    connect(ui_->ButtonLogClear, &QPushButton::clicked, this, &MainWindow::ButtonLogClearClick);
    connect(ui_->ButtonLogTimeStamp, &QPushButton::clicked, this, &MainWindow::ButtonLogTimeStampClick);
    connect(ui_->ButtonInitSequence, &QPushButton::clicked, this, &MainWindow::ButtonInitSequenceClick);
    connect(ui_->ComboBoxSampeRate, &QComboBox::currentIndexChanged, this, &MainWindow::ComboBoxSampeRateChange);
    connect(ui_->ButtonGetSysStatus, &QPushButton::clicked, this, &MainWindow::ButtonGetSysStatusClick);
    connect(ui_->ButtonGetMode, &QPushButton::clicked, this, &MainWindow::ButtonGetModeClick);
    connect(ui_->ButtonGetADCConfig, &QPushButton::clicked, this, &MainWindow::ButtonGetADCConfigClick);
    connect(ui_->ButtonGetHRVStatus, &QPushButton::clicked, this, &MainWindow::ButtonGetHRVStatusClick);
    connect(ui_->ButtonWakeup, &QPushButton::clicked, this, &MainWindow::ButtonWakeupClick);
    connect(ui_->Button1, &QPushButton::clicked, this, &MainWindow::Button1Click);

    // Each board switch picture paired with the handler that toggles that switch; a new switch
    // needs a row here and a slot of its own.
    const std::pair<BoardSwitch, void (MainWindow::*)()> switches[] = {
        {BoardSwitch::HrvConnect, &MainWindow::ImageSW_HRV_INClick},
        {BoardSwitch::LtsConnect, &MainWindow::ImageSW_LTS_OUTClick},
        {BoardSwitch::HrvDischarge, &MainWindow::ImageSW_HRV_GNDClick},
        {BoardSwitch::LtsDischarge, &MainWindow::ImageSW_LTS_GNDClick},
        {BoardSwitch::StsDischarge, &MainWindow::ImageSW_STS_GNDClick},
    };
    for (const auto& [which, slot] : switches)
        connect(measure_->switchImage(which), &PictureButton::clicked, this, slot);
    connect(measure_->modeImage(), &PictureButton::clicked, this, &MainWindow::ImageSW_USBClick);
    connect(measure_->interfaceImage(), &PictureButton::clicked, this, &MainWindow::ImageSWI2CClick);
    connect(measure_->chipButton(), &PictureButton::clicked, this, &MainWindow::ImageQV6200ButtonClick);
    // Every AD picture shares one handler.
    for (PictureButton* ad : measure_->adImages())
        connect(ad, &PictureButton::clicked, this, &MainWindow::ImageAD_HRVClick);
    connect(ui_->SpeedButtonMeasureStart, &QToolButton::clicked, this, &MainWindow::SpeedButtonMeasureStartClick);

    // itemClicked updates the details for any item; currentItemChanged does so only below the root
    // (see TreeView1Change).
    connect(ui_->TreeView1, &QTreeWidget::itemClicked, this, &MainWindow::TreeView1Click);
    connect(ui_->TreeView1, &QTreeWidget::currentItemChanged, this, &MainWindow::TreeView1Change);
    connect(ui_->TreeView1, &QTreeWidget::itemDoubleClicked, this, &MainWindow::TreeView1DblClick);
    connect(ui_->TreeView1, &QTreeWidget::customContextMenuRequested, this, &MainWindow::TreeView1ContextPopup);
    connect(configure_->expandAction(), &QAction::triggered, this, &MainWindow::MenueExpandTreeViewClick);
    connect(configure_->collapseAction(), &QAction::triggered, this, &MainWindow::MenueCollapseTreeViewClick);
    connect(visualize_, &VisualizePage::legendClicked, this, &MainWindow::ShowChannelSelect);
    connect(visualize_, &VisualizePage::exportRangeClicked, this, &MainWindow::ChartExportRangeClick);
    connect(visualize_, &VisualizePage::savePictureClicked, this, &MainWindow::ChartSavePictureClick);
    connect(visualize_, &VisualizePage::capacitanceClicked, this, &MainWindow::ChartCapacitanceClick);
    connect(ui_->CheckBoxRecord, &QCheckBox::clicked, this, &MainWindow::CheckBoxRecordClick);
    connect(ui_->BitBtnOpen, &QToolButton::clicked, this, &MainWindow::BitBtnOpenClick);
    connect(ui_->BitBtnSave, &QToolButton::clicked, this, &MainWindow::BitBtnSaveClick);
    connect(ui_->BitBtnEEPromReadAll, &QToolButton::clicked, this, &MainWindow::BitBtnEEPromReadAllClick);
    connect(ui_->BitBtnEEPROMWriteAll, &QToolButton::clicked, this, &MainWindow::BitBtnEEPROMWriteAllClick);
    connect(ui_->BitBtnEEPROMCompare, &QToolButton::clicked, this, &MainWindow::BitBtnEEPROMCompareClick);
    // Ctrl+F from any page leads to the register search.
    connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this, [this] {
        // Without a kit the search box is disabled, and then the key does nothing.
        if (!ui_->EditRegisterSearch->isEnabled()) return;
        ui_->PageControl1->setCurrentWidget(ui_->TabSheetConfigure);
        ui_->EditRegisterSearch->setFocus(Qt::ShortcutFocusReason);
        ui_->EditRegisterSearch->selectAll();
    });
}

void MainWindow::setUpShortcuts() {
    // Each button paired with the key that clicks it.
    const std::pair<QAbstractButton*, QKeySequence> keys[] = {
        {ui_->BitBtnOpen, QKeySequence(Qt::CTRL | Qt::Key_O)},
        {ui_->BitBtnSave, QKeySequence(Qt::CTRL | Qt::Key_S)},
        {ui_->BitBtnEEPromReadAll, QKeySequence(Qt::CTRL | Qt::Key_R)},
        {ui_->BitBtnEEPROMWriteAll, QKeySequence(Qt::CTRL | Qt::Key_W)},
        {ui_->SpeedButtonMeasureStart, QKeySequence(Qt::Key_F5)},
    };
    for (const auto& entry : keys) {
        // Not a structured binding: clang 14 cannot capture one.
        QAbstractButton* const button = entry.first;
        const QKeySequence& key = entry.second;
        auto* shortcut = new QShortcut(key, this);  // the whole window, whichever page shows
        // A click, so the handler runs with its guards; without a kit the
        // button is hidden and the key does nothing, as there is nothing to click.
        connect(shortcut, &QShortcut::activated, button, [button] {
            if (button->isVisible() && button->isEnabled()) button->click();
        });
        // The key is appended to the button's tooltip in portable text, for example " (Ctrl+O)".
        button->setToolTip(button->toolTip() + QStringLiteral(" (") + key.toString(QKeySequence::PortableText) +
                           QLatin1Char(')'));
    }
    connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this, &MainWindow::ImageBannerClick);
    // Not tied to any button's visibility, so a recording can be opened without a kit.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), this), &QShortcut::activated, this,
            &MainWindow::ButtonOpenRecordingClick);
}

void MainWindow::centreOnScreen() {
    // screen() can be null before the window is shown; with no screen at all nothing moves.
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    QRect r = rect();
    r.moveCenter(s->availableGeometry().center());
    move(r.topLeft());
}

// ---- Host -------------------------------------------------------------------

void MainWindow::appendLogLine(const std::string& stamp, const std::string& text, LogColour colour) {
    QTextEdit* log = ui_->RichEditLogfile;
    QScrollBar* bar = log->verticalScrollBar();
    // Only a view already at the bottom follows new lines; one scrolled up for reading stays where
    // it is.
    const bool following = bar->value() == bar->maximum();

    // Append through a cursor at the end: earlier lines are never touched.
    QTextCursor cursor(log->document());
    cursor.movePosition(QTextCursor::End);
    // The log's colours were chosen for white paper; a dark one lightens them.
    const bool dark = isDark(log->palette());
    // On a dark log, readableOn lifts each colour to 4.5:1 against the given background; on a
    // light log the colours are used unchanged.
    auto ink = [dark](LogColour c, const QColor& on) { return dark ? readableOn(qcolor(c), on) : qcolor(c); };
    const QColor paper = log->palette().color(QPalette::Base);
    QTextCharFormat format;
    format.setForeground(ink(LogColour::Grey, paper));
    // The stamp in grey, then the text in its own colour, each inserted with its own format.
    cursor.insertText(qs(stamp), format);
    format.setForeground(ink(colour, paper));
    cursor.insertText(qs(text) + QLatin1Char('\n'), format);
    if (following) bar->setValue(bar->maximum());

    QPalette pal = ui_->PanelStatus->palette();
    // The status panel repeats the latest line in its colour, checked against the panel's own
    // Window colour rather than the log's paper.
    pal.setColor(QPalette::WindowText, ink(colour, pal.color(QPalette::Window)));
    ui_->PanelStatus->setPalette(pal);
    ui_->PanelStatus->setText(QStringLiteral("  ") + qs(text));
}

void MainWindow::showMessage(const std::string& text, const std::string& caption, MessageIcon icon) {
    QMessageBox::Icon qicon = QMessageBox::NoIcon;
    // Maps the core's icon to Qt's; Error becomes Critical.
    switch (icon) {
        case MessageIcon::None:
            qicon = QMessageBox::NoIcon;
            break;
        case MessageIcon::Information:
            qicon = QMessageBox::Information;
            break;
        case MessageIcon::Warning:
            qicon = QMessageBox::Warning;
            break;
        case MessageIcon::Error:
            qicon = QMessageBox::Critical;
            break;
    }
    QMessageBox box(qicon, qs(caption), qs(text), QMessageBox::Ok, this);
    // Declared after the box and before exec(), so the arrow shows for exactly as long as the box
    // is open.
    const WaitCursor arrow(Qt::ArrowCursor);
    box.exec();
}

bool MainWindow::ask(const std::string& text, const std::string& caption, QuestionButtons buttons) {
    // QuestionButtons picks both the pair of buttons and the one that accepts; only that button
    // returns true, so Escape or the close button count as no.
    const auto yes = buttons == QuestionButtons::OkCancel ? QMessageBox::Ok : QMessageBox::Yes;
    const auto no = buttons == QuestionButtons::OkCancel ? QMessageBox::Cancel : QMessageBox::No;
    QMessageBox box(QMessageBox::Warning, qs(caption), qs(text), yes | no, this);
    const WaitCursor arrow(Qt::ArrowCursor);
    return box.exec() == yes;
}

void MainWindow::connectionChanged(bool connected) {
    ui_->ShapeUSBLED->setColor(connected ? kLedOn : kLedOff);
    ui_->PanelUSBConnect->setText(connected ? QStringLiteral("  USB connected") : QStringLiteral("  USB disconnected"));

    // The RAM transfers and the single EEPROM write are not offered; their buttons stay hidden.
    const std::initializer_list<QWidget*> shown{ui_->BitBtnEEPromReadAll, ui_->BitBtnEEPROMWriteAll,
                                                ui_->BitBtnEEPROMCompare, ui_->SpeedButtonMeasureStart,
                                                ui_->BitBtnOpen,          ui_->BitBtnSave};
    const std::initializer_list<QWidget*> enabled{ui_->TreeView1, ui_->EditRegisterSearch, ui_->ButtonInitSequence,
                                                  ui_->ComboBoxSampeRate, ui_->CheckBoxRecord};
    // Without a kit, the file and EEPROM buttons and the measure toggle disappear, and the tree,
    // search, init button, sample rate and record box are greyed; that also silences their
    // shortcuts.
    for (QWidget* w : shown) w->setVisible(connected);
    for (QWidget* w : enabled) w->setEnabled(connected);
    measure_->setSwitchesEnabled(connected);
}

void MainWindow::showSwitchPicture(BoardSwitch which, bool closed) { measure_->showSwitch(which, closed); }

void MainWindow::showModePicture(bool applicationMode) { measure_->showMode(applicationMode); }

void MainWindow::showInterfacePicture(bool i2c) { measure_->showInterface(i2c); }

void MainWindow::setMeasureButtonDown(bool down) {
    // Code moves the button; the click handler must not run again.
    const QSignalBlocker blocker(ui_->SpeedButtonMeasureStart);
    ui_->SpeedButtonMeasureStart->setChecked(down);
}

void MainWindow::showMeasurementVisuals(bool shown) { measure_->showVisuals(shown); }

// A locked rate only greys the combo box; the index stored in the core's state is left as it was.
void MainWindow::setSampleRateLocked(bool locked) { ui_->ComboBoxSampeRate->setEnabled(!locked); }

void MainWindow::showCyclicStatus(const CyclicStatus& status) { measure_->showStatus(status); }

void MainWindow::showKitVariant(bool qvkit6202) { measure_->showKitVariant(qvkit6202); }

void MainWindow::showRegisterTree() { configure_->showTree(core_->registers().tree); }

ChartChannels MainWindow::chartChannels(int graph) const { return visualize_->activity(graph); }

void MainWindow::setChartChannels(int graph, const ChartChannels& active) { visualize_->setActivity(graph, active); }

// Once the core is shut down, a late call no longer redraws the chart.
void MainWindow::refreshChart(int chart) {
    if (core_ && !core_->isShutDown()) visualize_->refresh(chart, *core_);
}

// The target is looked up by name at run time, so drainHandOffs must stay invokable under that
// name; a rename shows up only as invokeMethod returning false.
void MainWindow::wakeUiThread() {
    // Any thread; queued, so it never blocks the worker that calls it. By
    // name, so the queued call is Qt's own object from end to end: a lambda's
    // object would be built here and freed by Qt, across threads that meet
    // only inside Qt, where ThreadSanitizer cannot follow.
    QMetaObject::invokeMethod(this, "drainHandOffs", Qt::QueuedConnection);
}

void MainWindow::drainHandOffs() {
    // Runs on the UI thread and does nothing once core_ is gone.
    if (core_) core_->drainHandOffs();
}

// ---- lifecycle ----------------------------------------------------------------

void MainWindow::restoreHabits() {
    QTabWidget* pages = ui_->PageControl1;
    // loadHabits already dropped a page outside 0 to count-1, folders that no longer exist and a
    // geometry that is off every screen.
    const Habits habits = loadHabits(pages->count());
    if (!habits.geometry.isEmpty() && !restoreGeometry(habits.geometry)) centreOnScreen();
    // The Test page comes up by code only, never by itself.
    if (habits.page && pages->isTabVisible(*habits.page)) pages->setCurrentIndex(*habits.page);
    configurationFolder_ = habits.configurationFolder;
    recordingFolder_ = habits.recordingFolder;
    exportFolder_ = habits.exportFolder;
    pictureFolder_ = habits.pictureFolder;
    // Only the charts that have a stored set change; the others keep their default channels.
    for (int graph : {1, 2})
        if (const auto& active = habits.charts[graph - 1]) visualize_->setActivity(graph, *active);
}

void MainWindow::rememberHabits() {
    Habits habits;
    // Every field comes from the current state, so saveHabits also removes keys whose folders are
    // empty.
    habits.geometry = saveGeometry();
    // Stored even when it is the hidden Test page; restoreHabits refuses that page because its tab
    // is not visible.
    habits.page = ui_->PageControl1->currentIndex();
    habits.configurationFolder = configurationFolder_;
    habits.recordingFolder = recordingFolder_;
    habits.exportFolder = exportFolder_;
    habits.pictureFolder = pictureFolder_;
    for (int graph : {1, 2}) habits.charts[graph - 1] = chartChannels(graph);
    saveHabits(habits);
}

namespace {

// Only remembered channels replace the settings.ini default: defaults {1e-6, 2e-6} with just the
// second channel remembered as 0 give {1e-6, 0}.
analysis::Capacitances withRemembered(analysis::Capacitances farads, const RememberedCapacitances& remembered) {
    for (std::size_t k = 0; k < kChannels; ++k)
        if (remembered[k]) farads[k] = *remembered[k];
    return farads;
}

}  // namespace

void MainWindow::restoreCapacitances() {
    const analysis::StorageDefaults defaults = analysis::storageCapacitances(core_->settings());
    // Problems with settings.ini's defaults are logged in red; the values that came back are still
    // used.
    for (const std::string& problem : defaults.problems) core_->log(problem, LogColour::Red);
    visualize_->setCapacitances(withRemembered(defaults.farads, rememberedCapacitances()));
}

void MainWindow::ChartCapacitanceClick(int) {
    // settings.ini is read afresh: an edit counts from the next dialog on.
    const analysis::Capacitances defaults = analysis::storageCapacitances(core_->settings()).farads;
    // choose() returns nothing on cancel, and then nothing is stored or changed.
    const auto chosen = CapacitanceDialog::choose(visualize_->capacitances(), defaults, this);
    if (!chosen) return;
    // A value equal to the default is not remembered, so a later default counts for it.
    RememberedCapacitances remembered;
    for (std::size_t k = 0; k < kChannels; ++k)
        if ((*chosen)[k] != defaults[k]) remembered[k] = (*chosen)[k];
    // Every channel's key is rewritten, so channels now back at their default lose any older
    // remembered value.
    rememberCapacitances(remembered);
    visualize_->setCapacitances(*chosen);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Saved first, while the window still has its geometry and every page its state.
    rememberHabits();
    // Stopped before shutdown, so no poll runs against a core that is going away.
    TimerCyclic.stop();
    // A recording that could not be given its name: the box names the file
    // that keeps its data, and the next start offers it.
    if (const auto error = core_->shutdown()) showMessage(*error, kApplicationTitle, MessageIcon::Error);
    // Checked only after shutdown, which may leave the in-progress file behind.
    rememberUnfinishedRecording();
    setRunningRecording({});  // closed with the core
    event->accept();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Only a left-button release on the banner is consumed; every other event goes on to
    // QMainWindow.
    if (watched == ui_->ImageBanner && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        ImageBannerClick();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::ImageBannerClick() {
    QMessageBox::about(this, QStringLiteral("About Voltaris"),
                       QStringLiteral("<p><b>Voltaris %1</b></p>"
                                      "<p>The bench program for the QVKIT6200 and QVKIT6202 development kits "
                                      "of the QV6200 power-management chip.</p>")
                           .arg(QString::fromLatin1(kVersion)));
}

void MainWindow::TimerCyclicTimer() {
    // The timer may still fire between the shutdown in closeEvent and destruction.
    if (!core_ || core_->isShutDown()) return;
    // Every 300 ms: one poll of the core, then the recording's state and the link counters.
    core_->timerCyclic();
    checkRecording();
    showLinkCounters();
}

void MainWindow::showLinkCounters() {
    const LinkCounters c = core_->linkCounters();
    ui_->Label36->setText(QString::number(c.framesReceived));
    // The label shows the total of dropped frames, and its tooltip splits it into the four causes.
    ui_->LabelFramesDropped->setText(QString::number(c.framesDropped()));
    ui_->LabelFramesDropped->setToolTip(QStringLiteral("header %1, payload %2, end byte %3, length %4")
                                            .arg(c.droppedHeader)
                                            .arg(c.droppedPayload)
                                            .arg(c.droppedEndByte)
                                            .arg(c.droppedLength));
    ui_->LabelBytesSkipped->setText(QString::number(c.bytesSkipped));
    const BridgeCounters b = core_->bridgeCounters();
    ui_->LabelBridgeLosses->setText(
        QStringLiteral("%1 / %2 / %3").arg(b.chipOverruns).arg(b.queueOverflowBytes).arg(b.readTimeouts));
    // Shown in red as soon as any bridge counter differs from a default-constructed
    // BridgeCounters.
    ui_->LabelBridgeLosses->setStyleSheet(b == BridgeCounters{} ? QString() : QStringLiteral("color: red"));
}

// ---- Activity page ----------------------------------------------------------------

void MainWindow::ButtonLogClearClick() {
    ui_->RichEditLogfile->clear();
    // The core is told after the widget is emptied.
    core_->logCleared();
}

void MainWindow::ButtonLogTimeStampClick() { core_->logTimeStamp(); }

// ---- Measure and Visualize pages ------------------------------------------------------

void MainWindow::ButtonInitSequenceClick() { core_->initSequenceClick(); }

void MainWindow::ImageSW_HRV_INClick() { core_->measurement().toggleSwitch(BoardSwitch::HrvConnect); }
void MainWindow::ImageSW_LTS_OUTClick() { core_->measurement().toggleSwitch(BoardSwitch::LtsConnect); }
void MainWindow::ImageSW_HRV_GNDClick() { core_->measurement().toggleSwitch(BoardSwitch::HrvDischarge); }
void MainWindow::ImageSW_LTS_GNDClick() { core_->measurement().toggleSwitch(BoardSwitch::LtsDischarge); }
void MainWindow::ImageSW_STS_GNDClick() { core_->measurement().toggleSwitch(BoardSwitch::StsDischarge); }
void MainWindow::ImageSW_USBClick() { core_->measurement().toggleMode(); }
void MainWindow::ImageSWI2CClick() { core_->measurement().toggleInterface(); }

void MainWindow::SpeedButtonMeasureStartClick() {
    // clicked() is emitted after the check state has changed, so isChecked() gives the state this
    // click asked for.
    core_->measurement().measureStartClick(ui_->SpeedButtonMeasureStart->isChecked());
}

// Every probe picture leads to the charts.
void MainWindow::ImageAD_HRVClick() { ui_->PageControl1->setCurrentWidget(ui_->TabSheetVisualize); }

namespace {
// Declared here for ButtonOpenRecordingClick; it is defined further down in the same anonymous
// namespace.
void fitFileDialog(QFileDialog& dialog);
}  // namespace

void MainWindow::ButtonOpenRecordingClick() {
    QFileDialog dialog(this, QStringLiteral("Open Recording"), startFolder(recordingFolder_));
    dialog.setObjectName(QStringLiteral("OpenDialogRecording"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("Recordings (*.h5 *.hdf5 *.csv)"), QStringLiteral("All Files (*)")});
    // Qt's own dialog, because fitFileDialog finds its parts by their object names.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    fitFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString file = dialog.selectedFiles().front();
    // The folder is kept even if the file then fails to open.
    recordingFolder_ = dialog.directory().absolutePath();
    std::string error;
    auto reader = recording::Reader::open(file.toStdString(), error);
    if (!reader) {
        QMessageBox::warning(this, QStringLiteral("Warning"), qs(error));
        return;
    }
    core_->log("Recording " + file.toStdString() + " opened", LogColour::Fuchsia);
    // The Visualize page takes the reader and shows it in place of the live data until
    // ButtonLiveDataClick.
    visualize_->showRecording(std::move(reader));
    liveData_->show();
    ui_->PageControl1->setCurrentWidget(ui_->TabSheetVisualize);
    // Both charts are redrawn at once from the recording.
    visualize_->refresh(1, *core_);
    visualize_->refresh(2, *core_);
}

void MainWindow::ButtonLiveDataClick() {
    // A null reader returns the charts to the live samples.
    visualize_->showRecording(nullptr);
    liveData_->hide();
    visualize_->refresh(1, *core_);
    visualize_->refresh(2, *core_);
}

void MainWindow::ImageQV6200ButtonClick() { ui_->PageControl1->setCurrentWidget(ui_->TabSheetConfigure); }

void MainWindow::ComboBoxSampeRateChange() { core_->state().sampleRateIndex = ui_->ComboBoxSampeRate->currentIndex(); }

// ---- Configure page ------------------------------------------------------------------

void MainWindow::TreeView1Click(QTreeWidgetItem* item) {
    // Any clicked item, the root included, updates the details panel.
    if (item) configure_->showDetails(ConfigurePage::nodeOf(item));
}

// Moving to the root by keyboard leaves the panel as it was; a click clears it.
void MainWindow::TreeView1Change(QTreeWidgetItem* current) {
    if (current && ConfigurePage::levelOf(current) >= 1) configure_->showDetails(ConfigurePage::nodeOf(current));
}

void MainWindow::TreeView1DblClick() {
    RegisterNode* node = configure_->selectedNode();
    if (!node) return;
    // Level 0 is the root and level 3 a bit field; the levels in between only open and close.
    if (node->level == 0) {
        showFeatures();
        return;
    }
    if (node->level != 3) {
        // Groups and registers open and close, as tree views do.
        if (QTreeWidgetItem* item = ui_->TreeView1->currentItem()) item->setExpanded(!item->isExpanded());
        return;
    }
    // editRegister gets the value dialog as a callback; when it returns true, the compare marks
    // are cleared.
    if (core_->editRegister(
            *node, [this](const ValueDialog& contents) { return BitFieldValueDialog::choose(contents, this); }))
        configure_->clearDifferences();
    // Captions and charts are redrawn even after a cancelled edit.
    showTreeValues();
}

void MainWindow::showTreeValues() {
    // Captions first, then the details of whatever is selected now.
    configure_->refreshCaptions();
    configure_->showDetails(configure_->selectedNode());
    // At once, not at the next refill.
    for (int graph : {1, 2}) refreshChart(graph);
}

// The root stands for the board: its GET FEATURES answer.
void MainWindow::showFeatures() {
    // Opens the root so the groups show, whether or not the command then succeeds.
    if (QTreeWidgetItem* root = ui_->TreeView1->topLevelItem(0)) root->setExpanded(true);
    // A non-zero result is a failure, and the dialog does not open.
    if (core_->commands().getFeatures() != 0) {
        showMessage("Command GET FEATURES failed !", kApplicationTitle, MessageIcon::None);
        return;
    }
    FeaturesDialog dialog(core_->device().snapshot().features, this);
    QRect r = dialog.frameGeometry();
    // Centred over the main window rather than where Qt would place it.
    r.moveCenter(frameGeometry().center());
    dialog.move(r.topLeft());
    dialog.exec();
}

// The menu follows the selected node, not the one under the mouse.
void MainWindow::TreeView1ContextPopup() {
    QTreeWidgetItem* selected = ui_->TreeView1->currentItem();
    // Bit fields (level 3), or no selection at all, get no menu.
    if (!selected || ConfigurePage::levelOf(selected) > 2) return;
    configure_->popupMenu()->popup(QCursor::pos());
}

void MainWindow::MenueExpandTreeViewClick() { configure_->expandAll(ui_->TreeView1->currentItem()); }

void MainWindow::MenueCollapseTreeViewClick() {
    QTreeWidgetItem* selected = ui_->TreeView1->currentItem();
    configure_->collapseAll(selected);
    // The groups stay in view.
    if (selected && ConfigurePage::levelOf(selected) == 0) selected->setExpanded(true);
}

// A compare's marks hold until the tree or the chip may have changed: read,
// write, load or edit.
void MainWindow::BitBtnEEPromReadAllClick() {
    {
        // Inside braces, so the wait cursor ends before the tree is redrawn.
        const WaitCursor wait;
        core_->transfers().readAll();
    }
    configure_->clearDifferences();
    showTreeValues();
}

// Blocks the window for up to two seconds while the board writes its EEPROM.
void MainWindow::BitBtnEEPROMWriteAllClick() {
    {
        const WaitCursor wait;
        core_->transfers().writeAll();
    }
    configure_->clearDifferences();
    showTreeValues();
}

void MainWindow::BitBtnEEPROMCompareClick() {
    std::optional<std::vector<RegisterDifference>> differences;
    {
        const WaitCursor wait;
        differences = core_->transfers().compareWithChip();
    }
    // Without a result, the marks shown are left as they were.
    if (differences) configure_->showDifferences(*differences);
}

// ---- Test page ---------------------------------------------------------------------

void MainWindow::commandFailed(std::initializer_list<QLabel*> labels, const char* text) {
    // Each label of the failed command shows "---" instead of a stale value.
    for (QLabel* l : labels) l->setText(QStringLiteral("---"));
    showMessage(text, kApplicationTitle, MessageIcon::None);
}

void MainWindow::ButtonGetSysStatusClick() {
    if (core_->commands().getSysStatus() != 0) {
        commandFailed({ui_->LabelSysStatusVbus, ui_->LabelSysStatusErrorComm, ui_->LabelSysStatusErrorSys},
                      "Command GET SYS STATUS failed !");
        return;
    }
    const SysStatus s = core_->device().snapshot().sysStatus;
    ui_->LabelSysStatusVbus->setText(qs(hexText(s.vbus, 2)));
    ui_->LabelSysStatusErrorComm->setText(qs(hexText(static_cast<std::uint32_t>(s.error_comm), 4)));
    ui_->LabelSysStatusErrorSys->setText(qs(hexText(static_cast<std::uint32_t>(s.error_sys), 4)));
}

void MainWindow::ButtonGetModeClick() {
    if (core_->commands().getMode() != 0) {
        commandFailed({ui_->LabelModeMode, ui_->LabelModeInterface}, "Command GET MODE failed !");
        return;
    }
    const ModeState m = core_->device().snapshot().mode;
    ui_->LabelModeMode->setText(qs(hexText(m.mode, 2)));
    ui_->LabelModeInterface->setText(qs(hexText(m.interface, 2)));
}

void MainWindow::ButtonGetADCConfigClick() {
    if (core_->commands().getAdcConfig() != 0) {
        commandFailed({ui_->LabelADCVal, ui_->LabelADCMainRate}, "Command GET ADC CONFIG failed !");
        return;
    }
    const AdcConfig a = core_->device().snapshot().adcConfig;
    ui_->LabelADCVal->setText(qs(hexText(static_cast<std::uint32_t>(a.val), 4)));
    ui_->LabelADCMainRate->setText(qs(hexText(a.main_rate, 2)));
}

void MainWindow::ButtonGetHRVStatusClick() {
    if (core_->commands().getHrvStatus() != 0) {
        commandFailed({ui_->LabelHRVStatusPins, ui_->LabelHRVStatusVbus}, "Command GET HRV STATUS failed !");
        return;
    }
    const HrvStatus h = core_->device().snapshot().hrvStatus;
    ui_->LabelHRVStatusPins->setText(qs(hexText(h.statpins, 2)));
    // The label captioned "vbus : " shows the I2C address the board found.
    ui_->LabelHRVStatusVbus->setText(qs(hexText(h.i2c_address, 2)));
}

void MainWindow::ButtonWakeupClick() {
    // The log line is written whatever the command returns.
    core_->commands().wakeup();
    core_->log("QV6200 wakeup", LogColour::Green);
}

void MainWindow::Button1Click() { UpdateThresholdLevels(core_->registers().tree, core_->registers().thresholdLevels); }

// ---- Visualize page ------------------------------------------------------------------

namespace {

// The dialogs' first folder: [Paths] UserDataPath, or the working directory
// when that folder does not exist (the default ".\ " is the working
// directory in the notation of older settings files).
QString userDataFolder(const Settings& settings) {
    QString path = qs(settings.readString("Paths", "UserDataPath", ".\\ ")).trimmed();
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A blank setting also means the working directory, and a folder that does not exist falls
    // back to the current path.
    const QDir dir(path.isEmpty() ? QStringLiteral(".") : path);
    return dir.exists() ? dir.absolutePath() : QDir::currentPath();
}

// The chosen file, with `suffix` added when the name has none: the dialog adds
// its default suffix only to names typed into it.
QString withSuffix(const QFileDialog& dialog, const QString& suffix) {
    QString file = dialog.selectedFiles().first();
    // "run" becomes "run.csv", while "run.txt" keeps its own suffix.
    if (QFileInfo(file).suffix().isEmpty()) file += QLatin1Char('.') + suffix;
    return file;
}

// Qt's own dialog opens too narrow for its detail view, and its columns keep
// widths guessed from sample texts: dates and the places beside the list were
// cut off. Wider, within the screen; size, type and date as wide as what they
// show, the name taking the rest. The parts are found by the names Qt gives them.
void fitFileDialog(QFileDialog& dialog) {
    QSize size(900, 520);
    // 900 by 520 at most, smaller on a screen with less room.
    if (const QScreen* screen = dialog.screen()) size = size.boundedTo(screen->availableGeometry().size());
    dialog.resize(size);
    dialog.setSizeGripEnabled(true);
    // These parts exist only in Qt's own dialog; with any other, nothing here is changed.
    if (auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = view->header();
        header->setStretchLastSection(false);
        for (int i = 0; i < header->count(); ++i)
            header->setSectionResizeMode(i, i == 0 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    }
    if (auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter")); splitter && splitter->count() == 2) {
        const int places = 180;
        // The places pane gets 180 px and the list the rest, 720 px in a 900 px dialog.
        splitter->setSizes({places, std::max(1, size.width() - places)});
    }
}

// Every save dialog of ours: Qt's own, so it looks and behaves the same on
// every desktop, and `suffix` added to a typed name without one.
void setUpSaveDialog(QFileDialog& dialog, const char* name, const QString& suffix, const QStringList& filters) {
    dialog.setObjectName(QString::fromLatin1(name));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The default suffix reaches only names typed into the dialog; withSuffix covers the rest.
    dialog.setDefaultSuffix(suffix);
    dialog.setNameFilters(filters);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    fitFileDialog(dialog);
}

// The record dialog uses front() and back() on their own, with its HDF5 filter between them.
const QStringList kCsvFilters{QStringLiteral("Comma Separated Values (*.csv)"), QStringLiteral("All Files (*)")};

}  // namespace

// Every file dialog starts here: in the folder last used for that kind of file, else in the user
// data folder.
QString MainWindow::startFolder(const QString& remembered) const {
    // The folder may have gone since.
    return !remembered.isEmpty() && QFileInfo(remembered).isDir() ? remembered : userDataFolder(core_->settings());
}

void MainWindow::CheckBoxRecordClick() {
    QCheckBox* box = ui_->CheckBoxRecord;
    if (!box->isChecked()) {
        // Unchecking stops the recording; the unfinished marker is updated from whatever file the
        // stop left and the running marker is cleared, all before any error is shown.
        const auto error = core_->stopRecording();
        rememberUnfinishedRecording();
        setRunningRecording({});
        if (error) showMessage(*error, kApplicationTitle, MessageIcon::Error);
        return;
    }
    // SaveDialog2. The format comes from the name; a name without a suffix gets the chosen filter's.
    QFileDialog dialog(this, QStringLiteral("Save Logfile"), startFolder(recordingFolder_));
    setUpSaveDialog(
        dialog, "SaveDialog2", QStringLiteral("csv"),
        {kCsvFilters.front(), QStringLiteral("HDF5 recording, with summaries (*.h5 *.hdf5)"), kCsvFilters.back()});
    // Switching filters switches the suffix for typed names: the HDF5 filter gives h5, the others
    // csv.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        dialog.setDefaultSuffix(filter.contains(QLatin1String("*.h5")) ? QStringLiteral("h5") : QStringLiteral("csv"));
    });
    dialog.setSizeGripEnabled(true);
    const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    // The folder is remembered as soon as a name is chosen, even if the kit turns out to be gone.
    if (chosen) recordingFolder_ = QFileInfo(dialog.selectedFiles().first()).absolutePath();
    // The dialog ran a nested event loop: the kit may have gone meanwhile.
    if (!chosen || !core_->state().usbConnected) {
        // Unchecked without a signal, so the stop branch does not run for a recording that never
        // started.
        const QSignalBlocker blocker(box);
        box->setChecked(false);
        return;
    }
    const bool h5 = dialog.selectedNameFilter().contains(QLatin1String("*.h5"));
    const QString picked = dialog.selectedFiles().first();
    // "run" with the HDF5 filter becomes "run.h5"; "run.csv" keeps its suffix, and the format then
    // follows the name (formatOf), not the filter.
    const std::filesystem::path file = withSuffix(dialog, QLatin1String(h5 ? "h5" : "csv")).toStdString();
    // The dialog asked before replacing the name it returned; a suffix added here was not asked about.
    const AppCore::RecordingOptions options{.overwrite = file == std::filesystem::path(picked.toStdString()),
                                            .overwriteHint = {}};
    const bool hdf5 = recording::formatOf(file) == recording::Format::Hdf5;
    // Marked before the start, so a kill during the recording finds it; removed again if the start
    // fails.
    if (hdf5) setRunningRecording(QString::fromStdString(file.string()));
    if (const auto error = core_->startRecording(file, options)) {
        if (hdf5) setRunningRecording({});
        const QSignalBlocker blocker(box);
        box->setChecked(false);
        showMessage(*error, kApplicationTitle, MessageIcon::Error);
        return;
    }
    // A CSV recording marks its in-progress file instead, which offerRecordingRecovery offers at
    // the next start.
    if (!hdf5) setUnfinishedRecording(QString::fromStdString(core_->recordingInProgressFile().string()));
}

void MainWindow::rememberUnfinishedRecording() {
    const std::filesystem::path& left = core_->recordingInProgressFile();
    std::error_code ec;
    // A file still on disk is remembered; otherwise the marker is cleared only when it names this
    // file, so a marker for an older recording survives.
    if (!left.empty() && std::filesystem::exists(left, ec))
        setUnfinishedRecording(QString::fromStdString(left.string()));
    else if (unfinishedRecording() == QString::fromStdString(left.string()))
        setUnfinishedRecording({});
}

void MainWindow::offerRecordingRecovery() {
    const QString left = unfinishedRecording();
    if (left.isEmpty()) return;
    const std::filesystem::path inProgress = left.toStdString();
    std::error_code ec;
    // A file that is gone, or is no longer a regular file, clears the marker without asking.
    if (!std::filesystem::is_regular_file(inProgress, ec)) {  // kept or removed since
        setUnfinishedRecording({});
        return;
    }
    std::string name = inProgress.string();
    constexpr std::string_view kSuffix = ".recording-in-progress";
    // "run.csv.recording-in-progress" gives "run.csv" as the intended name; a name without the
    // suffix is kept whole.
    if (name.ends_with(kSuffix)) name.resize(name.size() - kSuffix.size());
    const std::filesystem::path meant = name;
    // symlink_status, so even a dangling link at the intended name counts as taken.
    const bool meantFree = !std::filesystem::exists(std::filesystem::symlink_status(meant, ec));

    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kApplicationTitle),
                    QStringLiteral("A recording did not finish. Its data is in\n%1\n\nKeep it?")
                        .arg(QString::fromStdString(inProgress.string())),
                    QMessageBox::Save | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("RecoveryBox"));
    // Keeping under the intended name is offered, as the default button, only while nothing has
    // that name.
    if (meantFree) {
        box.addButton(QMessageBox::Yes)
            ->setText(QStringLiteral("Keep as %1").arg(QString::fromStdString(meant.filename().string())));
        box.setDefaultButton(QMessageBox::Yes);
    }
    box.button(QMessageBox::Save)->setText(QStringLiteral("Save as..."));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("Later"));
    // Yes keeps it under the intended name, Save asks for a name, and Cancel ("Later") leaves the
    // marker for the next start.
    const int answer = box.exec();
    std::filesystem::path file;
    if (answer == QMessageBox::Yes) {
        file = meant;
    } else if (answer == QMessageBox::Save) {
        // The save dialog opens in the recording's own folder.
        QFileDialog dialog(this, QStringLiteral("Save Logfile"), QString::fromStdString(meant.parent_path().string()));
        setUpSaveDialog(dialog, "SaveDialogRecovery", QStringLiteral("csv"), kCsvFilters);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;  // asked again next time
        file = withSuffix(dialog, QStringLiteral("csv")).toStdString();
    } else {
        return;  // Later: asked again at the next start
    }
    // On failure the marker stays, so the question comes back at the next start.
    if (const auto error = recording::recoverRecording(inProgress, file)) {
        showMessage(*error, kApplicationTitle, MessageIcon::Error);
        return;
    }
    // Cleared only once the data has been kept.
    setUnfinishedRecording({});
    core_->log("Unfinished recording kept as " + file.string(), LogColour::Fuchsia);
}

void MainWindow::ChartExportRangeClick(int graph) {
    QFileDialog dialog(this, QStringLiteral("Export Chart Range"), startFolder(exportFolder_));
    setUpSaveDialog(dialog, "SaveDialogRange", QStringLiteral("csv"), kCsvFilters);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    // Remembered before the export runs, even if the export then fails or is cancelled.
    exportFolder_ = QFileInfo(dialog.selectedFiles().first()).absolutePath();
    // Taken after the dialog: the refills ran on in its event loop, and the range is the one shown now.
    const std::filesystem::path file = withSuffix(dialog, QStringLiteral("csv")).toStdString();
    const recording::SampleSource* source = visualize_->source();
    // With no source there is nothing to export, and the dialog has already closed.
    if (!source) return;
    const std::optional<recording::TimeSpan> span = visualize_->rangeToExport(graph);
    // A long span of a recording takes seconds: shown with a way out that leaves the target as it was.
    QProgressDialog progress(QStringLiteral("Exporting %1 samples...").arg(source->count(span)),
                             QStringLiteral("Cancel"), 0, 1000, this);
    progress.setWindowTitle(QStringLiteral("Export Chart Range"));
    progress.setWindowModality(Qt::WindowModal);
    // Appears only if the export is still running after half a second.
    progress.setMinimumDuration(500);
    const auto step = [&progress](std::uint64_t done, std::uint64_t total) {
        // 250 of 1000 samples sets 250 and all done sets 1000; a zero total sets 0 instead of
        // dividing by zero.
        progress.setValue(static_cast<int>(total == 0 ? 0 : done * 1000 / total));
        // Returning false tells exportSpan to stop.
        return !progress.wasCanceled();
    };
    const WaitCursor wait;
    std::uint64_t count = 0;
    const auto error = source->exportSpan(span, file, &count, step);
    // A cancel ends with an error from exportSpan; it is logged, not shown as an error.
    if (error && progress.wasCanceled()) {
        core_->log("Graph " + std::to_string(graph) + ": export cancelled, " + file.string() + " left as it was",
                   LogColour::Fuchsia);
        return;
    }
    if (error) {
        showMessage(*error, kApplicationTitle, MessageIcon::Error);
        return;
    }
    core_->log(
        "Graph " + std::to_string(graph) + ": " + std::to_string(count) + " samples exported to file " + file.string(),
        LogColour::Green);
}

void MainWindow::ChartSavePictureClick(int graph) {
    const QString png = QStringLiteral("PNG Picture (*.png)"), svg = QStringLiteral("SVG Picture (*.svg)");
    QFileDialog dialog(this, QStringLiteral("Save Chart Picture"), startFolder(pictureFolder_));
    setUpSaveDialog(dialog, "SaveDialogPicture", QStringLiteral("png"), {png, svg});
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, svg](const QString& filter) {
        dialog.setDefaultSuffix(filter == svg ? QStringLiteral("svg") : QStringLiteral("png"));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    pictureFolder_ = QFileInfo(dialog.selectedFiles().first()).absolutePath();
    // The name's own suffix chooses the format; else the chosen filter's is added.
    QString file = dialog.selectedFiles().first();
    // Lowercased, so "chart.PNG" is saved as PNG under its own name.
    QString suffix = QFileInfo(file).suffix().toLower();
    // Any other suffix is kept and the filter's suffix appended: "chart.jpg" with the PNG filter
    // becomes "chart.jpg.png".
    if (suffix != QLatin1String("png") && suffix != QLatin1String("svg")) {
        suffix = dialog.selectedNameFilter() == svg ? QStringLiteral("svg") : QStringLiteral("png");
        file += QLatin1Char('.') + suffix;
    }
    // Never onto a device, FIFO or folder, nor over a read-only file.
    if (const OutputTarget out = checkOutput(file.toStdString()); !out.ok()) {
        showMessage("Cannot save the picture to " + quotedPath(file.toStdString()) + ": " + out.problem,
                    kApplicationTitle, MessageIcon::Error);
        return;
    }
    // savePicture returns an error text or nothing; the picture is SVG only for an svg suffix.
    if (const auto error = visualize_->savePicture(graph, file, suffix == QLatin1String("svg"))) {
        showMessage(error->toStdString(), kApplicationTitle, MessageIcon::Error);
        return;
    }
    core_->log("Graph " + std::to_string(graph) + " saved as picture " + file.toStdString(), LogColour::Green);
}

// ---- configuration files ---------------------------------------------------------------

namespace {

// The cyclic timer is stopped while a configuration is opened or saved, so no
// status poll runs between the file's steps; it restarts however the command ends.
class TimerPause {
public:
    // Holds a reference, so the timer must outlive the pause, as TimerCyclic does within the
    // handlers.
    explicit TimerPause(QTimer& timer) : timer_(timer) { timer_.stop(); }
    ~TimerPause() { timer_.start(); }
    TimerPause(const TimerPause&) = delete;
    TimerPause& operator=(const TimerPause&) = delete;

private:
    QTimer& timer_;
};

const QStringList kConfigurationFilters{QStringLiteral("QV6200 Configuration File (*.qv6200cfg)"),
                                        QStringLiteral("All Files (*)")};

}  // namespace

void MainWindow::BitBtnOpenClick() {
    // A running measurement blocks loading, and the message says why.
    if (ui_->SpeedButtonMeasureStart->isChecked()) {
        showMessage("Please stop current measurements to load configuration.", "Measurement is running",
                    MessageIcon::Warning);
        return;
    }
    // Paused before the dialog, so the poll also stays off during the dialog's nested event loop.
    const TimerPause pause(TimerCyclic);
    QFileDialog dialog(this, QStringLiteral("Load Configuration File"), startFolder(configurationFolder_));
    dialog.setObjectName(QStringLiteral("OpenDialog1"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);  // a missing file reads as empty, and is refused as such
    dialog.setNameFilters(kConfigurationFilters);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    fitFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    configurationFolder_ = QFileInfo(dialog.selectedFiles().first()).absolutePath();
    // The dialog ran a nested event loop: the kit may have gone meanwhile.
    if (!core_->state().usbConnected) return;
    core_->loadConfiguration(dialog.selectedFiles().first().toStdString());
    // The tree may have changed with the load, so the compare marks are cleared.
    configure_->clearDifferences();
    showTreeValues();
}

void MainWindow::BitBtnSaveClick() {
    if (ui_->SpeedButtonMeasureStart->isChecked()) {
        showMessage("Please stop current measurements to save configuration.", "Measurement is running",
                    MessageIcon::Warning);
        return;
    }
    // The chip name "UNDEFINED" means there is no configuration to save.
    if (core_->registers().chipName == "UNDEFINED") {
        showMessage("No valid configuration to save available.", "Warning", MessageIcon::Warning);
        return;
    }
    const TimerPause pause(TimerCyclic);
    QFileDialog dialog(this, QStringLiteral("Save Configuration File"), startFolder(configurationFolder_));
    setUpSaveDialog(dialog, "SaveDialog1", QStringLiteral("qv6200cfg"), kConfigurationFilters);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    configurationFolder_ = QFileInfo(dialog.selectedFiles().first()).absolutePath();
    // A name without a suffix gets the configuration file's suffix.
    if (const auto error = core_->saveConfiguration(withSuffix(dialog, QStringLiteral("qv6200cfg")).toStdString()))
        showMessage(*error, kApplicationTitle, MessageIcon::Error);
}

void MainWindow::checkRecording() {
    // Called on every timer tick. A failure clears the running marker, unchecks the box without
    // its signal so the stop branch of CheckBoxRecordClick does not run, records any in-progress
    // file left behind, and shows the message last.
    const auto failure = core_->recordingFailure();
    if (!failure) return;
    setRunningRecording({});
    {
        const QSignalBlocker blocker(ui_->CheckBoxRecord);
        ui_->CheckBoxRecord->setChecked(false);
    }
    rememberUnfinishedRecording();
    showMessage(*failure, kApplicationTitle, MessageIcon::Error);
}

void MainWindow::ShowChannelSelect(int graph) {
    // Only charts 1 and 2 exist; any other number is ignored.
    if (graph != 1 && graph != 2) return;
    // A cancelled dialog leaves the chart's channels unchanged.
    if (const auto chosen = ChannelSelectDialog::choose(graph, visualize_->activity(graph), this))
        visualize_->setActivity(graph, *chosen);
}

}  // namespace voltaris
