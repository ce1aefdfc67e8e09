#pragma once
// `measure --trigger CONDITION [--hysteresis H] [--pre S] [--post S]
// [--stop-after N]`: the options, their checks, the arming and the line
// printed for each trigger as it happens. The detection is the core's
// (AppCore::armTriggers); this is only the command line's side of it.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/Level.h"
#include "analysis/Trigger.h"
#include "app/LiveTriggers.h"

namespace voltaris {
class AppCore;
}

namespace voltaris::cli {

struct TriggerRequest {
    std::vector<std::string> conditions;  // as given, "VSUP<2.0"
    double hysteresis = 0, preS = 0, postS = 0;
    std::uint64_t stopAfter = 0;
    // Which options were given (for the checks without --trigger).
    bool hysteresisGiven = false, preGiven = false, postGiven = false, stopAfterGiven = false;

    bool wanted() const { return !conditions.empty(); }
    analysis::TriggerOptions options() const;
};

// Adds the options to the measure subcommand.
void addTriggerOptions(CLI::App& measure, TriggerRequest& request);

// What is wrong with the request before anything connects, as a usage
// error's text: an option without --trigger, a malformed condition, an
// unknown channel or level name, windows without an HDF5 recording.
std::optional<std::string> triggerUsageProblem(const TriggerRequest& request,
                                               const std::vector<std::filesystem::path>& recordFiles);

// The conditions with their levels resolved against `known` (the chip's
// threshold levels by name).
analysis::Parsed<std::vector<analysis::TriggerCondition>> triggerConditions(const TriggerRequest& request,
                                                                            const analysis::Thresholds& known);

// Arms the request's triggers on the connected kit, each trigger printed on
// standard output as it comes; windows recorded when --pre or --post is given
// with --record. Reads the registers first when a level is a threshold's
// name. Nothing to do without --trigger; else nothing, or why not.
// `print`, when given, prints each trigger instead (--json's lines).
std::optional<std::string> armMeasureTriggers(AppCore& core, const TriggerRequest& request, bool recording,
                                              std::function<void(const TriggerEvent&)> print = {});

// One trigger as a JSON Lines object:
// {"event":"trigger","time_s":12.34568,"channel":"VSUP","edge":"falling","level_v":2.0,"number":1}
std::string triggerJsonLine(const TriggerEvent& event);

}  // namespace voltaris::cli
