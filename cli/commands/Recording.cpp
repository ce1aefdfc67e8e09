// stats, export, show, recover: recordings, without a board.
#include <cstdio>
#include <map>

#include "analysis/Format.h"
#include "analysis/Offline.h"
#include "base/FileSafety.h"
#include "cli/commands/Command.h"
#include "cli/commands/Common.h"
#include "cli/commands/Commands.h"
#include "app/AppCore.h"
#include "registers/Ard.h"
#include "recording/Export.h"
#include "recording/Recover.h"

namespace voltaris::cli {

namespace {

struct StatsOptions {
    std::string file;
    Span span;
} statsOptions;

struct ExportOptions {
    std::string file, out;
    Span span;
    bool overwrite = false;
} exportOptions;

std::string showFile, recoverFile;

// A list attribute as the Reader gives it: numbers joined by ", ", texts one a line.
std::vector<std::string> listItems(const std::string& text, const char* separator) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    const std::string sep = separator;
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
    const std::uint8_t hwType = kitType == "QVKIT6202" ? 0x65 : kitType == "QVKIT6200" ? 0x55 : 0;
    const std::string name = ardFileName(hwType);
    std::map<long, std::string> names;
    std::error_code ec;
    if (name.empty() || !std::filesystem::is_regular_file(ardDirectory(ardSearchPath(), name) / name, ec)) return names;
    description = ardDirectory(ardSearchPath(), name) / name;
    RegisterModel model;
    rebuildRegisterTree(model, hwType, description.parent_path(), {});
    model.tree.walk([&names](const RegisterNode& n) {
        if (const auto* r = n.level == 2 ? n.registerData() : nullptr) names[r->address] = r->name;
        return false;
    });
    return names;
}

// The registers as "name [0x48] = 0x55" lines, "not read" where the chip was
// not read for the value; the thresholds likewise.
void printRegisters(const std::map<std::string, std::string>& meta) {
    const auto get = [&meta](const char* key) {
        const auto it = meta.find(key);
        return it == meta.end() ? std::string() : it->second;
    };
    const auto addresses = listItems(get("register_addresses"), ", ");
    const auto values = listItems(get("register_values"), ", ");
    const auto read = listItems(get("register_read"), ", ");  // none in older files: all read
    std::filesystem::path description;
    const auto names = registerNames(get("kit_type"), description);
    std::printf("registers: %zu%s\n", addresses.size(),
                addresses.empty()     ? ""
                : description.empty() ? " (no register description found for the kit: addresses only)"
                                      : (", names from " + quotedPath(description)).c_str());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const long address = std::strtol(addresses[i].c_str(), nullptr, 10);
        const auto name = names.find(address);
        const bool known = i < values.size() && (i >= read.size() || read[i] != "0");
        std::printf("  %s[%s] = %s\n", name == names.end() ? "" : (name->second + " ").c_str(),
                    hexText(static_cast<std::uint64_t>(address), 2).c_str(),
                    known ? hexText(std::strtoul(values[i].c_str(), nullptr, 10), 2).c_str() : "not read");
    }
    const auto thresholds = listItems(get("threshold_names"), "\n");
    const auto volts = listItems(get("threshold_volts"), ", ");
    const auto thresholdRead = listItems(get("threshold_read"), ", ");
    std::printf("thresholds: %zu\n", thresholds.size());
    for (std::size_t i = 0; i < thresholds.size(); ++i) {
        const bool known = i < volts.size() && (i >= thresholdRead.size() || thresholdRead[i] != "0");
        std::printf("  %s = %s\n", thresholds[i].c_str(),
                    known ? (fixedText(std::strtod(volts[i].c_str(), nullptr), 3) + " V").c_str()
                          : "not known (from registers not read)");
    }
}

}  // namespace

void addStatsOptions(CLI::App& cmd) {
    cmd.add_option("FILE", statsOptions.file, "recording")->required()->check(notEmpty());
    addSpanOptions(cmd, statsOptions.span);
}

std::optional<int> checkStats() { return checkSpan(statsOptions.span); }

int runStats(Session&) {
    const std::string& file = statsOptions.file;
    const Span& span = statsOptions.span;
    return guardMemory(file, [&] {
        const SignalDeadline deadline;
        const auto reader = openRecording(file);
        if (!reader) return 1;
        const auto stats = reader->stats(span.from, span.to);
        if (!stats) return fail("reading " + quotedPath(file) + " failed");
        if (stats->samples == 0) return fail(analysis::noSamplesText(span.offline(), *reader));
        if (interrupted()) return 1;
        for (const auto& c : stats->channels) std::printf("%s\n", analysis::statsLine(c).c_str());
        std::printf("samples: %llu, span: %s s\n", static_cast<unsigned long long>(stats->samples),
                    decimalText(stats->toS - stats->fromS).c_str());
        return 0;
    });
}

void addExportOptions(CLI::App& cmd) {
    cmd.add_option("FILE", exportOptions.file, "recording (.h5 or .csv)")->required()->check(notEmpty());
    addSpanOptions(cmd, exportOptions.span);
    cmd.add_option("-o,--output", exportOptions.out,
                   "CSV file to write; never the input, a read-only file or one being recorded to")
        ->required()
        ->type_name("OUT.csv")
        ->check(notEmpty());
    cmd.add_flag("--overwrite", exportOptions.overwrite, "replace an existing OUT.csv");
}

std::optional<int> checkExport() { return checkSpan(exportOptions.span); }

int runExport(Session&) {
    const ExportOptions& o = exportOptions;
    return guardMemory(o.file, [&] {
        const std::filesystem::path inputs[] = {o.file};
        const NewOutputTarget target = checkNewOutput(o.out, {o.overwrite, inputs});
        if (!target.ok())
            return fail("Cannot export to " + quotedPath(o.out) + ": " + target.problem +
                        (target.existing ? " (use --overwrite to replace it)" : ""));
        // The name the export writes under until it is complete.
        std::filesystem::path partial = target.path;
        partial += ".export-in-progress";
        const SignalDeadline deadline(partial);
        const auto reader = openRecording(o.file);
        if (!reader) return 1;
        if (const auto [first, last] = reader->rowsBetween(o.span.from, o.span.to); first == last)
            return fail(analysis::noSamplesText(o.span.offline(), *reader));
        const auto error =
            recording::exportSpan(*reader, o.span.from, o.span.to, o.out, nullptr, recording::kExportPieceRows,
                                  [](std::uint64_t, std::uint64_t) { return !interrupted(); });
        return error ? fail(*error) : 0;
    });
}

void addShowOptions(CLI::App& cmd) {
    cmd.add_option("FILE", showFile, "recording (.h5 or .csv)")->required()->check(notEmpty());
}

int runShow(Session&) {
    return guardMemory(showFile, [] {
        const auto reader = openRecording(showFile);
        if (!reader) return 1;
        const std::map<std::string, std::string> meta(reader->metadata().begin(), reader->metadata().end());
        for (const auto& [name, value] : reader->metadata()) {
            if (name == "register_addresses") printRegisters(meta);
            if (name.starts_with("register_") || name.starts_with("threshold_")) continue;
            if (name == "rule_check_level" && value == "-1") {
                std::printf("rule_check_level: not run (registers not read from the chip)\n");
                continue;
            }
            if (name == "rule_check_lines" && value.empty()) continue;
            std::string text = value;
            for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 3))
                text.replace(at, 1, "\n  ");
            std::printf("%s: %s%s\n", name.c_str(), text.find('\n') != std::string::npos ? "\n  " : "", text.c_str());
        }
        std::printf("samples: %llu, span: %s s\n", static_cast<unsigned long long>(reader->sampleCount()),
                    decimalText(reader->durationS()).c_str());
        std::printf("events: %zu\n", reader->events().size());
        for (const auto& e : reader->events())
            std::printf("  %s s  %s\n", fixedText(e.timeS, 3).c_str(), e.text.c_str());
        static constexpr const char* kKinds[] = {"", "lost frames", "time gap", "rate change", "restart"};
        std::printf("marks: %zu\n", reader->marks().size());
        for (const auto& m : reader->marks()) {
            const auto k = static_cast<std::size_t>(m.kind);
            std::printf("  %s s  sample %llu  %s  %lld\n", fixedText(m.timeS, 6).c_str(),
                        static_cast<unsigned long long>(m.row), k < 5 ? kKinds[k] : "?",
                        static_cast<long long>(m.value));
        }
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
        recording::RecoverResult result;
        if (const auto error = recording::recover(recoverFile, result, [] { return interrupted(); }))
            return fail(*error);
        if (result.wasComplete)
            std::printf("%s is complete; nothing to recover\n", quotedPath(recoverFile).c_str());
        else
            std::printf("recovered %s: %llu samples, span %s s\n", quotedPath(result.file).c_str(),
                        static_cast<unsigned long long>(result.samples), decimalText(result.durationS).c_str());
        return 0;
    });
}

}  // namespace voltaris::cli
