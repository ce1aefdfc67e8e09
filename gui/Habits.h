#pragma once
// What the window remembers between runs: where it stood, the page shown,
// the folders the file dialogs were last in, and each chart's channels. Kept
// in the user's own settings (QSettings, native format, "Voltaris" /
// "voltaris": ~/.config/Voltaris/voltaris.conf); settings.ini stays the
// program's and is only read. A stored value that is missing, of the wrong
// type or out of range is left out here, and the window keeps its default.
#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

#include "base/Host.h"
#include "measure/SampleStore.h"

namespace voltaris {

struct Habits {
    QByteArray geometry;  // QWidget::saveGeometry(); empty: none
    std::optional<int> page;
    QString configurationFolder;                         // the Open and Save configuration dialogs; empty: none
    QString recordingFolder;                             // the recording's file dialog; empty: none
    QString exportFolder;                                // the charts' "Export range as CSV" dialog
    QString pictureFolder;                               // the charts' picture dialog
    std::array<std::optional<ChartChannels>, 2> charts;  // Chart1, Chart2
};

// pageCount bounds the page; a folder must exist, the geometry must put the
// window on one of the screens attached now.
Habits loadHabits(int pageCount);
void saveHabits(const Habits& habits);

// The capacitance set in the charts' dialog for each channel, in farads (0:
// none, on purpose), or nothing where the user kept settings.ini's default.
// Stored the moment the dialog closes.
using RememberedCapacitances = std::array<std::optional<double>, kChannels>;
RememberedCapacitances rememberedCapacitances();
void rememberCapacitances(const RememberedCapacitances& farads);

// The trigger strip's condition, mode and pre-trigger share, stored at each
// change; not whether it is on, so that a start never arms anything.
struct RememberedTrigger {
    Channel channel = VSUP;
    bool rising = false;
    double volts = 2.0;
    int mode = 0;        // Auto, Normal, Single
    int prePercent = 50;
};
std::optional<RememberedTrigger> rememberedTrigger();
void rememberTrigger(const RememberedTrigger& trigger);

// The in-progress file of a recording that may not have finished, kept from
// its start (a killed program leaves it set) until it is gone; empty: none.
QString unfinishedRecording();
void setUnfinishedRecording(const QString& inProgressFile);

// The HDF5 recording running now, stored the moment it starts and
// cleared when it ends, so that a program killed meanwhile can offer to
// recover it at the next start. Empty: none.
QString runningRecording();
void setRunningRecording(const QString& file);

}  // namespace voltaris
