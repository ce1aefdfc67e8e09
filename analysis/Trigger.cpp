/*
 * Parses trigger conditions and holds TriggerSet's out-of-line steps: timeOf turns board
 * milliseconds into seconds from an origin, fire counts triggers and sets the stop time, and gap
 * restarts every detector. WindowList merges each trigger's span [t - pre, t + post] into the
 * previous window when the two overlap or touch, so triggers must be added in time order.
 */
#include "analysis/Trigger.h"

#include <algorithm>

#include "base/Format.h"

namespace voltaris::analysis {

Parsed<TriggerCondition> parseTriggerCondition(std::string_view text, const Thresholds& known) {
    const auto op = text.find_first_of("<>");
    // The text needs exactly one '<' or '>' with text on both sides, so "VSUP<<2" and ">2" fail
    // with the usage flag set.
    if (op == std::string_view::npos || op == 0 || op + 1 == text.size() ||
        text.find_first_of("<>", op + 1) != std::string_view::npos)
        return Parsed<TriggerCondition>::fail(
            "expected CH>LEVEL or CH<LEVEL (VSUP<2.0, VSTS>v_cs_hi), got " + quotedText(text), true);
    const auto ch = resolveChannel(text.substr(0, op));
    if (!ch) return Parsed<TriggerCondition>::fail(ch.error, ch.usage);
    const auto level = resolveLevel(text.substr(op + 1), known);
    if (!level) return Parsed<TriggerCondition>::fail(level.error, level.usage);
    return Parsed<TriggerCondition>::ok({*ch, text[op] == '>', *level});
}

TriggerSet::TriggerSet(std::vector<TriggerCondition> conditions, TriggerOptions options)
    : conditions_(std::move(conditions)), options_(options) {
    detectors_.reserve(conditions_.size());
    for (const auto& c : conditions_) detectors_.emplace_back(c.volts, options_.hysteresis);
}

double TriggerSet::timeOf(const Sample& s) {
    if (!started_) {
        started_ = true;
        originMs_ = s.timeMs;
    } else if (s.timeMs < lastMs_) {
        // The board's clock went back (a restart): times go on from the last
        // one, and the detectors start afresh as after any gap.
        originMs_ = s.timeMs - lastS_ * 1000.0;
        gap();
    }
    lastMs_ = s.timeMs;
    // With lastS_ 2.5 and a restarted clock at timeMs 200, originMs_ becomes -2300, so this sample
    // again maps to 2.5 s.
    lastS_ = (s.timeMs - originMs_) / 1000.0;
    return lastS_;
}

Trigger TriggerSet::fire(double t, std::size_t condition) {
    ++count_;
    if (options_.stopAfter != 0 && count_ >= options_.stopAfter) {
        // With stopAfter 3 and postS 0.5, a third trigger at 10 s stops at 10.5 s; a postS of zero
        // or less finishes at once.
        stopAtS_ = t + std::max(0.0, options_.postS);
        if (options_.postS <= 0) finished_ = true;
    }
    return Trigger{t, condition, count_};
}

void TriggerSet::gap() {
    for (auto& d : detectors_) d.restart();
}

void WindowList::add(double triggerS) {
    const Window w{triggerS - preS_, triggerS + postS_};
    // Taking the max keeps a later window from shortening an earlier one that ends later.
    if (!windows_.empty() && w.fromS <= windows_.back().toS)
        windows_.back().toS = std::max(windows_.back().toS, w.toS);
    else
        windows_.push_back(w);
}

}  // namespace voltaris::analysis
