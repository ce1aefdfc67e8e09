// stats, export, show, recover: recordings, without a board.
#include <cstdio>
#include <map>

#include "analysis/Format.h"
#include "analysis/Offline.h"
#include "app/AppCore.h"
#include "base/FileSafety.h"
#include "cli/commands/Command.h"
#include "cli/commands/Commands.h"
#include "cli/commands/Common.h"
#include "recording/Channels.h"
#include "recording/Export.h"
#include "recording/FlagCounts.h"
#include "recording/Recover.h"
#include "registers/Ard.h"

namespace voltaris::cli {

namespace {

// Implements four commands that work on recording files without a board: stats, export, show and
// recover. Each has an add*Options function that binds its arguments into the file-scope variables
// below, and a run* function wrapped in guardMemory with the file name; stats and export also have
// check functions that validate their span. stats and export read through openRecording and report
// progress through a callback that stops the work once the user interrupts. show rebuilds register
// and threshold rows from the file's metadata with recordedRegisters and prints them among the
// other attributes, while recover hands the file to recording::recover.
struct StatsOptions {
    std::string file;
    Span span;
    bool json = false;
} statsOptions;

struct ExportOptions {
    std::string file, out;
    Span span;
    bool overwrite = false;
} exportOptions;

// Bound to the FILE arguments of show and recover.
std::string showFile, recoverFile;
bool showJson = false;

// A list attribute as the Reader gives it: numbers joined by ", ", texts one a line.
std::vector<std::string> listItems(const std::string& text, const char* separator) {
    std::vector<std::string> out;
    // Empty text gives no items, not one empty item.
    if (text.empty()) return out;
    const std::string sep = separator;
    // Each pass takes the text up to the next separator, so "1, 2, 3" with ", " gives "1", "2" and
    // "3"; two separators in a row give an empty item, and a trailing separator gives an empty
    // last item.
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find(sep, at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) return out;
        at = end + sep.size();
    }
}

// Register names by address from the kit's description, looked for where the
// tree looks for it; none when there is none (the addresses then stand alone).
std::map<long, std::string> registerNames(const std::string& kitType, std::filesystem::path& description) {
    // Kit names other than the two listed map to type 0, and whatever ardFileName gives for that
    // type decides whether any names are found.
    const std::uint8_t hwType = kitType == "QVKIT6202" ? 0x65 : kitType == "QVKIT6200" ? 0x55 : 0;
    const std::string name = ardFileName(hwType);
    std::map<long, std::string> names;
    std::error_code ec;
    // The error_code overload keeps a filesystem failure from throwing; such a failure counts as
    // no file found, and description is left unchanged.
    if (name.empty() || !std::filesystem::is_regular_file(ardDirectory(ardSearchPath(), name) / name, ec)) return names;
    // description is set only once the file is known to exist, so an empty path tells callers that
    // no names were used.
    description = ardDirectory(ardSearchPath(), name) / name;
    RegisterModel model;
    rebuildRegisterTree(model, hwType, description.parent_path(), {});
    // The callback never reports a match, so the walk covers every node; level-2 nodes that carry
    // register data fill the address-to-name map.
    model.tree.walk([&names](const RegisterNode& n) {
        if (const auto* r = n.level == 2 ? n.registerData() : nullptr) names[r->address] = r->name;
        return false;
    });
    return names;
}

// One recorded register: its address, its name when a description was found, and its value unless
// the chip was not read for it.
struct RegisterRow {
    long address = 0;
    std::string name;                    // empty without a description
    std::optional<unsigned long> value;  // nothing: not read from the chip
};
// One threshold with its voltage, or with nothing when the voltage depends on registers that were
// not read.
struct ThresholdRow {
    std::string name;
    std::optional<double> volts;  // nothing: from registers not read
};
// What show reports from the register_* and threshold_* attributes.
struct RecordedRegisters {
    std::vector<RegisterRow> registers;
    std::filesystem::path description;  // where the names come from; empty: none found
    std::vector<ThresholdRow> thresholds;
};

RecordedRegisters recordedRegisters(const std::map<std::string, std::string>& meta) {
    // A missing attribute reads as empty text, which listItems turns into no items.
    const auto get = [&meta](const char* key) {
        const auto it = meta.find(key);
        return it == meta.end() ? std::string() : it->second;
    };
    RecordedRegisters out;
    const auto addresses = listItems(get("register_addresses"), ", ");
    const auto values = listItems(get("register_values"), ", ");
    const auto read = listItems(get("register_read"), ", ");  // none in older files: all read
    const auto names = registerNames(get("kit_type"), out.description);
    // The address list alone decides how many rows there are; missing values or read flags never
    // drop a row.
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        RegisterRow row;
        // Parsed as decimal; text that is not a number gives address 0.
        row.address = std::strtol(addresses[i].c_str(), nullptr, 10);
        if (const auto name = names.find(row.address); name != names.end()) row.name = name->second;
        // A value is taken only when one is present and its register_read entry is not "0". For
        // example, addresses 72 and 73 with values 85 and 0 and read flags 1 and 0 leave the
        // second row "not read".
        if (i < values.size() && (i >= read.size() || read[i] != "0"))
            row.value = std::strtoul(values[i].c_str(), nullptr, 10);
        out.registers.push_back(row);
    }
    // Threshold names are split on newlines, because texts are stored one to a line, while volts
    // and read flags are split on ", ".
    const auto thresholds = listItems(get("threshold_names"), "\n");
    const auto volts = listItems(get("threshold_volts"), ", ");
    const auto thresholdRead = listItems(get("threshold_read"), ", ");
    for (std::size_t i = 0; i < thresholds.size(); ++i) {
        ThresholdRow row{thresholds[i], std::nullopt};
        // The same rule as for registers: a missing read flag counts as read, and "0" leaves the
        // voltage unknown.
        if (i < volts.size() && (i >= thresholdRead.size() || thresholdRead[i] != "0"))
            row.volts = std::strtod(volts[i].c_str(), nullptr);
        out.thresholds.push_back(row);
    }
    return out;
}

// The registers as "name [0x48] = 0x55" lines, "not read" where the chip was
// not read for the value; the thresholds likewise.
void printRegisters(const RecordedRegisters& r) {
    // The header tells which case applies: no registers, no description found, or the path the
    // names came from.
    std::printf("registers: %zu%s\n", r.registers.size(),
                r.registers.empty()     ? ""
                : r.description.empty() ? " (no register description found for the kit: addresses only)"
                                        : (", names from " + quotedPath(r.description)).c_str());
    // The name and its trailing space appear only when there is a name, so an unnamed register
    // prints as "[address] = value".
    for (const RegisterRow& row : r.registers)
        std::printf("  %s[%s] = %s\n", row.name.empty() ? "" : (row.name + " ").c_str(),
                    hexText(static_cast<std::uint64_t>(row.address), 2).c_str(),
                    row.value ? hexText(*row.value, 2).c_str() : "not read");
    std::printf("thresholds: %zu\n", r.thresholds.size());
    // A threshold without volts says why instead of printing a number.
    for (const ThresholdRow& row : r.thresholds)
        std::printf("  %s = %s\n", row.name.c_str(),
                    row.volts ? (fixedText(*row.volts, 3) + " V").c_str() : "not known (from registers not read)");
}

// An attribute as JSON: numbers as numbers, a list as an array.
Json attributeJson(const recording::Attribute& a) {
    // Every kind is first collected into an array; a scalar attribute then returns only its first
    // element.
    Json list = Json::array();
    using Kind = recording::Attribute::Kind;
    if (a.kind == Kind::Integer)
        for (auto v : a.integers) list.push_back(v);
    else if (a.kind == Kind::Float)
        for (auto v : a.floats) list.push_back(v);
    else
        for (const auto& v : a.texts) list.push_back(v);
    // A scalar with no element becomes null.
    if (a.scalar) return list.empty() ? Json(nullptr) : list[0];
    return list;
}

// Indexed by MarkKind's numeric value; index 0 has no text.
constexpr const char* kMarkKinds[] = {"", "lost frames", "time gap", "rate change", "restart"};
const char* markKindText(recording::MarkKind kind) {
    const auto k = static_cast<std::size_t>(kind);
    // Values beyond the five texts print as "?" instead of reading past the array.
    return k < 5 ? kMarkKinds[k] : "?";
}

int printShowJson(Session& session, const recording::Reader& reader, const RecordedRegisters& regs) {
    Json out = jsonObject("show");
    out["file"] = showFile;
    Json meta = Json::object();
    for (const auto& a : reader.attributes())
        if (!a.name.starts_with("register_") && !a.name.starts_with("threshold_")) meta[a.name] = attributeJson(a);
    out["metadata"] = std::move(meta);
    out["register_names_from"] = regs.description.empty() ? Json(nullptr) : Json(regs.description.string());
    out["registers"] = Json::array();
    for (const RegisterRow& row : regs.registers)
        out["registers"].push_back({{"address", row.address},
                                    {"name", row.name.empty() ? Json(nullptr) : Json(row.name)},
                                    {"value", row.value ? Json(*row.value) : Json(nullptr)}});
    out["thresholds"] = Json::array();
    for (const ThresholdRow& row : regs.thresholds)
        out["thresholds"].push_back({{"name", row.name}, {"volts", row.volts ? Json(*row.volts) : Json(nullptr)}});
    out["samples"] = reader.sampleCount();
    out["span_s"] = reader.durationS();
    out["events"] = Json::array();
    for (const auto& e : reader.events()) out["events"].push_back({{"time_s", e.timeS}, {"text", e.text}});
    out["marks"] = Json::array();
    // Each mark carries the sample row as well as the time, with its kind as text.
    for (const auto& m : reader.marks())
        out["marks"].push_back(
            {{"time_s", m.timeS}, {"row", m.row}, {"kind", markKindText(m.kind)}, {"value", m.value}});
    session.json = std::move(out);
    return 0;
}

}  // namespace

void addStatsOptions(CLI::App& cmd) {
    // FILE is a required positional argument, and empty text is rejected.
    cmd.add_option("FILE", statsOptions.file, "recording")->required()->check(notEmpty());
    addSpanOptions(cmd, statsOptions.span);
    addJsonFlag(cmd, statsOptions.json, "the figures as one JSON object");
}

// Only the span is validated here; the file is opened later, in runStats.
std::optional<int> checkStats() { return checkSpan(statsOptions.span); }

// Each voltage's min, mean and max, each flag's shares set and undetermined.
int runStats(Session& session) {
    const std::string& file = statsOptions.file;
    const Span& span = statsOptions.span;
    // Everything runs inside guardMemory with the file name, and the lambda's return value becomes
    // the exit code.
    return guardMemory(file, [&] {
        const SignalDeadline deadline;
        Progress progress("stats");
        const auto reader = openRecording(file);
        if (!reader) return 1;
        const auto stats = reader->stats(span.from, span.to);
        if (!stats) return fail("reading " + quotedPath(file) + " failed");
        // An empty span is told apart from a read failure and gets noSamplesText's explanation.
        if (stats->samples == 0) return fail(analysis::noSamplesText(span.offline(), *reader));
        // The flag counts cover the same rows as the figures, because rowsBetween turns the span's
        // times into a row range.
        const auto [first, last] = reader->rowsBetween(span.from, span.to);
        const auto flags =
            recording::countFlags(*reader, first, last, [&progress](std::uint64_t done, std::uint64_t all) {
                progress.update(done, all);
                // Returning false asks countFlags to stop once the user interrupts.
                return !interrupted();
            });
        progress.finish();
        // An interrupted count ends with 1 and no message, after the progress line has been
        // closed.
        if (interrupted()) return 1;
        if (!flags) return fail("reading " + quotedPath(file) + " failed");
        // A linear search of the flag counts by channel name. A channel that has a count is
        // reported as shares of set and undetermined samples; any other channel is reported as
        // voltage figures.
        const auto flagOf = [&flags](const std::string& name) -> const recording::FlagCount* {
            for (const auto& f : *flags)
                if (recording::channelInfo(f.channel).name == name) return &f;
            return nullptr;
        };
        if (!statsOptions.json) {
            for (const auto& c : stats->channels) {
                // The shares are fractions, multiplied by 100 to give percent, so 0.25 is shown as
                // 25.
                if (const auto* f = flagOf(c.name))
                    std::printf("%s\n",
                                analysis::flagSharesLine(f->channel, f->setShare() * 100, f->undeterminedShare() * 100)
                                    .c_str());
                else
                    std::printf("%s\n", analysis::statsLine(c).c_str());
            }
            std::printf("samples: %llu, span: %s s\n", static_cast<unsigned long long>(stats->samples),
                        decimalText(stats->toS - stats->fromS).c_str());
            return 0;
        }
        Json out = jsonObject("stats");
        out["file"] = file;
        out["samples"] = stats->samples;
        out["from_s"] = stats->fromS;
        out["to_s"] = stats->toS;
        out["span_s"] = stats->toS - stats->fromS;
        out["channels"] = Json::array();
        out["flags"] = Json::array();
        // Flag channels go to "flags" and voltages to "channels", so each channel appears in
        // exactly one of the two arrays.
        for (const auto& c : stats->channels) {
            if (const auto* f = flagOf(c.name))
                out["flags"].push_back({{"name", c.name},
                                        {"set_percent", f->setShare() * 100},
                                        {"undetermined_percent", f->undeterminedShare() * 100}});
            else
                out["channels"].push_back({{"name", c.name},
                                           {"unit", "V"},
                                           {"min", c.min},
                                           {"mean", c.mean},
                                           {"max", c.max},
                                           {"std", c.std}});
        }
        session.json = std::move(out);
        return 0;
    });
}

void addExportOptions(CLI::App& cmd) {
    cmd.add_option("FILE", exportOptions.file, "recording (.h5 or .csv)")->required()->check(notEmpty());
    addSpanOptions(cmd, exportOptions.span);
    cmd.add_option("-o,--output", exportOptions.out,
                   "CSV file to write, - for standard output (./- for a file of that name); never the input, a "
                   "read-only file or one being recorded to")
        ->required()
        ->type_name("OUT.csv")
        ->check(notEmpty());
    cmd.add_flag("--overwrite", exportOptions.overwrite, "replace an existing OUT.csv");
}

// Only the span is checked here; the output is checked in runExport, after the "-" case has been
// split off.
std::optional<int> checkExport() { return checkSpan(exportOptions.span); }

// The span onto standard output, written as it is read.
int exportToStandardOutput() {
    const ExportOptions& o = exportOptions;
    // Unlike the export to a file, this deadline is given no in-progress name.
    const SignalDeadline deadline;
    Progress progress("export");
    const auto reader = openRecording(o.file);
    if (!reader) return 1;
    // Fails before anything is written when the span holds no rows.
    if (const auto [first, last] = reader->rowsBetween(o.span.from, o.span.to); first == last)
        return fail(analysis::noSamplesText(o.span.offline(), *reader));
    // Exports the span in pieces of kExportPieceRows rows, each written as it is read; the
    // callback stops the export on an interrupt.
    const auto error =
        recording::exportSpanToStream(*reader, o.span.from, o.span.to, 1, "standard output", nullptr,
                                      recording::kExportPieceRows, [&progress](std::uint64_t done, std::uint64_t all) {
                                          progress.update(done, all);
                                          return !interrupted();
                                      });
    progress.finish();
    return error ? fail(*error) : 0;
}

int runExport(Session&) {
    const ExportOptions& o = exportOptions;
    return guardMemory(o.file, [&] {
        // Standard output takes its own path and skips checkNewOutput.
        if (o.out == kStandardStream) return exportToStandardOutput();
        // The input is listed so that checkNewOutput can refuse to export onto it.
        const std::filesystem::path inputs[] = {o.file};
        const NewOutputTarget target = checkNewOutput(o.out, {o.overwrite, inputs});
        // A refusal names the problem, and suggests --overwrite only when the target already
        // exists.
        if (!target.ok())
            return fail("Cannot export to " + quotedPath(o.out) + ": " + target.problem +
                        (target.existing ? " (use --overwrite to replace it)" : ""));
        // The name the export writes under until it is complete.
        std::filesystem::path partial = target.path;
        // Appended to the whole name, so "out.csv" gives "out.csv.export-in-progress".
        partial += ".export-in-progress";
        // The deadline is built with the in-progress name before the reader is opened.
        const SignalDeadline deadline(partial);
        Progress progress("export");
        const auto reader = openRecording(o.file);
        if (!reader) return 1;
        if (const auto [first, last] = reader->rowsBetween(o.span.from, o.span.to); first == last)
            return fail(analysis::noSamplesText(o.span.offline(), *reader));
        const auto error =
            recording::exportSpan(*reader, o.span.from, o.span.to, o.out, nullptr, recording::kExportPieceRows,
                                  [&progress](std::uint64_t done, std::uint64_t all) {
                                      progress.update(done, all);
                                      return !interrupted();
                                  });
        progress.finish();
        return error ? fail(*error) : 0;
    });
}

void addShowOptions(CLI::App& cmd) {
    cmd.add_option("FILE", showFile, "recording (.h5 or .csv)")->required()->check(notEmpty());
    addJsonFlag(cmd, showJson, "the metadata, registers, events and marks as one JSON object");
}

int runShow(Session& session) {
    return guardMemory(showFile, [&session] {
        const auto reader = openRecording(showFile);
        if (!reader) return 1;
        // Copied into a map so that recordedRegisters can look attributes up by name; the print
        // loop below still follows the reader's order.
        const std::map<std::string, std::string> meta(reader->metadata().begin(), reader->metadata().end());
        const RecordedRegisters regs = recordedRegisters(meta);
        // With --json the whole report goes into session.json instead of the text below.
        if (showJson) return printShowJson(session, *reader, regs);
        for (const auto& [name, value] : reader->metadata()) {
            // The register and threshold block is printed where register_addresses stands in the
            // metadata, and the raw register_* and threshold_* attributes are then skipped.
            if (name == "register_addresses") printRegisters(regs);
            if (name.starts_with("register_") || name.starts_with("threshold_")) continue;
            // A level of -1 means the rule check did not run, and is printed that way.
            if (name == "rule_check_level" && value == "-1") {
                std::printf("rule_check_level: not run (registers not read from the chip)\n");
                continue;
            }
            // An empty rule_check_lines attribute is left out.
            if (name == "rule_check_lines" && value.empty()) continue;
            std::string text = value;
            // Each newline gets two spaces of indent after it; the search resumes three characters
            // on, past the inserted indent, so "a\nb" becomes "a\n  b".
            for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 3))
                text.replace(at, 1, "\n  ");
            // A multi-line value starts on its own indented line, so "a\nb" prints "name: "
            // followed by the lines "  a" and "  b".
            std::printf("%s: %s%s\n", name.c_str(), text.find('\n') != std::string::npos ? "\n  " : "", text.c_str());
        }
        std::printf("samples: %llu, span: %s s\n", static_cast<unsigned long long>(reader->sampleCount()),
                    decimalText(reader->durationS()).c_str());
        std::printf("events: %zu\n", reader->events().size());
        for (const auto& e : reader->events())
            std::printf("  %s s  %s\n", fixedText(e.timeS, 3).c_str(), e.text.c_str());
        std::printf("marks: %zu\n", reader->marks().size());
        for (const auto& m : reader->marks())
            std::printf("  %s s  sample %llu  %s  %lld\n", fixedText(m.timeS, 6).c_str(),
                        static_cast<unsigned long long>(m.row), markKindText(m.kind), static_cast<long long>(m.value));
        return 0;
    });
}

void addRecoverOptions(CLI::App& cmd) {
    cmd.add_option("FILE", recoverFile, "recording (.h5, .csv or .csv.recording-in-progress)")
        ->required()
        ->check(notEmpty());
}

int runRecover(Session&) {
    return guardMemory(recoverFile, [] {
        const SignalDeadline deadline;
        Progress progress("recover");
        recording::RecoverResult result;
        // This callback returns true to stop, the opposite of the callbacks used by stats and
        // export.
        if (const auto error = recording::recover(recoverFile, result, [&progress] {
                progress.tick();
                return interrupted();
            })) {
            // The progress line is closed before the error is printed.
            progress.finish();
            return fail(*error);
        }
        progress.finish();
        // A complete file is left alone; otherwise the report names result.file, the file that
        // recover reports having produced.
        if (result.wasComplete)
            std::printf("%s is complete; nothing to recover\n", quotedPath(recoverFile).c_str());
        else
            std::printf("recovered %s: %llu samples, span %s s\n", quotedPath(result.file).c_str(),
                        static_cast<unsigned long long>(result.samples), decimalText(result.durationS).c_str());
        return 0;
    });
}

}  // namespace voltaris::cli
