/*
 * Reads and writes the window's remembered state in the per-user QSettings store: geometry, page,
 * dialog folders, chart channel sets, capacitances, the trigger strip's settings and two recording
 * markers. Each loader checks type and range and returns an empty field or nullopt when a stored
 * value fails, so the caller keeps its default. Each saver writes a value or removes its key, so
 * an empty value never lingers as an empty string. The two recording setters and
 * rememberCapacitances call sync() at once; the others leave writing to the QSettings object as it
 * goes out of scope.
 */
#include "gui/Habits.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QStringList>
#include <QVariant>
#include <cmath>

#include "measure/ChartData.h"
#include "recording/Channels.h"

namespace voltaris {

namespace {

// Keys are grouped by prefix ("Window/", "Folders/", ...); kCapacitance ends in a slash because a
// channel name is appended to it.
const QString kGeometry = QStringLiteral("Window/geometry");
const QString kPage = QStringLiteral("Window/page");
const QString kConfigurationFolder = QStringLiteral("Folders/configuration");
const QString kRecordingFolder = QStringLiteral("Folders/recording");
const QString kExportFolder = QStringLiteral("Folders/export");
const QString kPictureFolder = QStringLiteral("Folders/picture");
const QString kUnfinishedRecording = QStringLiteral("Recording/unfinished");
const QString kRunningRecording = QStringLiteral("Recording/running");
const QString kCapacitance = QStringLiteral("Capacitance/");
const QString kTriggerChannel = QStringLiteral("Trigger/channel");
const QString kTriggerRising = QStringLiteral("Trigger/rising");
const QString kTriggerLevel = QStringLiteral("Trigger/level");
const QString kTriggerMode = QStringLiteral("Trigger/mode");
const QString kTriggerPre = QStringLiteral("Trigger/pre");
// Index g here matches Habits::charts[g], that is chart g + 1.
const std::array<QString, 2> kCharts{QStringLiteral("Charts/graph1"), QStringLiteral("Charts/graph2")};

// Not the application's names: the window program calls itself "QV6200 Voltaris".
QSettings userSettings() {
    // Same format, scope, organisation and application as the userSettings() in KitChooser.cpp, so
    // both read and write one settings file.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Voltaris"),
                     QStringLiteral("voltaris"));
}

// Qt moves a window that is partly off its screen back onto it, but puts one
// whose screen is gone somewhere on the main screen: that one goes back to the
// centre instead. Every saveGeometry() format so far starts with a magic
// number, two version numbers and the frame.
bool onSomeScreen(const QByteArray& geometry) {
    // The stream version is pinned, so the QRect is read in a fixed layout and not in whatever the
    // default stream version is.
    QDataStream in(geometry);
    in.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    QRect frame;
    in >> magic >> major >> minor >> frame;
    // A short read, a wrong magic number or an empty frame rejects the geometry; loadHabits then
    // leaves it empty and the window stays centred.
    if (in.status() != QDataStream::Ok || magic != 0x1D9D0CB || !frame.isValid()) return false;
    // One pixel of overlap with any screen's available area is enough.
    for (const QScreen* s : QGuiApplication::screens())
        if (s->availableGeometry().intersects(frame)) return true;
    return false;
}

QString folderOf(const QVariant& v) {
    // Only a string can name a folder; a missing key gives an invalid QVariant and so an empty
    // result.
    if (v.typeId() != QMetaType::QString) return {};
    const QString path = v.toString();
    // A relative path, or a folder deleted since it was stored, gives an empty result.
    return QDir::isAbsolutePath(path) && QFileInfo(path).isDir() ? path : QString();
}

// A list of series numbers; one number out of range spoils the list.
std::optional<ChartChannels> channelsOf(const QVariant& v) {
    // toStringList() turns a plain string into a one-item list, so a single stored number is
    // accepted as well as a list.
    if (v.typeId() != QMetaType::QString && v.typeId() != QMetaType::QStringList) return std::nullopt;
    ChartChannels active{};
    for (const QString& n : v.toStringList()) {
        bool ok = false;
        const int series = n.trimmed().toInt(&ok);
        // Valid numbers are 0 to kChartSeries - 1; one entry such as "-1" or "abc" drops the whole
        // set, not just that entry. Whitespace is trimmed, so " 3" reads as 3.
        if (!ok || series < 0 || series >= static_cast<int>(kChartSeries)) return std::nullopt;
        active[static_cast<std::size_t>(series)] = true;
    }
    applyPlaceholderRule(active);
    return active;
}

// Writes only the indices that are set: {true, false, true} gives ["0", "2"], which channelsOf
// reads back as the same set.
QStringList numbersOf(const ChartChannels& active) {
    QStringList numbers;
    for (std::size_t i = 0; i < active.size(); ++i)
        if (active[i]) numbers << QString::number(i);
    return numbers;
}

// An empty value removes the key, so the loaders see a missing value rather than an empty string.
void setOrRemove(QSettings& s, const QString& key, const QString& value) {
    if (value.isEmpty())
        s.remove(key);
    else
        s.setValue(key, value);
}

}  // namespace

QString unfinishedRecording() {
    const QVariant v = userSettings().value(kUnfinishedRecording);
    // Only a stored string counts; a value of any other type reads as none.
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

void setUnfinishedRecording(const QString& inProgressFile) {
    QSettings s = userSettings();
    setOrRemove(s, kUnfinishedRecording, inProgressFile);
    s.sync();  // now: a program killed later still leaves it
}

Habits loadHabits(int pageCount) {
    const QSettings s = userSettings();
    Habits h;
    const QVariant geometry = s.value(kGeometry);
    // Both the type and the screen test must pass, or the geometry stays empty.
    if (geometry.typeId() == QMetaType::QByteArray && onSomeScreen(geometry.toByteArray()))
        h.geometry = geometry.toByteArray();
    bool ok = false;
    const int page = s.value(kPage).toInt(&ok);
    // With pageCount 4, pages 0 to 3 pass; "7" or a non-number leaves the page unset.
    if (ok && page >= 0 && page < pageCount) h.page = page;
    h.configurationFolder = folderOf(s.value(kConfigurationFolder));
    h.recordingFolder = folderOf(s.value(kRecordingFolder));
    h.exportFolder = folderOf(s.value(kExportFolder));
    h.pictureFolder = folderOf(s.value(kPictureFolder));
    // Each chart is checked on its own, so a bad set for one chart does not cost the other.
    for (std::size_t g = 0; g < kCharts.size(); ++g) h.charts[g] = channelsOf(s.value(kCharts[g]));
    return h;
}

void saveHabits(const Habits& habits) {
    QSettings s = userSettings();
    // Written even when empty; on load an empty geometry fails onSomeScreen and stays empty.
    s.setValue(kGeometry, habits.geometry);
    if (habits.page)
        s.setValue(kPage, *habits.page);
    else
        s.remove(kPage);
    setOrRemove(s, kConfigurationFolder, habits.configurationFolder);
    setOrRemove(s, kRecordingFolder, habits.recordingFolder);
    setOrRemove(s, kExportFolder, habits.exportFolder);
    setOrRemove(s, kPictureFolder, habits.pictureFolder);
    for (std::size_t g = 0; g < kCharts.size(); ++g) {
        // A chart with no set has its key removed, so the next start falls back to the window's
        // default channels.
        if (habits.charts[g])
            s.setValue(kCharts[g], numbersOf(*habits.charts[g]));
        else
            s.remove(kCharts[g]);
    }
}

RememberedCapacitances rememberedCapacitances() {
    const QSettings s = userSettings();
    RememberedCapacitances out;
    for (const auto& info : recording::kChannelTable) {
        // Entries with a flag are skipped, so no capacitance is ever read for them.
        if (info.flag) continue;
        bool ok = false;
        const double farads = s.value(kCapacitance + QLatin1String(info.name.data(), qsizetype(info.name.size())))
                                  .toString()
                                  .toDouble(&ok);
        // The text must parse to a finite number of at least zero: 0 (none, on purpose) is kept,
        // while "-1", "inf" or "nan" are dropped. The slot is picked by info.channel, not by the
        // table position.
        if (ok && std::isfinite(farads) && farads >= 0) out[static_cast<std::size_t>(info.channel)] = farads;
    }
    return out;
}

void rememberCapacitances(const RememberedCapacitances& farads) {
    QSettings s = userSettings();
    // Every table entry's key is rewritten or removed, so a channel that went back to its default
    // loses its old value; flagged entries are always removed.
    for (const auto& info : recording::kChannelTable) {
        const QString key = kCapacitance + QLatin1String(info.name.data(), qsizetype(info.name.size()));
        if (const auto& f = farads[static_cast<std::size_t>(info.channel)]; f && !info.flag)
            s.setValue(key, QString::number(*f, 'g', 17));
        else
            s.remove(key);
    }
    s.sync();
}

std::optional<RememberedTrigger> rememberedTrigger() {
    const QSettings s = userSettings();
    // Only the channel key decides whether anything is stored; if any of the other four keys is
    // missing or does not parse, its ok flag stays false and the whole trigger is dropped.
    if (!s.contains(kTriggerChannel)) return std::nullopt;
    RememberedTrigger t;
    bool ok[5] = {};
    const int channel = s.value(kTriggerChannel).toInt(&ok[0]);
    // Any integer other than 1 reads as falling, but still counts as parsed.
    t.rising = s.value(kTriggerRising).toInt(&ok[1]) == 1;
    t.volts = s.value(kTriggerLevel).toString().toDouble(&ok[2]);
    t.mode = s.value(kTriggerMode).toInt(&ok[3]);
    t.prePercent = s.value(kTriggerPre).toInt(&ok[4]);
    for (bool b : ok)
        if (!b) return std::nullopt;
    // The volts test is a negated range, so NaN, which fails every comparison, is rejected too.
    // All bounds are inclusive: 0 and 5 V, mode 0 to 2 and pre-trigger 0 to 100 all pass.
    if (channel < 0 || channel >= static_cast<int>(kMeasuredChannels) || !(t.volts >= 0 && t.volts <= 5) ||
        t.mode < 0 || t.mode > 2 || t.prePercent < 0 || t.prePercent > 100)
        return std::nullopt;
    t.channel = static_cast<Channel>(channel);
    return t;
}

void rememberTrigger(const RememberedTrigger& trigger) {
    QSettings s = userSettings();
    s.setValue(kTriggerChannel, static_cast<int>(trigger.channel));
    s.setValue(kTriggerRising, trigger.rising ? 1 : 0);
    // The level is stored as text with the same 17 digits that rememberedTrigger parses back.
    s.setValue(kTriggerLevel, QString::number(trigger.volts, 'g', 17));
    s.setValue(kTriggerMode, trigger.mode);
    s.setValue(kTriggerPre, trigger.prePercent);
}

// A missing key gives an empty string, which means none.
QString runningRecording() { return userSettings().value(kRunningRecording).toString(); }

void setRunningRecording(const QString& file) {
    QSettings settings = userSettings();
    // An empty file removes the key instead of storing an empty string.
    if (file.isEmpty())
        settings.remove(kRunningRecording);
    else
        settings.setValue(kRunningRecording, file);
    settings.sync();  // now: a crash must find it
}

}  // namespace voltaris
