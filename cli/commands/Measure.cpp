// measure: a measurement for a while, optionally recorded, and each
// channel's min, mean and max.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "analysis/Format.h"
#include "app/AppCore.h"
#include "app/Bench.h"
#include "cli/MeasureTriggers.h"
#include "cli/commands/Command.h"
#include "cli/commands/Commands.h"
#include "cli/commands/Common.h"
#include "recording/SampleSource.h"
#include "recording/Writer.h"

namespace voltaris::cli {

namespace {

// Runs the measure command. checkMeasure merges the --record and --csv names into one checked path
// list and must run before runMeasure, which reads that list. runMeasure sets the rate, arms the
// triggers, starts any recording, then steps a MeasurementRun until the time is up, the user
// interrupts, the triggers finish or a step fails. It then stops the run and the recording and
// computes each channel's figures from the core's sample store. Lost data and recording errors are
// reported after the figures and make the exit nonzero.
struct MeasureOptions {
    double seconds = 0;
    std::string rate = "3.125k";
    std::vector<std::string> recordFiles, csvFiles;
    bool overwrite = false;
    bool json = false;
    TriggerRequest triggers;
    std::vector<std::filesystem::path> paths;  // --record and --csv, checked
} options;

}  // namespace

void addMeasureOptions(CLI::App& cmd) {
    // --seconds has no default that can be used: it is required and checked by the shared
    // secondsCheck.
    cmd.add_option("--seconds", options.seconds, "how long to measure")->required()->check(secondsCheck());
    cmd.add_option("--rate", options.rate, "sample rate")
        ->check(CLI::IsMember(sampleRateNames()))
        ->capture_default_str();
    cmd.add_option("--record", options.recordFiles,
                   "record every sample the board sends into FILE, in the format its name asks for: .csv "
                   "(CSV, written as it arrives to FILE.recording-in-progress, renamed at the end) or "
                   ".h5 / .hdf5 (HDF5, with summaries; see docs/recording-format.md); repeatable")
        ->type_name("FILE")
        ->allow_extra_args(false)
        ->check(notEmpty());
    cmd.add_option("--csv", options.csvFiles, "the same as --record FILE, for a .csv name")
        ->type_name("FILE.csv")
        ->allow_extra_args(false)
        ->check(notEmpty());
    cmd.add_flag("--overwrite", options.overwrite, "replace a recording file that already exists");
    addTriggerOptions(cmd, options.triggers);
    addJsonFlag(cmd, options.json,
                "the figures and counters as one JSON object, after one JSON line per trigger with --trigger");
}

std::optional<int> checkMeasure() {
    // Rebuilt on each check: --record names come first, in order, with the --csv names appended
    // after them.
    options.paths.assign(options.recordFiles.begin(), options.recordFiles.end());
    for (const auto& f : options.csvFiles) {
        // --csv accepts only names that formatOf reads as CSV; any other name is a usage error
        // that points to --record.
        if (recording::formatOf(f) != recording::Format::Csv)
            return usageError("--csv takes a .csv name, not " + quotedText(f) +
                              "; --record FILE takes the format from the name");
        options.paths.emplace_back(f);
    }
    for (const auto& f : options.paths)
        if (!recording::formatOf(f))
            return usageError("--record " + quotedText(f.string()) + ": the format comes from the name; give " +
                              std::string(recording::kFormatChoices));
    // Trigger problems are usage errors and are checked before the files; recordingProblem
    // failures go through fail instead.
    if (const auto problem = triggerUsageProblem(options.triggers, options.paths)) return usageError(*problem);
    if (const auto problem = AppCore::recordingProblem(options.paths, {options.overwrite, kOverwriteHint}))
        return fail(*problem);
    return std::nullopt;
}

// Every sample the board sends goes into each file, in the format its name asks for.
int runMeasure(Session& session) {
    AppCore& core = session.core();
    session.countLink = true;
    // The dereference relies on --rate having passed the IsMember check against sampleRateNames.
    core.state().sampleRateIndex = *sampleRateIndexOf(options.rate);
    std::function<void(const TriggerEvent&)> printTrigger;
    // Without --json, printTrigger stays empty and armMeasureTriggers receives an empty function.
    if (options.json)
        printTrigger = [](const TriggerEvent& e) {
            Json line = jsonObject("measure");
            line.update(Json::parse(triggerJsonLine(e)));
            printJson(line);
            // Flushed at once so each trigger line appears as it fires, not when the buffer fills.
            std::fflush(stdout);
        };
    // Triggers are armed before any recording starts and before the run, and are told whether
    // files are being written.
    if (auto error = armMeasureTriggers(core, options.triggers, !options.paths.empty(), std::move(printTrigger)))
        return fail(*error);
    if (!options.paths.empty())
        if (auto error = core.startRecording(options.paths, {options.overwrite, kOverwriteHint})) return fail(*error);
    MeasurementRun run(core);
    if (!run.start()) return fail("the measurement did not start");
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.seconds);
    // The body is empty because run.step() does the work; a false step ends the loop just as the
    // deadline, an interrupt or finished triggers do.
    while (std::chrono::steady_clock::now() < end && !interrupted() && !core.triggersFinished() && run.step()) {
    }
    run.stop();
    core.drainHandOffs();  // the last triggers printed
    const std::optional<std::string>& lost = run.lost();
    // The files keep what arrived.
    std::optional<std::string> recordError = run.recordingError();
    // The run's own recording error wins; stopRecording's error is kept only when the run reported
    // none.
    if (auto e = core.stopRecording(); !recordError) recordError = e;

    // The infinite bounds take every stored sample, whatever its time.
    const auto stats = recording::StoreSource(core.sampleStore()).stats({-INFINITY, INFINITY});
    if (!stats || stats->samples == 0) {
        // With no samples, the recording error is reported first; the lost-data text, or "no
        // samples arrived", then gives the failing exit.
        if (recordError) fail(*recordError);
        return fail(lost ? *lost : "no samples arrived");
    }
    if (options.json) {
        Json out = jsonObject("measure");
        out["rate"] = options.rate;
        out["seconds"] = options.seconds;
        out["samples"] = stats->samples;
        out["span_s"] = stats->toS - stats->fromS;  // from the first sample to the last
        out["channels"] = Json::array();
        // Only the first kMeasuredChannels entries of the stats are reported.
        for (std::size_t ch = 0; ch < kMeasuredChannels; ++ch) {
            const auto& c = stats->channels[ch];
            out["channels"].push_back(
                {{"name", c.name}, {"unit", "V"}, {"min", c.min}, {"mean", c.mean}, {"max", c.max}, {"std", c.std}});
        }
        out["records"] = Json::array();
        for (const auto& p : options.paths) out["records"].push_back(p.string());
        out["lost"] = lost ? Json(*lost) : Json(nullptr);
        out["recording_error"] = recordError ? Json(*recordError) : Json(nullptr);
        session.json = std::move(out);
    } else {
        for (std::size_t ch = 0; ch < kMeasuredChannels; ++ch)
            std::printf("%s\n", analysis::statsLine(stats->channels[ch]).c_str());
    }
    // The figures are printed or stored first; lost data and recording errors are reported
    // afterwards, and either one makes the exit 1.
    if (lost) fail(*lost);
    if (recordError) fail(*recordError);
    return lost || recordError ? 1 : 0;
}

}  // namespace voltaris::cli
