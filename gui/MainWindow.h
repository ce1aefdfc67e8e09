#pragma once
// The main window: the controls of the design under their design names, and
// the Host through which the core reports to the user. Handlers stay short;
// the behaviour lives in AppCore.
#include <QMainWindow>
#include <QTimer>
#include <memory>

#include "app/AppCore.h"
#include "base/Host.h"

namespace Ui {
class MainWindow;
}
class QLabel;
class QPushButton;
class QTreeWidgetItem;

namespace voltaris {

class ConfigurePage;
class TriggerStrip;
class VisualizePage;
class MeasurePage;

class MainWindow : public QMainWindow, public Host {
    Q_OBJECT
public:
    MainWindow(std::unique_ptr<UsbBridge> bridge, CoreOptions options, QWidget* parent = nullptr);
    ~MainWindow() override;

    AppCore& core() { return *core_; }
    VisualizePage& visualizePage() { return *visualize_; }

    // Host
    void appendLogLine(const std::string& stamp, const std::string& text, LogColour colour) override;
    void showMessage(const std::string& text, const std::string& caption, MessageIcon icon) override;
    bool ask(const std::string& text, const std::string& caption, QuestionButtons buttons) override;
    void connectionChanged(bool connected) override;
    void showSwitchPicture(BoardSwitch which, bool closed) override;
    void showModePicture(bool applicationMode) override;
    void showInterfacePicture(bool i2c) override;
    void setMeasureButtonDown(bool down) override;
    void showMeasurementVisuals(bool shown) override;
    void setSampleRateLocked(bool locked) override;
    void showCyclicStatus(const CyclicStatus& status) override;
    void wakeUiThread() override;
    // Picture 140 over the chip button, for the QVKIT6202 (hardware type 0x65).
    void showKitVariant(bool qvkit6202) override;
    void showRegisterTree() override;
    void refreshChart(int chart) override;
    ChartChannels chartChannels(int graph) const override;
    void setChartChannels(int graph, const ChartChannels& active) override;

public slots:
    void TimerCyclicTimer();
    void ButtonLogClearClick();
    void ButtonLogTimeStampClick();
    void ButtonInitSequenceClick();
    void ImageSW_HRV_INClick();
    void ImageSW_LTS_OUTClick();
    void ImageSW_HRV_GNDClick();
    void ImageSW_LTS_GNDClick();
    void ImageSW_STS_GNDClick();
    void ImageSW_USBClick();
    void ImageSWI2CClick();
    void SpeedButtonMeasureStartClick();
    void ImageAD_HRVClick();
    void ImageQV6200ButtonClick();
    void ComboBoxSampeRateChange();
    void ButtonGetSysStatusClick();
    void ButtonGetModeClick();
    void ButtonGetADCConfigClick();
    void ButtonGetHRVStatusClick();
    void ButtonWakeupClick();
    void Button1Click();
    void TreeView1Click(QTreeWidgetItem* item);
    void TreeView1Change(QTreeWidgetItem* current);
    void TreeView1DblClick();
    void TreeView1ContextPopup();
    void MenueExpandTreeViewClick();
    void MenueCollapseTreeViewClick();
    void BitBtnEEPromReadAllClick();
    void BitBtnEEPROMWriteAllClick();
    void BitBtnEEPROMCompareClick();
    void ShowChannelSelect(int graph);
    void CheckBoxRecordClick();
    void BitBtnOpenClick();
    void BitBtnSaveClick();
    // The charts' context menu: the samples of the chart's range to a CSV
    // file, and the chart as a PNG or SVG picture.
    void ChartExportRangeClick(int graph);
    void ChartSavePictureClick(int graph);
    // "Capacitance...": each channel's capacitance for the readouts' energy,
    // remembered; settings.ini [Storage] gives the defaults.
    void ChartCapacitanceClick(int graph);
    // The Visualize page's "Open recording..." (and Ctrl+Shift+O): an .h5 or
    // CSV recording onto the charts; "Live data" goes back to the store.
    void ButtonOpenRecordingClick();
    void ButtonLiveDataClick();
    // The banner, and F1: the About box.
    void ImageBannerClick();

private slots:
    // The workers' hand-offs, run when wakeUiThread's queued call arrives.
    void drainHandOffs();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setUpLooks();
    void connectHandlers();
    // Ctrl+O, Ctrl+S, Ctrl+R, Ctrl+W and F5 click their buttons; F1 is About.
    void setUpShortcuts();
    void centreOnScreen();
    // What the last run left (gui/Habits.h), and what this one leaves.
    void restoreHabits();
    void rememberHabits();
    // The capacitances remembered, else settings.ini's, onto the charts.
    void restoreCapacitances();
    // Where a file dialog opens: its last folder, else settings.ini's UserDataPath.
    QString startFolder(const QString& remembered) const;
    // A failed status command: its labels back to "---", then the box.
    void showFeatures();
    // The recording stopped by itself (full disk): say so and untick the box.
    void checkRecording();
    // After a recording ends: its in-progress file is remembered while it is
    // left (a rename failed), so that the next start offers to keep it.
    void rememberUnfinishedRecording();
    // At start: a recording left unfinished by the last run is offered to be
    // kept under the name it was meant to have, or under a new one.
    void offerRecordingRecovery();
    // An HDF5 recording that was running when the program last stopped
    // without closing it: offer to recover it.
    void offerRecovery();
    // The Test page's link counters, of the current or last connection.
    void showLinkCounters();
    void commandFailed(std::initializer_list<QLabel*> labels, const char* text);
    // After a read, a load, an edit or a write: the captions, the detail
    // panel and the charts' threshold lines show the tree as it is now.
    void showTreeValues();

    std::unique_ptr<Ui::MainWindow> ui_;
    MeasurePage* measure_ = nullptr;      // owned by its page
    ConfigurePage* configure_ = nullptr;  // owned by the tree
    VisualizePage* visualize_ = nullptr;  // owned by Graph 1's box
    QString configurationFolder_;         // empty until a dialog was used or remembered
    QString recordingFolder_;
    QString exportFolder_;
    QString pictureFolder_;
    TriggerStrip* triggerStrip_ = nullptr;  // owned by the Visualize page
    QPushButton* openRecording_ = nullptr;  // owned by the Visualize page
    QPushButton* liveData_ = nullptr;
    QTimer TimerCyclic{this};
    // Last member: destroyed first, so the core and its threads are gone
    // before any widget it talks to.
    std::unique_ptr<AppCore> core_;
};

}  // namespace voltaris
