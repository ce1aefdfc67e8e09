// crossings, measures: the analyses of a recording, without a board, through
// analysis/Offline.h, the pass Python's Recording runs too.
#include <cstdio>

#include "analysis/Format.h"
#include "analysis/Offline.h"
#include "cli/commands/Command.h"
#include "cli/commands/Commands.h"
#include "cli/commands/Common.h"
#include "recording/Channels.h"

namespace voltaris::cli {

namespace {

// The options of `crossings`, held at file scope because the table's add and run functions take no
// state: the parse fills it through addCrossingsOptions and runCrossings reads it.
struct CrossingsOptions {
    std::string file, channel, level;
    double hysteresis = 0;
    Span span;
    bool json = false;
} crossingsOptions;

// The options of `measures`; figuresJson reads `file` from here as well as runMeasures.
struct MeasuresOptions {
    std::string file;
    Span span;
    std::vector<std::string> capacitances, charges;
    bool json = false;
} measuresOptions;

// Each JSON object names a channel by the recording channel table's name.
std::string nameOf(Channel c) { return std::string(recording::channelInfo(c).name); }

// The figures of `measures`, as measureLines() prints them.
Json figuresJson(const analysis::Figures& f) {
    Json out = jsonObject("measures");
    out["file"] = measuresOptions.file;
    out["samples"] = f.samples;
    out["from_s"] = f.firstS;
    out["to_s"] = f.lastS;
    // Each array is set before the loop, so the key is present as [] even when there is nothing to
    // list.
    out["voltages"] = Json::array();
    for (const auto& v : f.voltages)
        out["voltages"].push_back({{"name", nameOf(v.channel)},
                                   {"samples", v.samples},
                                   {"first", v.first},
                                   {"last", v.last},
                                   {"first_s", v.firstS},
                                   {"last_s", v.lastS},
                                   {"slope", v.slope}});
    out["energies"] = Json::array();
    for (const auto& e : f.energies)
        out["energies"].push_back({{"name", nameOf(e.channel)},
                                   {"farads", e.farads},
                                   {"first_j", e.firstJ},
                                   {"last_j", e.lastJ},
                                   {"change_j", e.changeJ},
                                   {"mean_power_w", e.meanPowerW}});
    out["flags"] = Json::array();
    for (const auto& g : f.flags)
        out["flags"].push_back({{"name", nameOf(g.channel)},
                                {"samples", g.samples},
                                {"set_percent", g.setPercent()},
                                {"undetermined_percent", g.undeterminedPercent()},
                                {"rising_edges", g.risingEdges}});
    out["charges"] = Json::array();
    // A charge that never reached its end keeps every key: a missing start or end time is null,
    // and seconds is null unless reached().
    for (const auto& c : f.charges)
        out["charges"].push_back({{"name", nameOf(c.spec.channel)},
                                  {"from_v", c.spec.fromV},
                                  {"to_v", c.spec.toV},
                                  {"reached", c.reached()},
                                  {"start_s", c.startS ? Json(*c.startS) : Json(nullptr)},
                                  {"end_s", c.endS ? Json(*c.endS) : Json(nullptr)},
                                  {"seconds", c.reached() ? Json(c.seconds()) : Json(nullptr)}});
    return out;
}

// An analysis's failure as the command's exit status: 64 for a usage error.
template <class T>
int analysisFailed(const analysis::Parsed<T>& result) {
    // A usage failure, such as an unknown channel or level name or a malformed spec, exits 64
    // through usageError; any other failure exits 1 through fail. Both print the error text first.
    return result.usage ? usageError(result.error) : fail(result.error);
}

}  // namespace

void addCrossingsOptions(CLI::App& cmd) {
    CrossingsOptions& o = crossingsOptions;
    cmd.add_option("FILE", o.file, "recording")->required()->check(notEmpty());
    cmd.add_option("--channel", o.channel, "the channel, by name (VSTS)")
        ->required()
        ->type_name("CH")
        ->check(notEmpty());
    cmd.add_option("--level", o.level, "volts, or the name of a threshold level in the recording (v_cs_hi)")
        ->required()
        ->type_name("L")
        ->check(notEmpty());
    // The help text gives the rule: with L = 2.0 and H = 0.2 a channel is above from 2.1 V and
    // below from 1.9 V. NonNegativeNumber refuses a negative H.
    cmd.add_option("--hysteresis", o.hysteresis,
                   "volts: above at L + H/2 or more, below at L - H/2 or less (with 0: below L)")
        ->type_name("H")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    addSpanOptions(cmd, o.span);
    addJsonFlag(cmd, o.json, "the crossings as one JSON object");
}

// Only the span can be checked before the run; the channel and level are resolved against the
// recording itself.
std::optional<int> checkCrossings() { return checkSpan(crossingsOptions.span); }

int runCrossings(Session& session) {
    const CrossingsOptions& o = crossingsOptions;
    // guardMemory turns a bad_alloc anywhere in the read into a failure naming the file.
    // SignalDeadline ends the process soon after a signal if the work is held up. The predicate
    // handed to the analysis turns false once a signal has come.
    return guardMemory(o.file, [&] {
        const SignalDeadline deadline;
        const auto reader = openRecording(o.file);
        // openRecording has already said why it failed, so only the status is left to return.
        if (!reader) return 1;
        const auto found = analysis::recordingCrossings(*reader, o.channel, o.level, o.hysteresis, o.span.offline(),
                                                        [] { return !interrupted(); });
        if (!found) return analysisFailed(found);
        // Text mode prints one line per crossing at once. With --json the object is left in the
        // session, which prints it after the close.
        if (!o.json) {
            for (const analysis::Crossing& c : *found) std::printf("%s\n", analysis::crossingLine(c).c_str());
            return 0;
        }
        Json out = jsonObject("crossings");
        out["file"] = o.file;
        out["channel"] = o.channel;
        out["level"] = o.level;
        out["hysteresis"] = o.hysteresis;
        out["crossings"] = Json::array();
        for (const analysis::Crossing& c : *found)
            out["crossings"].push_back({{"time_s", c.timeS}, {"rising", c.rising}});
        session.json = std::move(out);
        return 0;
    });
}

void addMeasuresOptions(CLI::App& cmd) {
    MeasuresOptions& o = measuresOptions;
    cmd.add_option("FILE", o.file, "recording")->required()->check(notEmpty());
    addSpanOptions(cmd, o.span);
    // allow_extra_args(false) makes each --capacitance take one value, so several channels need
    // the option repeated. The CH=FARADS text is parsed later, by measureSetup.
    cmd.add_option("--capacitance", o.capacitances,
                   "the storage capacitance on a channel, for its energy 1/2 C V^2 and mean power (repeatable)")
        ->type_name("CH=FARADS")
        ->allow_extra_args(false)
        ->check(notEmpty());
    cmd.add_option("--charge", o.charges,
                   "time from the first crossing of A toward B to the first crossing of B after it; A and B "
                   "volts or threshold names (repeatable)")
        ->type_name("CH=A:B")
        ->allow_extra_args(false)
        ->check(notEmpty());
    addJsonFlag(cmd, o.json, "the figures as one JSON object");
}

std::optional<int> checkMeasures() { return checkSpan(measuresOptions.span); }

int runMeasures(Session& session) {
    const MeasuresOptions& o = measuresOptions;
    return guardMemory(o.file, [&] {
        const SignalDeadline deadline;
        const auto reader = openRecording(o.file);
        if (!reader) return 1;
        // The --capacitance and --charge texts are turned into a setup against this recording
        // before the pass over the samples, so a bad spec fails before that pass starts.
        const auto setup = analysis::measureSetup(*reader, o.capacitances, o.charges);
        if (!setup) return analysisFailed(setup);
        const auto figures =
            analysis::recordingMeasures(*reader, *setup, o.span.offline(), [] { return !interrupted(); });
        if (!figures) return analysisFailed(figures);
        // With --json the session prints the figures after the close; otherwise measureLines gives
        // the same figures as text lines.
        if (o.json) {
            session.json = figuresJson(*figures);
            return 0;
        }
        for (const auto& line : analysis::measureLines(*figures)) std::printf("%s\n", line.c_str());
        return 0;
    });
}

}  // namespace voltaris::cli
