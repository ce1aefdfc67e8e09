// The Configure page against the simulated kit, driven as a user drives it:
// the tree mirrored on connect, the EEPROM buttons with their guards, the
// detail panel, editing by double-click, the tree's popup menu, the search
// field, the marks of a comparison with the chip, the buttons' keyboard
// shortcuts, and the charts' channels remembered beside configuration files.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <memory>

#include "GuiSupport.h"
#include "TempDir.h"
#include "base/Format.h"
#include "gui/BitFieldValueDialog.h"
#include "gui/Look.h"
#include "gui/MainWindow.h"
#include "gui/MeasurePage.h"
#include "gui/PlotWidget.h"
#include "measure/ChartData.h"
#include "registers/Transfers.h"
#include "sim/SimBridge.h"

using namespace voltaris;
using namespace voltaris::test;
using namespace std::chrono_literals;

namespace {

const QColor kNavy(0, 0, 128), kRed(255, 0, 0), kGreen(0, 128, 0);

// Whether an item can be seen: itself and every ancestor shown, every ancestor open.
bool inView(const QTreeWidgetItem* i) {
    if (i->isHidden()) return false;
    for (const QTreeWidgetItem* p = i->parent(); p; p = p->parent())
        if (p->isHidden() || !p->isExpanded()) return false;
    return true;
}

// Answers the next value dialog: the entry with that text and OK, or Cancel
// when the text is empty. Keeps what the dialog offered.
struct DialogAnswer {
    QString title, frame, chosenAtOpen;
    bool okEnabledAtOpen = false;
    int entries = 0, shown = 0;

    void next(const QString& entry) {
        QTimer::singleShot(0, [this, entry] {
            auto* dialog = qobject_cast<BitFieldValueDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            ++shown;
            auto* list = dialog->findChild<QComboBox*>(QStringLiteral("ComboBoxBitFieldValue"));
            auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("OKBtn"));
            title = dialog->windowTitle();
            frame = dialog->findChild<QGroupBox*>(QStringLiteral("GroupBox1"))->title();
            chosenAtOpen = list->currentText();
            okEnabledAtOpen = ok->isEnabled();
            entries = list->count();
            if (entry.isEmpty()) {
                dialog->findChild<QPushButton*>(QStringLiteral("CancelBtn"))->click();
                return;
            }
            list->setCurrentIndex(list->findText(entry));
            ok->click();
        });
    }
};

}  // namespace

class ConfigurePageTest : public QObject {
    Q_OBJECT

    std::shared_ptr<sim::SimKit> kit;
    std::unique_ptr<MainWindow> window;

    template <class T>
    T* child(const char* name) {
        T* w = window->findChild<T*>(QString::fromLatin1(name));
        if (!w) qFatal("no control %s", name);
        return w;
    }
    QTreeWidget* tree() { return child<QTreeWidget>("TreeView1"); }
    QString label(const char* name) { return child<QLabel>(name)->text(); }
    QList<LogLine> log() { return logLines(child<QTextEdit>("RichEditLogfile")); }
    QLineEdit* search() { return child<QLineEdit>("EditRegisterSearch"); }
    // Captions of the items not hidden by the search, in tree order.
    QStringList shownCaptions() {
        QStringList out;
        for (QTreeWidgetItemIterator it(tree()); *it; ++it)
            if (!(*it)->isHidden()) out << (*it)->text(0);
        return out;
    }
    // Items with a comparison mark, by caption, with their tips.
    QStringList marks() {
        QStringList out;
        for (QTreeWidgetItemIterator it(tree()); *it; ++it)
            if ((*it)->background(0).style() != Qt::NoBrush) out << (*it)->text(0) + " | " + (*it)->toolTip(0);
        return out;
    }
    // The first item in tree order whose caption starts with text.
    QTreeWidgetItem* item(const QString& captionStart) {
        for (QTreeWidgetItemIterator it(tree()); *it; ++it)
            if ((*it)->text(0).startsWith(captionStart)) return *it;
        qFatal("no tree item %s", qPrintable(captionStart));
    }
    void click(QTreeWidgetItem* i) {
        tree()->scrollToItem(i);
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, tree()->visualItemRect(i).center());
    }
    void doubleClick(QTreeWidgetItem* i) {
        click(i);
        QTest::mouseDClick(tree()->viewport(), Qt::LeftButton, {}, tree()->visualItemRect(i).center());
    }
    void press(const char* button) {
        auto* b = child<QToolButton>(button);
        QVERIFY2(b->isVisible(), button);
        b->click();
    }
    void configureMode() {
        window->findChild<PictureButton*>(QStringLiteral("ImageSW_USB"))->clicked();
        QVERIFY(!window->core().state().applicationMode);
    }
    // Whether a log line reads exactly `text`.
    bool logged(const QString& text) {
        for (const LogLine& l : log())
            if (l.text == text) return true;
        return false;
    }
    // Log lines added since `from`, as text.
    QStringList textsSince(qsizetype from) {
        QStringList t;
        const auto lines = log();
        for (qsizetype i = from; i < lines.size(); ++i) t << lines[i].text;
        return t;
    }

    // Picks `file` in the next file dialog, or cancels it when `file` is empty;
    // keeps the dialog's title.
    void answerFileDialog(const QString& file, QString* title = nullptr) {
        QTimer::singleShot(0, [file, title] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!d) return;
            if (title) *title = d->windowTitle();
            if (file.isEmpty()) {
                d->reject();
                return;
            }
            d->selectFile(file);
            static_cast<QDialog*>(d)->accept();  // as the dialog's own button does
        });
    }
    // A key pressed in the active window. Offscreen, nothing gives it the
    // focus back after a dialog, as a desktop does: that is done here.
    void key(QKeyCombination k) {
        QTest::keyClick(window.get(), k.key(), k.keyboardModifiers());
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }
    void open() {
        kit = std::make_shared<sim::SimKit>();
        CoreOptions options;
        options.settingsPath = "/nonexistent/settings.ini";
        options.timings.settleAfterOpen = 20ms;
        window = std::make_unique<MainWindow>(std::make_unique<sim::SimBridge>(kit), options);
        window->show();
        QVERIFY(QTest::qWaitFor([&] { return window->core().state().usbConnected; }, 5000));
    }

private slots:
    void init() {
        forgetHabits();
        open();
    }
    void cleanup() { window.reset(); }

    void connectMirrorsTheDescriptionWithGroupsInView() {
        QVERIFY(tree()->isEnabled());
        QCOMPARE(tree()->topLevelItemCount(), 1);
        QTreeWidgetItem* root = tree()->topLevelItem(0);
        QCOMPARE(root->text(0), QString::fromStdString(window->core().registers().chipName));
        QVERIFY(root->isExpanded());
        QCOMPARE(root->childCount(), 7);
        for (int g = 0; g < root->childCount(); ++g) QVERIFY(!root->child(g)->isExpanded());
        // Every node of the core's tree has its item, in tree order, with its caption.
        QStringList captions;
        for (QTreeWidgetItemIterator it(tree()); *it; ++it) captions << (*it)->text(0);
        QStringList expected;
        for (const RegisterNode* n : window->core().registers().tree.nodes())
            expected << QString::fromStdString(n->caption);
        QCOMPARE(captions, expected);
        QCOMPARE(item(QStringLiteral("reg_v_bat_max_hi"))->text(0), QStringLiteral("reg_v_bat_max_hi [0x40] : 0x00"));
        QCOMPARE(tree()->toolTip(), QStringLiteral("Double click to toggle bit state"));
        QCOMPARE(tree()->indentation(), 19);
        for (const char* name : {"LabelRegisterName", "LabelBitFieldValue", "LabelBitState"})
            QCOMPARE(label(name), QStringLiteral("---"));
        QVERIFY(child<QLabel>("LabelProtection")->isHidden());
    }

    void applicationModeRefusesTheEepromButtons() {
        // A clean tree first, so that the write meets the mode guard and not the FATAL one.
        configureMode();
        press("BitBtnEEPromReadAll");
        window->core().measurement().toggleMode();
        QVERIFY(window->core().state().applicationMode);
        for (const char* button : {"BitBtnEEPromReadAll", "BitBtnEEPROMWriteAll", "BitBtnEEPROMCompare"}) {
            BoxAnswer box;
            box.next(QMessageBox::Ok);
            press(button);
            QCOMPARE(box.shown, 1);
            QCOMPARE(box.text, QString::fromLatin1(kApplicationModeAccessText));
            QCOMPARE(box.caption, QStringLiteral("Warning"));
            QCOMPARE(box.icon, QMessageBox::Warning);
        }
        QVERIFY(!QApplication::overrideCursor());  // the write's wait cursor is gone again
    }

    void readFillsTheTreeAndTheDetailsFollowTheSelection() {
        configureMode();
        press("BitBtnEEPromReadAll");
        QCOMPARE(log().last().text, QStringLiteral("Read all EEPROM registers"));
        QCOMPARE(log().last().textColour, kGreen);
        for (const sim::RegisterInfo& r : sim::registerMap(sim::KitType::Qvkit6200)) {
            if (r.kind != sim::RegisterKind::Eeprom) continue;
            const std::string name(r.name);
            QCOMPARE(item(QString::fromStdString(name + " [0x"))->text(0),
                     QString::fromStdString(name + " [" + hexText(r.address, 2) + "] : " + hexText(r.defaultValue, 2)));
        }

        click(item(QStringLiteral("v_bat_max_hi : ")));
        const std::pair<const char*, const char*> shown[] = {
            {"LabelRegisterGroup", "Storage thresholds"},
            {"LabelRegisterName", "reg_v_bat_max_hi"},
            {"LabelRegisterAddress", "0x40"},
            {"LabelEEProm", "True"},
            {"LabelRegisterValue", "0x37"},
            {"LabelBitFieldName", "v_bat_max_hi"},
            {"LabelBitFieldWeight", "0xFF"},
            {"LabelBitFiledHighestBit", "7"},
            {"LabelBitFieldSize", "8"},
            {"LabelBitFieldValue", "0x37"},
            {"LabelBitName", "---"},
            {"LabelBitState", "---"},
        };
        for (const auto& [name, text] : shown) QCOMPARE(label(name), QString::fromLatin1(text));
        QVERIFY(child<QPlainTextEdit>("MemoRegisterComment")->toPlainText().startsWith("Storage maximum voltage"));

        // A group clears the panel.
        click(item(QStringLiteral("Storage thresholds")));
        QCOMPARE(label("LabelRegisterName"), QStringLiteral("---"));
        QVERIFY(child<QPlainTextEdit>("MemoRegisterComment")->toPlainText().isEmpty());
    }

    void aFatalEditBlocksTheWriteAndACleanOneIsWrittenToTheChip() {
        configureMode();
        press("BitBtnEEPromReadAll");
        QTreeWidgetItem* field = item(QStringLiteral("v_bat_max_hi : "));

        DialogAnswer dialog;
        dialog.next(QStringLiteral("00h - 0d"));
        qsizetype from = log().size();
        doubleClick(field);
        QCOMPARE(dialog.shown, 1);
        QCOMPARE(dialog.title, QStringLiteral("Select bitfield value"));
        QCOMPARE(dialog.frame, QStringLiteral(" v_bat_max_hi "));
        QCOMPARE(dialog.entries, 256);
        QCOMPARE(dialog.chosenAtOpen, QStringLiteral("37h - 55d"));
        QVERIFY(dialog.okEnabledAtOpen);
        const auto lines = log();
        QCOMPARE(lines[from].text, QStringLiteral("Bitfield [v_bat_max_hi] set to 0x00"));
        QCOMPARE(lines[from].textColour, kNavy);
        QVERIFY(textsSince(from + 1).contains(
            QStringLiteral("FATAL : v_bat_max_hi shall be strictly higher than v_bat_max_lo.")));
        QCOMPARE(lines.last().textColour, kRed);
        QCOMPARE(window->core().state().ruleCheckLevel, 3);
        QCOMPARE(field->text(0), QStringLiteral("v_bat_max_hi : 0x00"));
        QCOMPARE(item(QStringLiteral("reg_v_bat_max_hi"))->text(0), QStringLiteral("reg_v_bat_max_hi [0x40] : 0x00"));
        QCOMPARE(label("LabelBitFieldValue"), QStringLiteral("0x00"));

        kit->takeReceived();
        BoxAnswer box;
        box.next(QMessageBox::Ok);
        press("BitBtnEEPROMWriteAll");
        QCOMPARE(box.text, QString::fromLatin1(kFatalAccessText));
        // Nothing written; the status poll may still tick while the box is up.
        for (const auto& request : kit->takeReceived()) QVERIFY(request.id != COMMAND_SET_REGISTERS);

        // Cancel changes nothing but still checks.
        dialog.next(QString());
        from = log().size();
        doubleClick(field);
        QCOMPARE(dialog.shown, 2);
        QCOMPARE(dialog.chosenAtOpen, QStringLiteral("00h - 0d"));
        QVERIFY(!textsSince(from).filter(QStringLiteral("FATAL")).isEmpty());
        QCOMPARE(field->text(0), QStringLiteral("v_bat_max_hi : 0x00"));

        dialog.next(QStringLiteral("38h - 56d"));
        doubleClick(field);
        QCOMPARE(window->core().state().ruleCheckLevel, 0);
        press("BitBtnEEPROMWriteAll");
        QCOMPARE(log().last().text, QStringLiteral("Write all EEPROM registers"));
        QCOMPARE(log().last().textColour, kGreen);
        QVERIFY(!QApplication::overrideCursor());

        // The chip holds it: a new read shows 0x38 where the kit's default is 0x37.
        dialog.next(QStringLiteral("10h - 16d"));
        doubleClick(item(QStringLiteral("v_bat_max_lo : ")));  // an edit the chip never gets
        press("BitBtnEEPromReadAll");
        QCOMPARE(field->text(0), QStringLiteral("v_bat_max_hi : 0x38"));
        QCOMPARE(item(QStringLiteral("v_bat_max_lo : "))->text(0), QStringLiteral("v_bat_max_lo : 0x35"));
    }

    // What a read, an edit, a write or a load puts into the tree shows at once
    // in the panel of the node selected before, and in the charts' threshold
    // lines, without a click and without a threshold button.
    void treeChangesShowInThePanelAndTheThresholdLines() {
        // Samples for the charts to draw, then the measurement stopped: from
        // here on only the tree moves the lines.
        press("SpeedButtonMeasureStart");
        QVERIFY(QTest::qWaitFor([&] { return window->core().sampleStore().count() > 1000; }, 5000));
        press("SpeedButtonMeasureStart");
        configureMode();
        auto* chart2 = child<PlotWidget>("Chart2");
        // v_bat_max_hi: series 11, from reg_v_bat_max_hi.
        const auto line = [chart2] {
            const auto points = chart2->seriesData(11);
            return points.empty() ? -1.0 : points.front().y();
        };
        const auto level = [](int value) { return (value + 1) * 0.073; };
        QTRY_VERIFY_WITH_TIMEOUT(line() == 0.0, 2000);  // nothing read yet
        click(item(QStringLiteral("v_bat_max_hi : ")));
        QCOMPARE(label("LabelBitFieldValue"), QStringLiteral("0x00"));

        press("BitBtnEEPromReadAll");
        QCOMPARE(label("LabelBitFieldValue"), QStringLiteral("0x37"));
        QCOMPARE(label("LabelRegisterValue"), QStringLiteral("0x37"));
        QCOMPARE(line(), level(0x37));

        TempDir dir;
        const QString file = QString::fromStdString((dir.path() / "read.qv6200cfg").string());
        answerFileDialog(file);
        press("BitBtnSave");
        QVERIFY(QFile::exists(file));

        DialogAnswer dialog;
        dialog.next(QStringLiteral("40h - 64d"));
        doubleClick(item(QStringLiteral("v_bat_max_hi : ")));
        QCOMPARE(label("LabelRegisterValue"), QStringLiteral("0x40"));
        QCOMPARE(line(), level(0x40));

        press("BitBtnEEPROMWriteAll");
        QCOMPARE(log().last().text, QStringLiteral("Write all EEPROM registers"));
        QCOMPARE(line(), level(0x40));

        answerFileDialog(file);
        press("BitBtnOpen");
        QCOMPARE(label("LabelBitFieldValue"), QStringLiteral("0x37"));
        QCOMPARE(label("LabelRegisterValue"), QStringLiteral("0x37"));
        QCOMPARE(line(), level(0x37));

        // Plugged in again, the tree is built anew: nothing is selected, and
        // the panel no longer shows the nodes that have gone.
        kit->setPlugged(false);
        QVERIFY(QTest::qWaitFor([&] { return !window->core().state().usbConnected; }, 5000));
        kit->setPlugged(true);
        QVERIFY(QTest::qWaitFor([&] { return window->core().state().usbConnected; }, 5000));
        QCOMPARE(label("LabelRegisterName"), QStringLiteral("---"));
        QCOMPARE(label("LabelBitFieldValue"), QStringLiteral("---"));
        QTRY_COMPARE_WITH_TIMEOUT(line(), 0.0, 2000);  // nothing read from the new tree yet
    }

    void aBitWithSymbolicValuesIsSetThroughItsDialog() {
        configureMode();
        press("BitBtnEEPromReadAll");
        const RegisterNode* node = findBit(window->core().registers().tree, "hrv_check_vld");
        QVERIFY(node && node->bitData()->hasSymValues && node->bitData()->value == 0);
        const QString second = QString::fromStdString(node->bitData()->symValues.at(1));
        QTreeWidgetItem* bit = item(QStringLiteral("hrv_check_vld : "));

        DialogAnswer dialog;
        dialog.next(second);
        const qsizetype from = log().size();
        doubleClick(bit);
        QCOMPARE(dialog.title, QStringLiteral("Select bit value"));
        QCOMPARE(dialog.frame, QStringLiteral(" hrv_check_vld "));
        QCOMPARE(dialog.entries, 2);
        QCOMPARE(bit->text(0), QStringLiteral("hrv_check_vld : 1"));
        QCOMPARE(log()[from].text, QStringLiteral("Bit [hrv_check_vld] set to 1"));
        QCOMPARE(log()[from].textColour, kNavy);
        QCOMPARE(label("LabelBitState"), "1 -->" + second.mid(second.indexOf(':') + 1));
        QCOMPARE(label("LabelBitFieldName"), QStringLiteral("---"));
    }

    void saveAndOpenThroughTheButtonsRestoreTheBench() {
        configureMode();
        press("BitBtnEEPromReadAll");
        TempDir dir;
        const QString file = QString::fromStdString((dir.path() / "bench").string());
        auto choose = [](const QString& name) {
            QTimer::singleShot(0, [name] {
                auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!d) return;
                d->selectFile(name);
                static_cast<QDialog*>(d)->accept();  // as the dialog's own button does
            });
        };

        // A measurement running: neither button does anything.
        window->core().measurement().toggleMode();  // application mode, where measuring is allowed
        press("SpeedButtonMeasureStart");
        for (const char* button : {"BitBtnSave", "BitBtnOpen"}) {
            BoxAnswer box;
            box.next(QMessageBox::Ok);
            press(button);
            QCOMPARE(box.caption, QStringLiteral("Measurement is running"));
            QVERIFY(child<QTimer>("TimerCyclic")->isActive());
        }
        press("SpeedButtonMeasureStart");
        window->core().measurement().toggleMode();  // configure mode again

        ChartChannels shown{};
        shown[VSUP] = shown[13] = true;
        window->setChartChannels(2, shown);
        choose(file);
        press("BitBtnSave");
        const QString saved = file + ".qv6200cfg";  // the default extension
        QVERIFY2(QFile::exists(saved), qPrintable(log().last().text));
        QCOMPARE(log().last().text, "File " + saved + " saved");
        QVERIFY(child<QTimer>("TimerCyclic")->isActive());

        // Change what the file holds, then open it again.
        DialogAnswer dialog;
        dialog.next(QStringLiteral("00h - 0d"));
        doubleClick(item(QStringLiteral("v_bat_max_hi : ")));
        window->setChartChannels(2, initialSeriesActivity());
        window->core().measurement().toggleMode();
        QVERIFY(window->core().state().applicationMode);
        choose(saved);
        press("BitBtnOpen");
        QVERIFY(logged("Loading configuration file [" + saved + "]"));
        QCOMPARE(item(QStringLiteral("v_bat_max_hi : "))->text(0), QStringLiteral("v_bat_max_hi : 0x37"));
        QVERIFY(!window->core().state().applicationMode);
        QCOMPARE(window->chartChannels(2), shown);
        QCOMPARE(window->core().state().ruleCheckLevel, 0);
    }

    void searchFieldFiltersByNameAndAddressWithoutChangingAnything() {
        configureMode();
        press("BitBtnEEPromReadAll");
        QTreeWidgetItem* selected = item(QStringLiteral("v_bat_max_hi : "));
        click(selected);
        QVERIFY(search()->isEnabled());
        QVERIFY(search()->placeholderText().contains(QStringLiteral("0x4A")));
        const QStringList captions = shownCaptions();
        const qsizetype lines = log().size();
        kit->takeReceived();

        struct Case {
            const char* typed;
            QStringList shown;  // caption starts
            const char* found;  // opened up to it, or nothing
        };
        const Case cases[] = {
            // A field by part of its name: its register and group stay, its siblings go.
            {"V_BAT_MAX_L",
             {"QV6200", "Storage thresholds", "reg_v_bat_max_lo [0x41] : 0x35", "v_bat_max_lo : 0x35"},
             "v_bat_max_lo : "},
            // A register by its address, with its bits.
            {"0x4a",
             {"QV6200", "Options", "reg_stor_cfg [0x4A] : ", "lts_backup_en : ", "lts_chg_en : "},
             "lts_chg_en : "},
            {"no_such_name", {}, nullptr},
        };
        for (const Case& c : cases) {
            search()->clear();
            QTest::keyClicks(search(), QString::fromLatin1(c.typed));
            const QStringList shown = shownCaptions();
            QCOMPARE(shown.size(), c.shown.size());
            for (qsizetype i = 0; i < shown.size(); ++i)
                QVERIFY2(shown[i].startsWith(c.shown[i]), qPrintable(shown[i]));
            if (c.found) QVERIFY(inView(item(QString::fromLatin1(c.found))));
            // The selection and its panel stay, even while hidden.
            QCOMPARE(tree()->currentItem(), selected);
            QCOMPARE(label("LabelBitFieldName"), QStringLiteral("v_bat_max_hi"));
        }
        QVERIFY(search()->palette().color(QPalette::Base) != tree()->palette().color(QPalette::Base));

        QTest::keyClick(search(), Qt::Key_Escape);
        QVERIFY(search()->text().isEmpty());
        QCOMPARE(shownCaptions(), captions);
        QVERIFY(inView(selected));                                // what was picked stays in view
        QVERIFY(!item(QStringLiteral("Options"))->isExpanded());  // opened only for the search
        QCOMPARE(log().size(), lines);
        for (const auto& request : kit->takeReceived()) QVERIFY(request.id != COMMAND_SET_REGISTERS);
    }

    void compareMarksWhatTheChipHoldsOtherwiseUntilTheNextRead() {
        configureMode();
        press("BitBtnEEPromReadAll");
        press("BitBtnEEPROMCompare");
        QCOMPARE(log().last().text, QStringLiteral("Compare with chip: no difference"));
        QVERIFY(marks().isEmpty());

        // An edit the chip has not got.
        DialogAnswer dialog;
        dialog.next(QStringLiteral("10h - 16d"));
        doubleClick(item(QStringLiteral("v_bat_max_lo : ")));
        const qsizetype from = log().size();
        press("BitBtnEEPROMCompare");
        QCOMPARE(textsSince(from), QStringList{QStringLiteral("Compare with chip: 1 register differs")});
        QCOMPARE(marks(), (QStringList{QStringLiteral("reg_v_bat_max_lo [0x41] : 0x10 | chip: 0x35"),
                                       QStringLiteral("v_bat_max_lo : 0x10 | chip: 0x35")}));
        QVERIFY(inView(item(QStringLiteral("reg_v_bat_max_lo"))));
        QCOMPARE(item(QStringLiteral("reg_v_bat_max_lo"))->background(0).color(), QColor(0xFF, 0xD8, 0xA8));

        // Another edit clears them, a compare brings them back, a read clears them.
        dialog.next(QStringLiteral("11h - 17d"));
        doubleClick(item(QStringLiteral("v_bat_max_lo : ")));
        QVERIFY(marks().isEmpty());
        press("BitBtnEEPROMCompare");
        QCOMPARE(marks().size(), 2);
        press("BitBtnEEPromReadAll");
        QVERIFY(marks().isEmpty());
        QCOMPARE(item(QStringLiteral("v_bat_max_lo : "))->text(0), QStringLiteral("v_bat_max_lo : 0x35"));
    }

    // Each key clicks its button from another page, with the focus in a text
    // field, and meets the button's own guards.
    void shortcutsWorkFromAnyPage() {
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        child<QTabWidget>("PageControl1")->setCurrentWidget(child<QWidget>("TabSheetActivity"));
        child<QTextEdit>("RichEditLogfile")->setFocus();
        configureMode();

        key(Qt::CTRL | Qt::Key_R);
        QCOMPARE(log().last().text, QStringLiteral("Read all EEPROM registers"));
        key(Qt::CTRL | Qt::Key_W);
        QCOMPARE(log().last().text, QStringLiteral("Write all EEPROM registers"));
        QString title;
        answerFileDialog(QString(), &title);
        key(Qt::CTRL | Qt::Key_S);
        QCOMPARE(title, QStringLiteral("Save Configuration File"));
        answerFileDialog(QString(), &title);
        key(Qt::CTRL | Qt::Key_O);
        QCOMPARE(title, QStringLiteral("Load Configuration File"));

        BoxAnswer box;
        box.next(QMessageBox::Ok);
        key(Qt::Key_F5);
        QCOMPARE(box.text, QStringLiteral("Measure is not available in Configure mode."));
        window->core().measurement().toggleMode();
        key(Qt::Key_F5);
        QVERIFY(window->core().state().measuring);
        box.next(QMessageBox::Ok);
        key(Qt::CTRL | Qt::Key_O);
        QCOMPARE(box.caption, QStringLiteral("Measurement is running"));
        key(Qt::Key_F5);
        QVERIFY(!window->core().state().measuring);
        QCOMPARE(log().last().text, QStringLiteral("Measurement stopped"));
    }

    // Configuration files hold the charts' channels too: an opened file wins
    // over the remembered channels, and is what the next run remembers.
    void anOpenedConfigurationWinsOverTheRememberedChannels() {
        configureMode();
        press("BitBtnEEPromReadAll");
        TempDir dir;
        const QString file = QString::fromStdString((dir.path() / "bench.qv6200cfg").string());
        ChartChannels inFile{};
        inFile[VSUP] = inFile[13] = true;
        window->setChartChannels(1, inFile);
        answerFileDialog(file);
        press("BitBtnSave");
        QVERIFY(QFile::exists(file));

        ChartChannels remembered{};
        remembered[VHRV] = true;
        window->setChartChannels(1, remembered);
        QVERIFY(window->close());
        window.reset();
        open();
        QCOMPARE(window->chartChannels(1), remembered);  // the kit connected meanwhile

        answerFileDialog(file);
        press("BitBtnOpen");
        QCOMPARE(window->chartChannels(1), inFile);
        QVERIFY(window->close());
        window.reset();
        open();
        QCOMPARE(window->chartChannels(1), inFile);
    }

    void popupMenuFollowsTheSelectedNode() {
        QTreeWidgetItem* root = tree()->topLevelItem(0);
        auto* menu = child<QMenu>("PopupMenuTreeView");
        QCOMPARE(menu->actions().size(), 2);
        QCOMPARE(menu->actions()[0]->text(), QStringLiteral("Expand All"));
        QCOMPARE(menu->actions()[1]->text(), QStringLiteral("Collapse All"));

        tree()->setCurrentItem(root);
        emit tree()->customContextMenuRequested({10, 10});
        QVERIFY(menu->isVisible());
        menu->hide();
        menu->actions()[0]->trigger();
        for (QTreeWidgetItemIterator it(tree()); *it; ++it)
            if ((*it)->childCount() > 0) QVERIFY((*it)->isExpanded());

        // A bitfield selected: no menu, wherever the mouse is.
        tree()->setCurrentItem(item(QStringLiteral("v_bat_max_hi : ")));
        emit tree()->customContextMenuRequested({10, 10});
        QVERIFY(!menu->isVisible());

        tree()->setCurrentItem(root);
        menu->actions()[1]->trigger();
        QVERIFY(root->isExpanded());
        for (int g = 0; g < root->childCount(); ++g) QVERIFY(!root->child(g)->isExpanded());
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const HabitsSandbox habits;
    applyLook(app);
    ConfigurePageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ConfigurePageTest.moc"
