/*
 * Declares the measure command's trigger options, checks their use before anything connects, and
 * arms the triggers on an AppCore once a measurement starts. addTriggerOptions binds each option
 * into a TriggerRequest and sets a matching given flag from each option's each callback, so later
 * checks can tell a typed value from a default. triggerUsageProblem checks the request against
 * threshold names alone. armMeasureTriggers parses the conditions again against the levels the
 * core holds. triggerJsonLine renders one event as a line of JSON.
 */
#include "cli/MeasureTriggers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "analysis/Format.h"
#include "app/AppCore.h"
#include "base/Format.h"
#include "recording/Channels.h"
#include "recording/Writer.h"

namespace voltaris::cli {

namespace {

// Volts or seconds from 0 up: finite, and seconds no more than a year.
CLI::Validator fromZero(const char* what, double most) {
    // Text passes only if from_chars consumes all of it as a finite value in [0, most]. "1.5"
    // passes. "1.5V" fails because parsing stops before the V. "-0.1" fails the sign test, and
    // "inf" fails isfinite.
    return CLI::Validator(
        [what, most](std::string& text) -> std::string {
            double v = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v) || v < 0 ||
                v > most)
                return quotedText(text) + " is not a number of " + what + " from 0 up";
            return {};
        },
        "");
}

// 31,536,000 seconds, the upper bound for --pre and --post.
constexpr double kYear = 365.0 * 24 * 3600;

// The names of the chip's threshold levels, with no volts yet: for telling
// a known name from an unknown one before anything connects.
struct NamesOnly {
    // The volts are sized to the names so that view() pairs each name with a value; zero stands in
    // until real levels are read.
    std::vector<std::string> names = AppCore::thresholdLevelNames();
    std::vector<double> volts = std::vector<double>(names.size(), 0.0);
    analysis::Thresholds view() const { return {names, volts}; }
};

// The threshold name a condition's level gives, or nothing for volts.
std::string levelName(std::string_view condition) {
    // No < or >, or a number after the operator, means the level is in volts, so the name is
    // empty. For example, "cs>1.2" gives "" while "cs> v_cs_hi " gives "v_cs_hi" after trimming.
    const auto op = condition.find_first_of("<>");
    if (op == std::string_view::npos || analysis::parseNumber(condition.substr(op + 1))) return {};
    std::string_view name = condition.substr(op + 1);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    return std::string(name);
}

}  // namespace

analysis::TriggerOptions TriggerRequest::options() const {
    // Only the tuning values are copied; the conditions are parsed separately by
    // triggerConditions.
    analysis::TriggerOptions o;
    o.hysteresis = hysteresis;
    o.preS = preS;
    o.postS = postS;
    o.stopAfter = stopAfter;
    return o;
}

void addTriggerOptions(CLI::App& measure, TriggerRequest& request) {
    // The lambdas capture request by reference, so it must outlive the parse. With
    // allow_extra_args(false), each --trigger takes one value, and repeating the option appends to
    // conditions.
    measure
        .add_option("--trigger", request.conditions,
                    "print a line for each crossing: CH>L rising, CH<L falling, L volts or a threshold level's name "
                    "(v_cs_hi); repeatable, any of them triggers")
        ->type_name("CONDITION")
        ->allow_extra_args(false)
        ->check(CLI::Validator(
            [](std::string& t) { return t.empty() ? std::string("must not be empty") : std::string(); }, ""));
    measure
        .add_option("--hysteresis", request.hysteresis,
                    "volts: rising at L + H/2 or more, falling at L - H/2 or less (with 0: below L)")
        ->type_name("H")
        ->check(fromZero("volts", std::numeric_limits<double>::max()))
        ->each([&request](const std::string&) { request.hysteresisGiven = true; });
    measure.add_option("--pre", request.preS, "with --record FILE.h5: keep the S seconds before each trigger")
        ->type_name("S")
        ->check(fromZero("seconds", kYear))
        ->each([&request](const std::string&) { request.preGiven = true; });
    measure
        .add_option("--post", request.postS,
                    "with --record FILE.h5: keep the S seconds after each trigger (and --stop-after waits for them)")
        ->type_name("S")
        ->check(fromZero("seconds", kYear))
        ->each([&request](const std::string&) { request.postGiven = true; });
    measure
        .add_option("--stop-after", request.stopAfter,
                    "end the measurement at the N-th trigger, after --post seconds; --seconds still bounds it")
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                std::uint64_t n = 0;
                const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
                // Rejects 0 and anything from_chars does not read whole as an unsigned number, so
                // "-1" and "3x" fail.
                if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || n == 0)
                    return quotedText(text) + " is not a number of triggers from 1 up";
                return {};
            },
            ""))
        ->each([&request](const std::string&) { request.stopAfterGiven = true; });
}

std::optional<std::string> triggerUsageProblem(const TriggerRequest& request,
                                               const std::vector<std::filesystem::path>& recordFiles) {
    // Without --trigger, the first of these four options that was given is reported, in the order
    // listed.
    if (!request.wanted()) {
        for (const auto& [given, name] : {std::pair{request.hysteresisGiven, "--hysteresis"},
                                          {request.preGiven, "--pre"},
                                          {request.postGiven, "--post"},
                                          {request.stopAfterGiven, "--stop-after"}})
            if (given) return std::string(name) + " needs --trigger CONDITION";
        return std::nullopt;
    }
    // Parsing against names with zero volts catches bad syntax or an unknown level name on the
    // command line, before any connection.
    const NamesOnly names;
    if (const auto parsed = triggerConditions(request, names.view()); !parsed) return parsed.error;
    if (request.preGiven || request.postGiven) {
        // --post alone passes without a recording, since --stop-after waits for it, but --pre
        // needs one. Each record file must also suit trigger windows.
        if (recordFiles.empty() && request.preGiven)
            return "--pre keeps the samples before each trigger in a recording; give --record FILE.h5";
        for (const auto& f : recordFiles)
            if (auto problem = LiveTriggers::windowsProblem(f)) return "--pre/--post: " + *problem;
    }
    return std::nullopt;
}

analysis::Parsed<std::vector<analysis::TriggerCondition>> triggerConditions(const TriggerRequest& request,
                                                                            const analysis::Thresholds& known) {
    using Result = analysis::Parsed<std::vector<analysis::TriggerCondition>>;
    std::vector<analysis::TriggerCondition> out;
    for (const auto& text : request.conditions) {
        const auto c = analysis::parseTriggerCondition(text, known);
        if (!c) return Result::fail("--trigger " + quotedText(text) + ": " + c.error, c.usage);
        out.push_back(*c);
    }
    return Result::ok(std::move(out));
}

std::optional<std::string> armMeasureTriggers(AppCore& core, const TriggerRequest& request, bool recording,
                                              std::function<void(const TriggerEvent&)> print) {
    // Nothing to arm is not an error.
    if (!request.wanted()) return std::nullopt;
    const auto levels = core.thresholdLevels();
    // A level by name comes from the chip's registers, which are read in
    // configure mode only, while a measurement runs in application mode:
    // switching over to read them would disturb the very supply watched.
    for (const auto& text : request.conditions) {
        // The name is checked against the levels the core holds, so a level whose register was
        // never read gets this explanation instead of a generic parse error.
        const std::string name = levelName(text);
        if (!name.empty() && std::find(levels.names.begin(), levels.names.end(), name) == levels.names.end())
            return "--trigger " + quotedText(text) + ": the level " + name +
                   " is not known, its register was not read from the chip (registers are read in configure "
                   "mode, measurements run in application mode); give the level in volts";
    }
    const auto conditions = triggerConditions(request, levels.view());
    if (!conditions) return conditions.error;
    TriggerArming more;
    // Windows are kept only when recording and --pre or --post was given.
    more.recordWindows = recording && (request.preGiven || request.postGiven);
    return core.armTriggers(
        *conditions, request.options(),
        print ? std::move(print)
              : [](const TriggerEvent& e) {
                    // The flush makes each trigger line appear as it happens, even when stdout is
                    // a pipe.
                    std::printf("%s\n", e.text.c_str());
                    std::fflush(stdout);
                },
        std::move(more));
}

std::string triggerJsonLine(const TriggerEvent& event) {
    // The time as printed, six decimals, then in its shortest form.
    const std::string fixed = analysis::secondsText(event.trigger.timeS);
    double t = 0;
    // The number is read up to the first space of the printed text. For example, "1.500000 s"
    // reads back as 1.5 and is then written as "1.5".
    std::from_chars(fixed.data(), fixed.data() + fixed.find(' '), t);
    std::string level = decimalText(event.condition.volts);
    // This keeps level_v a JSON float in form, so 2 is written as "2.0".
    if (level.find_first_of(".eE") == std::string::npos) level += ".0";
    return std::string("{\"event\":\"trigger\",\"time_s\":") + decimalText(t) + ",\"channel\":\"" +
           std::string(recording::kChannelTable[event.condition.channel].name) + "\",\"edge\":\"" +
           (event.condition.rising ? "rising" : "falling") + "\",\"level_v\":" + level +
           ",\"number\":" + std::to_string(event.trigger.number) + "}";
}

}  // namespace voltaris::cli
