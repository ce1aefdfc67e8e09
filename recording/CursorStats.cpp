/*
 * Turns a sample source's answers about two time cursors into figures and a fixed-width text
 * readout. cursorStats asks the source for the value at each set cursor and, only when both are
 * set, for statistics over the span between them in ascending order. cursorReadout lays these out
 * in columns padded by character count rather than by bytes, so titles holding Δ still line up.
 * wrappedAtCommas breaks a long line for a narrow box, and rangeToExport picks the span an export
 * takes.
 */
#include "recording/CursorStats.h"

#include <algorithm>

#include "base/Format.h"
#include "measure/ChartData.h"

namespace voltaris::recording {

namespace {

constexpr std::size_t kNameWidth = 8, kValueWidth = 9;

// Columns are counted in characters, and "Δ" is two bytes of UTF-8.
std::size_t displayWidth(const std::string& text) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), one per character: "ΔV
    // [V]" is 7 bytes but 6 characters.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string padRight(std::string text, std::size_t width) {
    const std::size_t w = displayWidth(text);
    if (w < width) text.append(width - w, ' ');
    return text;
}

std::string padLeft(const std::string& text, std::size_t width) {
    const std::size_t w = displayWidth(text);
    // A text as wide as the column or wider still gets one blank in front, so neighbouring columns
    // never run together: "-1234.5678" in a 9-wide column becomes " -1234.5678".
    return w < width ? std::string(width - w, ' ') + text : ' ' + text;
}

std::string volts(const std::optional<double>& v) { return v ? fixedText(*v, 4) : "---"; }

std::string seconds(double ms) { return fixedText(secondsOf(ms), 5) + " s"; }

}  // namespace

CursorStats cursorStats(const SampleSource& source, const CursorTimes& cursors) {
    CursorStats out;
    if (cursors.a) out.atA = source.valuesAt(*cursors.a);
    if (cursors.b) out.atB = source.valuesAt(*cursors.b);
    // The span is ordered, so B may stand left of A. A span without samples, or with fewer
    // channels than kChannels, leaves samples at 0 and between empty, and the readout then shows
    // --- for min, mean and max.
    if (!cursors.both()) return out;
    const auto span = source.stats({std::min(*cursors.a, *cursors.b), std::max(*cursors.a, *cursors.b)});
    if (!span || span->samples == 0 || span->channels.size() < kChannels) return out;
    out.samples = span->samples;
    out.between = span->channels;
    return out;
}

std::string cursorReadout(const CursorTimes& cursors, const CursorStats& stats,
                          const std::array<bool, kChannels>& shown) {
    if (!cursors.any())
        return "No cursors set: Ctrl+click places A, Shift+click places B,\n"
               "or right click. Drag a cursor line to move it.";

    std::string text = cursors.a ? "A " + seconds(*cursors.a) : std::string("A not set");
    text += cursors.b ? "  B " + seconds(*cursors.b) : std::string("  B not set");
    if (cursors.both()) {
        // Δt keeps its sign, so it is negative when B stands left of A.
        text += "  Δt " + seconds(*cursors.b - *cursors.a);
        text += "  " + std::to_string(stats.samples) + (stats.samples == 1 ? " sample" : " samples");
    }
    text += '\n';
    // With no channel shown there is no header or channel line, only the time line and this hint,
    // which stays within cursorReadoutLines' count.
    if (std::none_of(shown.begin(), shown.end(), [](bool b) { return b; }))
        return text + "No measured channel shown: click the legend to add one.";

    text += std::string(kNameWidth, ' ');
    for (const char* title : {"at A [V]", "at B [V]", "ΔV [V]", "min [V]", "mean [V]", "max [V]"})
        text += padLeft(title, kValueWidth);
    for (std::size_t k = 0; k < kChannels; ++k) {
        if (!shown[k]) continue;
        // Each column stays unset and shows as --- when its input is missing: ΔV needs both cursor
        // values, and min, mean and max need between to reach this channel.
        std::optional<double> atA, atB, delta, min, mean, max;
        if (stats.atA) atA = (*stats.atA)[k];
        if (stats.atB) atB = (*stats.atB)[k];
        if (atA && atB) delta = *atB - *atA;
        if (k < stats.between.size()) {
            min = stats.between[k].min;
            mean = stats.between[k].mean;
            max = stats.between[k].max;
        }
        text += '\n' + padRight(kChartSeriesStyles[k].title, kNameWidth);
        for (const auto& v : {atA, atB, delta, min, mean, max}) text += padLeft(volts(v), kValueWidth);
    }
    return text;
}

// Splits at each ", ", keeping the comma with the part before it, and packs the parts into pieces
// joined by one blank. The first piece may use the full width, later ones width − 2 for their
// indent (the full width when it is below 3). A part wider than the room stays whole. E.g. "a, bb,
// c" at width 5: "a, bb," is 6 > 5 and "bb, c" is 5 > 3, giving "a,\n  bb,\n  c".
std::string wrappedAtCommas(const std::string& line, std::size_t width) {
    std::string out, piece;
    const auto flush = [&] { out += (out.empty() ? "" : "\n  ") + piece; };
    for (std::size_t from = 0; from < line.size();) {
        const std::size_t comma = line.find(", ", from);
        const std::size_t end = comma == std::string::npos ? line.size() : comma + 1;
        const std::string part = line.substr(from, end - from);  // with its comma
        const std::size_t room = out.empty() || width < 3 ? width : width - 2;
        if (!piece.empty() && displayWidth(piece) + 1 + displayWidth(part) > room) {
            flush();
            piece = part;
        } else {
            piece += (piece.empty() ? "" : " ") + part;
        }
        from = comma == std::string::npos ? line.size() : comma + 2;
    }
    if (!piece.empty()) flush();
    return out;
}

int cursorReadoutLines(const std::array<bool, kChannels>& shown) {
    // The time line, the column header and one line per shown channel; the two-line texts for no
    // cursors or no shown channel fit within this.
    return 2 + static_cast<int>(std::count(shown.begin(), shown.end(), true));
}

std::optional<TimeSpan> rangeToExport(const CursorTimes& cursors, std::optional<TimeSpan> zoom) {
    // With both cursors set the span runs from the earlier to the later, whichever is A; otherwise
    // the zoom passes through unchanged.
    if (cursors.both()) return TimeSpan{std::min(*cursors.a, *cursors.b), std::max(*cursors.a, *cursors.b)};
    return zoom;
}

}  // namespace voltaris::recording
