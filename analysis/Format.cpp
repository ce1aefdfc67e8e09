/*
 * Turns the analysis figures into one-line texts for display. The numbers go through fixed(),
 * which prints "---" for NaN or infinity and drops the sign from a value that rounds to zero; the
 * rising-edge count is the one number printed as a plain integer. Seconds get six decimals and
 * volts four. Energies and powers are scaled from J and W to mJ and mW before formatting.
 * measureLines() gathers every line of a measurement in a set order.
 */
#include "analysis/Format.h"

#include <cmath>

#include "analysis/Trigger.h"
#include "base/Format.h"
#include "recording/Channels.h"

namespace voltaris::analysis {

namespace {

// Fixed decimals, "---" for a figure that does not exist, and no "-0.0000"
// for a small negative value.
std::string fixed(double value, int decimals) {
    if (!std::isfinite(value)) return "---";
    std::string text = fixedText(value, decimals);
    // A text made only of '-', '0' and '.' is a value that rounded to zero. For example, -0.00001
    // at four decimals gives "-0.0000", which becomes "0.0000"; "-0.0012" keeps its sign.
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    return text;
}

std::string nameOf(Channel c) { return std::string(recording::channelInfo(c).name); }

}  // namespace

std::string secondsText(double s) { return fixed(s, 6) + " s"; }
std::string voltsText(double v) { return fixed(v, 4) + " V"; }

std::string statsLine(const recording::ChannelStats& c) {
    return c.name + ": min " + voltsText(c.min) + ", mean " + voltsText(c.mean) + ", max " + voltsText(c.max);
}

std::string crossingLine(const Crossing& c) { return (c.rising ? "rising " : "falling ") + secondsText(c.timeS); }

std::string voltageLine(const VoltageFigures& f) {
    return nameOf(f.channel) + ": first " + voltsText(f.first) + ", last " + voltsText(f.last) + ", slope " +
           fixed(f.slope, 4) + " V/s";
}

std::string energyLine(const EnergyFigures& f) {
    // Figures are kept in joules and watts, so each is multiplied by 1e3: 0.000762 J prints as
    // "0.7620 mJ".
    return nameOf(f.channel) + " energy: first " + fixed(f.firstJ * 1e3, 4) + " mJ, last " + fixed(f.lastJ * 1e3, 4) +
           " mJ, change " + fixed(f.changeJ * 1e3, 4) + " mJ, mean power " + fixed(f.meanPowerW * 1e3, 4) + " mW";
}

std::string flagSharesLine(Channel channel, double setPercent, double undeterminedPercent) {
    return nameOf(channel) + ": set " + fixed(setPercent, 2) + " %, undetermined " + fixed(undeterminedPercent, 2) +
           " %";
}

std::string flagLine(const FlagFigures& f) {
    return flagSharesLine(f.channel, f.setPercent(), f.undeterminedPercent()) + ", " + std::to_string(f.risingEdges) +
           " rising edges";
}

std::string chargeLine(const ChargeFigures& f) {
    std::string line =
        nameOf(f.spec.channel) + " from " + voltsText(f.spec.fromV) + " to " + voltsText(f.spec.toV) + ": ";
    // The charge's start and end times are read only after reached() has been checked.
    if (!f.reached()) return line + "not reached";
    return line + secondsText(f.seconds()) + " (" + secondsText(*f.startS) + " to " + secondsText(*f.endS) + ")";
}

std::vector<std::string> measureLines(const Figures& f) {
    std::vector<std::string> lines;
    // A span with no samples yields an empty list, not lines of "---".
    if (f.samples == 0) return lines;
    for (const auto& v : f.voltages) {
        lines.push_back(voltageLine(v));
        // Each energy whose channel matches the voltage is placed right after it, so two energies
        // for one channel both appear there.
        for (const auto& e : f.energies)
            if (e.channel == v.channel) lines.push_back(energyLine(e));
    }
    // Energies of channels not measured themselves come after the voltages.
    for (const auto& e : f.energies) {
        bool listed = false;
        // The inner scan keeps the voltages' order for the lines above and avoids needing a set;
        // the lists are only as long as the channel table.
        for (const auto& v : f.voltages) listed = listed || v.channel == e.channel;
        if (!listed) lines.push_back(energyLine(e));
    }
    for (const auto& g : f.flags) lines.push_back(flagLine(g));
    for (const auto& c : f.charges) lines.push_back(chargeLine(c));
    return lines;
}

std::string timeFromAToBLine(double seconds) { return "Time from A to B: " + secondsText(seconds); }

std::string conditionText(const TriggerCondition& c) {
    return nameOf(c.channel) + (c.rising ? " rose above " : " fell below ") + voltsText(c.volts);
}

std::string triggerLine(const Trigger& t, const TriggerCondition& c) {
    return "trigger " + secondsText(t.timeS) + " " + conditionText(c);
}

}  // namespace voltaris::analysis
