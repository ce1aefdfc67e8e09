#pragma once
// The figures as text, one function for the CLI, Python and the window, so
// that all three agree to the last digit. Locale-free; fixed decimals round
// half away from zero; a figure that does not exist shows as "---", and a
// value that rounds to zero shows without a minus sign.
#include <string>
#include <vector>

#include "analysis/LevelCrossing.h"
#include "analysis/SpanMeasures.h"
#include "analysis/Trigger.h"
#include "recording/Reader.h"

namespace voltaris::analysis {

// Declared only: Trigger.h names a parameter `emit`, which Qt's keyword
// macro empties in the window's files.
struct Trigger;
struct TriggerCondition;

// "12.345680 s": six decimals, so one sample at 12.5 ksps (0.00008 s) shows.
std::string secondsText(double s);
// "1.2345 V"
std::string voltsText(double v);

// "VSTS: min 1.2345 V, mean 2.3456 V, max 3.4567 V": `stats` and `measure`.
std::string statsLine(const recording::ChannelStats& c);

// "rising 12.345680 s", "falling 13.000080 s"
std::string crossingLine(const Crossing& c);
// "VSTS: first 1.2345 V, last 3.4567 V, slope 0.1234 V/s"
std::string voltageLine(const VoltageFigures& f);
// "VSTS energy: first 0.7620 mJ, last 5.9743 mJ, change 5.2123 mJ, mean power 0.5212 mW"
std::string energyLine(const EnergyFigures& f);
// "BAT_LOW: set 12.50 %, undetermined 0.00 %": `stats`' line of a flag.
std::string flagSharesLine(Channel channel, double setPercent, double undeterminedPercent);
// "BAT_LOW: set 12.50 %, undetermined 0.00 %, 3 rising edges"
std::string flagLine(const FlagFigures& f);
// "VSTS from 1.0000 V to 3.0000 V: 9.876480 s (1.234560 s to 11.111040 s)", or ": not reached"
std::string chargeLine(const ChargeFigures& f);
// Every line of `measures`: each voltage channel followed by its energy,
// then the flags, then the charge times. Nothing for a span of no samples.
std::vector<std::string> measureLines(const Figures& f);

// "Time from A to B: 9.876480 s": the window's two cursors on two crossings.
std::string timeFromAToBLine(double seconds);

// "trigger 12.345680 s VSUP rose above 2.0000 V" (or "fell below")
std::string triggerLine(const Trigger& t, const TriggerCondition& c);
// "VSUP rose above 2.0000 V": a chart's trigger marker, whose place tells the time.
std::string conditionText(const TriggerCondition& c);

}  // namespace voltaris::analysis
