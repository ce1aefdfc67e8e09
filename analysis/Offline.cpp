#include "analysis/Offline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "analysis/Gaps.h"
#include "base/Format.h"
#include "recording/Channels.h"
#include "recording/Layout.h"

namespace voltaris::analysis {

namespace {

using recording::ColumnOut;
using recording::Reader;

template <class T>
Parsed<T> fail(std::string why, bool usage = false) {
    return Parsed<T>::fail(std::move(why), usage);
}

// The rows of the span, or why there are none (a usage error for a
// reversed or NaN span).
Parsed<std::pair<std::uint64_t, std::uint64_t>> spanRows(const Reader& reader, const OfflineSpan& span) {
    using Rows = std::pair<std::uint64_t, std::uint64_t>;
    const double to = span.toS.value_or(std::numeric_limits<double>::infinity());
    if (std::isnan(span.fromS) || std::isnan(to)) return fail<Rows>("a span's ends are numbers of seconds", true);
    if (span.fromS > to)
        return fail<Rows>(
            "the span starts at " + decimalText(span.fromS) + " s, after its end at " + decimalText(to) + " s", true);
    const auto rows = reader.rowsBetween(span.fromS, to);
    if (rows.first >= rows.second) return fail<Rows>(noSamplesText(span, reader));
    return Parsed<Rows>::ok(rows);
}

// The first row after each marked gap; a rate change is no gap.
std::vector<std::uint64_t> gapRows(const Reader& reader) {
    std::vector<std::uint64_t> rows;
    for (const auto& m : reader.marks())
        if (m.kind != recording::MarkKind::RateChange) rows.push_back(m.row);
    return rows;
}

// The same sorted, for gapsIn().
std::vector<std::uint64_t> sortedGapRows(const Reader& reader) {
    auto rows = gapRows(reader);
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The gap rows among rows [first, first + n).
std::vector<std::uint64_t> gapsIn(const std::vector<std::uint64_t>& sorted, std::uint64_t first, std::size_t n) {
    return {std::lower_bound(sorted.begin(), sorted.end(), first),
            std::lower_bound(sorted.begin(), sorted.end(), first + n)};
}

std::string readFailed(const Reader& reader) { return "reading " + quotedPath(reader.file()) + " failed"; }
const char* const kStopped = "stopped";

// The chunks of rows [first, last) read on threads of their own, each in
// one readInto on the thread that then works on it (`work`, while it is in
// that core's cache), and handed to the caller in row order. Chunks meet
// the file's own chunks, so none is unpacked twice; a few are in flight at
// a time, in bounded memory.
class ReadAhead {
public:
    struct Column {
        ColumnOut::As as;
        int channel = 0;
    };
    // A chunk read: its first row, its rows and each column's data, in the
    // order the columns were given; !ok when reading it failed. `slot`
    // tells the caller's own room for the chunk (up to slots()).
    struct Chunk {
        std::uint64_t row = 0;
        std::size_t n = 0;
        std::size_t slot = 0;
        bool ok = false;
        std::vector<ColumnOut> columns;
        std::vector<std::vector<double>> storage;  // one per column (a flag's bytes in doubles' room)
        template <class T>
        std::span<const T> column(std::size_t k) const {
            return {static_cast<const T*>(columns[k].data), n};
        }
    };
    using Work = std::function<void(const Chunk&)>;

    // Chunks of up to `rows` rows (a multiple of the file's chunk).
    ReadAhead(const Reader& reader, std::span<const Column> columns, std::uint64_t first, std::uint64_t last,
              std::uint64_t rows)
        : reader_(reader), first_(first), last_(last), rows_(rows) {
        // Chunk k ends at the k-th multiple of `rows` after `first`.
        chunks_ = (last - 1) / rows - first / rows + 1;
        // Up to twice the threads, so that a reader seldom waits for the
        // caller, within kOfflineChunkRows rows in memory.
        const std::uint64_t slots = std::clamp<std::uint64_t>(kOfflineChunkRows / rows, 2, 2 * kMaxThreads);
        slots_.resize(static_cast<std::size_t>(std::min(slots, chunks_)));
        const std::size_t threads = std::min<std::size_t>({std::max<std::size_t>(slots_.size() - 1, 1), kMaxThreads,
                                                           std::max(1u, std::thread::hardware_concurrency())});
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            Chunk& c = slots_[i].chunk;
            c.slot = i;
            c.storage.resize(columns.size());
            for (std::size_t k = 0; k < columns.size(); ++k) {
                const bool bytes = columns[k].as == ColumnOut::As::FlagCode;
                auto& room = c.storage[k];
                room.resize(static_cast<std::size_t>(bytes ? (rows + sizeof(double) - 1) / sizeof(double) : rows));
                c.columns.push_back({columns[k].as, columns[k].channel, room.data()});
            }
        }
        threads_.resize(threads);
    }
    ~ReadAhead() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        threads_.clear();  // joins
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    std::size_t slots() const { return slots_.size(); }
    // Starts the readers; `work` runs on a reader for each chunk it read.
    void start(Work work) {
        work_ = std::move(work);
        for (auto& t : threads_) t = std::jthread([this] { run(); });
    }
    // The next chunk in row order, the previous one given back; null after the last.
    const Chunk* next() {
        std::unique_lock lock(mutex_);
        if (taken_ > 0) {
            slots_[(taken_ - 1) % slots_.size()].state = State::Free;
            changed_.notify_all();
        }
        if (taken_ == chunks_) return nullptr;
        Slot& s = slots_[taken_ % slots_.size()];
        changed_.wait(lock, [&] { return s.state == State::Ready && s.index == taken_; });
        ++taken_;
        return &s.chunk;
    }

private:
    // Inflating the file is most of the work: it takes a few cores.
    static constexpr std::size_t kMaxThreads = 6;
    enum class State { Free, Filling, Ready };
    struct Slot {
        State state = State::Free;
        std::uint64_t index = 0;
        Chunk chunk;
    };

    void run() {
        for (;;) {
            Slot* s = nullptr;
            std::uint64_t k = 0;
            {
                std::unique_lock lock(mutex_);
                // Chunk k goes to slot k % slots: it waits for chunk k - slots to be given back.
                changed_.wait(lock, [&] {
                    return stop_ || claimed_ == chunks_ || slots_[claimed_ % slots_.size()].state == State::Free;
                });
                if (stop_ || claimed_ == chunks_) return;
                k = claimed_++;
                s = &slots_[k % slots_.size()];
                s->state = State::Filling;
                s->index = k;
            }
            Chunk& c = s->chunk;
            c.row = std::max(first_, (first_ / rows_ + k) * rows_);
            c.n = static_cast<std::size_t>(std::min(last_, (first_ / rows_ + k + 1) * rows_) - c.row);
            try {
                // Few enough rows that readInto unpacks them on this thread.
                c.ok = reader_.readInto(c.row, c.n, c.columns);
                if (c.ok && work_) work_(c);
            } catch (const std::exception&) {  // out of memory, or no thread to be had
                c.ok = false;
            }
            {
                std::lock_guard lock(mutex_);
                s->state = State::Ready;
            }
            changed_.notify_all();
        }
    }

    const Reader& reader_;
    std::uint64_t first_, last_, rows_, chunks_ = 0;
    std::vector<Slot> slots_;
    Work work_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    std::uint64_t claimed_ = 0, taken_ = 0;  // chunks given to a reader, to the caller
    std::vector<std::jthread> threads_;      // last: joined before the rest goes
};

}  // namespace

// The pass's own access to a SpanMeasures' pieces.
struct OfflineMeasures {
    static void absorb(SpanMeasures& m, const SpanMeasures& part) { m.absorb(part); }
    static void charges(SpanMeasures& m, const Columns& block, bool afterGap) {
        if (afterGap) m.restartCharges();
        m.feedCharges(block);
    }
};

RecordingThresholds thresholdsOf(const Reader& reader) {
    RecordingThresholds t;
    for (const auto& a : reader.attributes()) {
        if (a.name == "threshold_names") t.names = a.texts;
        // A CSV recording has no metadata: its levels are volts only.
        if (a.name == "threshold_volts" && a.kind == recording::Attribute::Kind::Float) t.volts = a.floats;
    }
    // A name without its volts is no level.
    const std::size_t n = std::min(t.names.size(), t.volts.size());
    t.names.resize(n);
    t.volts.resize(n);
    return t;
}

std::string noSamplesText(const OfflineSpan& span, const Reader& reader) {
    return "no samples between " + decimalText(span.fromS) + " s and " +
           (span.toS ? decimalText(*span.toS) + " s" : std::string("the end")) + " (the recording spans 0 s to " +
           decimalText(reader.durationS()) + " s)";
}

Parsed<std::vector<Crossing>> recordingCrossings(const Reader& reader, std::string_view channel, std::string_view level,
                                                 double hysteresis, const OfflineSpan& span,
                                                 const KeepGoing& keepGoing) {
    using Result = Parsed<std::vector<Crossing>>;
    if (!(hysteresis >= 0)) return fail<std::vector<Crossing>>("the hysteresis is 0 V or more", true);
    const auto ch = resolveChannel(channel);
    if (!ch) return fail<std::vector<Crossing>>(ch.error, ch.usage);
    const auto thresholds = thresholdsOf(reader);
    const auto volts = resolveLevel(level, thresholds.view());
    if (!volts) return fail<std::vector<Crossing>>(volts.error, volts.usage);
    std::vector<Crossing> out;
    const LevelWatch watch{*ch, *volts};
    const auto pass = recordingCrossings(
        reader, std::span(&watch, 1), hysteresis, span, [&out](std::size_t, const Crossing& c) { out.push_back(c); },
        keepGoing);
    if (!pass) return fail<std::vector<Crossing>>(pass.error, pass.usage);
    return Result::ok(std::move(out));
}

Parsed<std::uint64_t> recordingCrossings(const Reader& reader, std::span<const LevelWatch> watches, double hysteresis,
                                         const OfflineSpan& span, const OnWatchCrossing& onCrossing,
                                         const KeepGoing& keepGoing) {
    if (!(hysteresis >= 0)) return fail<std::uint64_t>("the hysteresis is 0 V or more", true);
    const auto rows = spanRows(reader, span);
    if (!rows) return fail<std::uint64_t>(rows.error, rows.usage);

    const auto [first, last] = *rows;
    // Seconds, then each watched channel once; two of the file's chunks at a
    // time are still read on one thread.
    std::vector<ReadAhead::Column> columns{{ColumnOut::As::Seconds, 0}};
    std::array<std::size_t, kChannels> columnOf{};
    for (const LevelWatch& w : watches) {
        auto& at = columnOf[static_cast<std::size_t>(w.channel)];
        if (at != 0) continue;
        at = columns.size();
        columns.push_back({ColumnOut::As::Volts, static_cast<int>(w.channel)});
    }
    ReadAhead chunks(reader, columns, first, last, 2 * recording::kSampleChunkRows);
    chunks.start({});
    std::vector<LevelCrossing> detectors;
    for (const LevelWatch& w : watches) detectors.emplace_back(w.volts, hysteresis);
    GapSplitter gaps(gapRows(reader));
    while (const auto* chunk = chunks.next()) {
        if (keepGoing && !keepGoing()) return fail<std::uint64_t>(kStopped);
        if (!chunk->ok) return fail<std::uint64_t>(readFailed(reader));
        const auto t = chunk->column<double>(0);
        gaps.split(chunk->row, chunk->n, [&](std::size_t at, std::size_t count, bool afterGap) {
            const auto times = t.subspan(at, count);
            for (std::size_t k = 0; k < detectors.size(); ++k) {
                if (afterGap) detectors[k].restart();
                const auto volts = chunk->column<double>(columnOf[static_cast<std::size_t>(watches[k].channel)]);
                detectors[k].feed(times, volts.subspan(at, count),
                                  [&onCrossing, k](const Crossing& c) { onCrossing(k, c); });
            }
        });
    }
    return Parsed<std::uint64_t>::ok(last - first);
}

Parsed<MeasureSetup> measureSetup(const Reader& reader, std::span<const std::string> capacitances,
                                  std::span<const std::string> charges) {
    MeasureSetup setup;
    for (const auto& text : capacitances) {
        const auto c = parseCapacitance(text);
        if (!c) return fail<MeasureSetup>(c.error, c.usage);
        setup.capacitances.push_back(*c);
    }
    const auto thresholds = thresholdsOf(reader);
    for (const auto& text : charges) {
        const auto c = parseCharge(text, thresholds.view());
        if (!c) return fail<MeasureSetup>(c.error, c.usage);
        setup.charges.push_back(*c);
    }
    return Parsed<MeasureSetup>::ok(std::move(setup));
}

Parsed<Figures> recordingMeasures(const Reader& reader, const MeasureSetup& setup, const OfflineSpan& span,
                                  const KeepGoing& keepGoing) {
    const auto rows = spanRows(reader, span);
    if (!rows) return fail<Figures>(rows.error, rows.usage);

    const auto [first, last] = *rows;
    std::vector<ReadAhead::Column> columns{{ColumnOut::As::Seconds, 0}};
    for (const auto& info : recording::kChannelTable)
        columns.push_back({info.flag ? ColumnOut::As::FlagCode : ColumnOut::As::Volts, static_cast<int>(info.channel)});
    // Each chunk is measured apart on the thread that read it, but for the
    // charge times, whose detectors go from one chunk into the next; the
    // pieces are then merged here in row order.
    MeasureSetup noCharges = setup;
    noCharges.charges.clear();
    std::vector<SpanMeasures> parts;  // one per slot; before `chunks`, whose threads use them
    const std::vector<std::uint64_t> gapsAt = sortedGapRows(reader);
    const auto blockOf = [&](const ReadAhead::Chunk& chunk, std::size_t at, std::size_t count) {
        Columns block;
        block.timeS = chunk.column<double>(0).subspan(at, count);
        for (std::size_t k = 1; k < columns.size(); ++k) {
            const auto c = static_cast<std::size_t>(columns[k].channel);
            if (columns[k].as == ColumnOut::As::FlagCode)
                block.flags[c] = chunk.column<FlagCode>(k).subspan(at, count);
            else
                block.volts[c] = chunk.column<double>(k).subspan(at, count);
        }
        return block;
    };
    ReadAhead chunks(reader, columns, first, last, recording::kSampleChunkRows);
    parts.assign(chunks.slots(), SpanMeasures(noCharges));
    chunks.start([&](const ReadAhead::Chunk& chunk) {
        SpanMeasures& part = parts[chunk.slot];
        part = SpanMeasures(noCharges);
        GapSplitter gaps(gapsIn(gapsAt, chunk.row, chunk.n));
        gaps.split(chunk.row, chunk.n, [&](std::size_t at, std::size_t count, bool afterGap) {
            if (afterGap) part.gap();
            part.feed(blockOf(chunk, at, count));
        });
    });
    SpanMeasures measures(setup);
    while (const auto* chunk = chunks.next()) {
        if (keepGoing && !keepGoing()) return fail<Figures>(kStopped);
        if (!chunk->ok) return fail<Figures>(readFailed(reader));
        OfflineMeasures::absorb(measures, parts[chunk->slot]);
        if (setup.charges.empty()) continue;
        GapSplitter gaps(gapsIn(gapsAt, chunk->row, chunk->n));
        gaps.split(chunk->row, chunk->n, [&](std::size_t at, std::size_t count, bool afterGap) {
            OfflineMeasures::charges(measures, blockOf(*chunk, at, count), afterGap);
        });
    }
    return Parsed<Figures>::ok(measures.figures());
}

}  // namespace voltaris::analysis
