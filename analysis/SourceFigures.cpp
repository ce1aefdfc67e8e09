/*
 * Turns a chart's cursor span and threshold lines into figures and crossing marks over a
 * recording::SampleSource. An opened recording goes to the offline passes, recordingMeasures and
 * recordingCrossings, with its ms span turned to seconds. Live samples are streamed through
 * visitSamples into a SpanMeasures, or into one LevelCrossing detector per watch. ViewCrossings
 * keeps its detectors, the crossings found per watch, and the count and last time of the samples
 * fed between update() calls, so a live refill feeds only samples newer than lastMs_. start()
 * resets that state and collect() rebuilds marks_, telling whether they changed.
 */
#include "analysis/SourceFigures.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/IniFile.h"
#include "recording/Channels.h"

namespace voltaris::analysis {

using recording::secondsOf;
using recording::TimeSpan;

Parsed<Figures> sourceMeasures(const recording::SampleSource& source, TimeSpan span, const MeasureSetup& setup) {
    // A recording goes through the same pass as the CLI's `measures`, with the chart's ms turned
    // to seconds by secondsOf.
    if (const recording::Reader* reader = source.recording())
        return recordingMeasures(*reader, setup, OfflineSpan{secondsOf(span.lo), secondsOf(span.hi)});
    SpanMeasures measures(setup);
    // Live samples are fed with origin 0, so their seconds are their ms / 1000. A false return
    // from visitSamples is reported as a failed read, not as a usage error.
    if (!source.visitSamples(span, [&measures](std::span<const Sample> s) { measures.feed(s, 0); }))
        return Parsed<Figures>::fail("reading the samples failed", false);
    // An empty span is an error here rather than a set of all-zero figures.
    if (measures.samples() == 0) return Parsed<Figures>::fail("no samples between the cursors", false);
    return Parsed<Figures>::ok(measures.figures());
}

MeasureSetup readoutSetup(const std::array<bool, kChannels>& shown, const Capacitances& farads) {
    MeasureSetup setup;
    for (const auto& info : recording::kChannelTable) {
        const auto k = static_cast<std::size_t>(info.channel);
        if (!shown[k]) continue;
        setup.channels.push_back(info.channel);
        // Flags take no capacitance and 0 means none, so only a shown voltage channel with
        // positive farads gets an energy figure.
        if (!info.flag && farads[k] > 0) setup.capacitances.push_back({info.channel, farads[k]});
    }
    return setup;
}

StorageDefaults storageCapacitances(const Settings& settings) {
    StorageDefaults out;
    IniFile ini;
    // An unreadable settings file gives all-zero farads and the loader's error as the only
    // problem.
    if (!ini.load(settings.path())) {
        out.problems.push_back(ini.error());
        return out;
    }
    for (const std::string& key : ini.keys("Storage")) {
        // Key and value are rebuilt as CH=FARADS text so the --capacitance parser checks them;
        // e.g. key VSTS with value 0.0047 gives "VSTS=0.0047".
        const std::string entry = key + "=" + ini.getString("Storage", key, "");
        const auto c = parseCapacitance(entry);
        // A bad entry is left out and reported with the file name and section; a good one sets its
        // channel's farads.
        if (!c)
            out.problems.push_back(settings.path().filename().string() + " [Storage] " + entry + ": " + c.error);
        else
            out.farads[static_cast<std::size_t>(c->channel)] = c->farads;
    }
    return out;
}

// ---- ViewCrossings

void ViewCrossings::clear() {
    // With source_ null, the next update() never finds the same source, so it starts afresh.
    source_ = nullptr;
    watches_.clear();
    detectors_.clear();
    found_.clear();
    crowded_.clear();
    fed_ = 0;
    lastMs_.reset();
    tooLong_ = false;
    marks_.clear();
}

void ViewCrossings::start(const recording::SampleSource& source, TimeSpan view, std::vector<LevelWatch> watches) {
    source_ = &source;
    view_ = view;
    watches_ = std::move(watches);
    detectors_.clear();
    // One detector per watch at its watch's volts, in watch order, so index k ties detectors_,
    // found_ and crowded_ together.
    for (const LevelWatch& w : watches_) detectors_.emplace_back(w.volts);
    found_.assign(watches_.size(), {});
    crowded_.assign(watches_.size(), false);
    fed_ = 0;
    lastMs_.reset();
    tooLong_ = false;
}

void ViewCrossings::add(std::size_t watch, const Crossing& c) {
    // Once a watch passes kMaxPerWatch (its 101st crossing), its crossings are dropped and later
    // ones ignored until the next start(), so it gives no marks.
    if (crowded_[watch]) return;
    found_[watch].push_back(c);
    if (found_[watch].size() > kMaxPerWatch) {
        crowded_[watch] = true;
        found_[watch].clear();
    }
}

void ViewCrossings::feed(std::span<const Sample> samples) {
    if (samples.empty()) return;
    times_.resize(samples.size());
    // The times are converted once per piece and shared by every detector.
    for (std::size_t i = 0; i < samples.size(); ++i) times_[i] = secondsOf(samples[i].timeMs);
    for (const LevelWatch& w : watches_) {
        // volts_ is indexed by channel, so two watches on one channel convert into the same
        // column.
        auto& v = volts_[static_cast<std::size_t>(w.channel)];
        v.resize(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i)
            v[i] = static_cast<double>(samples[i].counts[w.channel]) * kCountsToVolts;
    }
    for (std::size_t k = 0; k < detectors_.size(); ++k)
        detectors_[k].feed(times_, volts_[static_cast<std::size_t>(watches_[k].channel)],
                           [this, k](const Crossing& c) { add(k, c); });
    // fed_ and lastMs_ let update() check against the source whether the samples fed so far are
    // still there.
    fed_ += samples.size();
    lastMs_ = samples.back().timeMs;
}

bool ViewCrossings::collect() {
    std::vector<Mark> marks;
    // A too-long view gives no marks; otherwise they are laid out by watch, then in each watch's
    // crossing order.
    if (!tooLong_)
        for (std::size_t k = 0; k < found_.size(); ++k)
            for (const Crossing& c : found_[k]) marks.push_back({k, c});
    // Comparing with the previous marks lets the caller skip a redraw when nothing changed.
    if (marks == marks_) return false;
    marks_ = std::move(marks);
    return true;
}

bool ViewCrossings::update(const recording::SampleSource& source, TimeSpan view, std::vector<LevelWatch> watches) {
    // Kept state can be reused only when the source, the watches and the view's start are
    // unchanged.
    const bool same = &source == source_ && watches == watches_ && view.lo == view_.lo;
    if (const recording::Reader* reader = source.recording()) {
        // With both ends of the view unchanged the recording is not read again.
        if (same && view.hi == view_.hi) return false;
        start(source, view, std::move(watches));
        if (watches_.empty()) return collect();
        // The count is checked before reading, so a view of more than 2^21 samples costs no pass.
        tooLong_ = source.count(view) > kMaxSamples;
        if (!tooLong_)
            recordingCrossings(*reader, watches_, 0, OfflineSpan{secondsOf(view.lo), secondsOf(view.hi)},
                               [this](std::size_t k, const Crossing& c) { add(k, c); });
        return collect();
    }

    // Live samples: when those fed so far are all still there (no
    // compaction, no reset), only the ones after them are new.
    TimeSpan fresh = view;
    // Reuse needs the fed samples intact: the count from the view's start to the last fed time
    // must still equal fed_, e.g. 5000 fed and 5000 still there. Compaction or a reset changes
    // that count and forces start().
    if (same && !tooLong_ && lastMs_ && view.hi >= *lastMs_ && source.count(TimeSpan{view.lo, *lastMs_}) == fed_) {
        // The next double above lastMs_ keeps the sample already fed at that time out of the fresh
        // span.
        fresh.lo = std::nextafter(*lastMs_, std::numeric_limits<double>::infinity());
        view_ = view;
        // This happens when view.hi equals the last time fed: nothing is new and the marks stand.
        if (fresh.lo > fresh.hi) return false;
    } else {
        start(source, view, std::move(watches));
        if (watches_.empty()) return collect();
    }
    // The limit counts every sample fed since start(). Once it is passed, tooLong_ makes the next
    // update fail the reuse check and start afresh.
    if (fed_ + source.count(fresh) > kMaxSamples) {
        tooLong_ = true;
        return collect();
    }
    source.visitSamples(fresh, [this](std::span<const Sample> s) { feed(s); });
    return collect();
}

}  // namespace voltaris::analysis
