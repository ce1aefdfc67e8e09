/*
 * Builds, once, the ProgramDocs that voltaris-cli's man page, completions and Markdown reference
 * add to its command tree: summary, description paragraphs, files, see-also and links, plus the
 * value rules. The rules' word lists come from the app's tables (port forms, channels, chart
 * series, switch options, sample rates) through small helpers, so the completions follow those
 * tables. Each helper returns a fresh vector, and makeDocs runs only inside cliDocs.
 */
#include "cli/CliDocs.h"

#include "app/Bench.h"
#include "app/PortChoice.h"
#include "measure/ChartData.h"
#include "recording/Channels.h"

namespace voltaris::cli {

namespace {

// Splits only at ", " (comma then space); "a, b, c" gives a, b and c, while "a,b" stays one item.
// Empty text gives no items.
std::vector<std::string> commaList(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const auto comma = text.find(", ");
        out.emplace_back(text.substr(0, comma));
        text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 2);
    }
    return out;
}

// The --port forms but the placeholders: "sim:6202" is one, "serial:PATH" and
// "SN:SERIALNUMBER" come from the system.
std::vector<std::string> fixedPorts() {
    std::vector<std::string> out;
    for (auto& form : commaList(kPortForms)) {
        const auto colon = form.find(':');
        // Keeps a form with no ':' or with only digits (or nothing) after its first ':'; for a
        // form like "serial:PATH" the search stops at 'P', so it is dropped.
        if (colon == std::string::npos || form.find_first_not_of("0123456789", colon + 1) == std::string::npos)
            out.push_back(form);
    }
    return out;
}

std::vector<std::string> channelNames() {
    std::vector<std::string> out;
    for (const auto& c : recording::kChannelTable) out.emplace_back(c.name);
    return out;
}

// "VSTS=": the start of CH=FARADS and CH=A:B.
std::vector<std::string> channelPrefixes() {
    auto out = channelNames();
    for (auto& name : out) name += '=';
    return out;
}

std::vector<std::string> thresholdNames() {
    std::vector<std::string> out;
    // Takes kThresholdSeries consecutive chart series from kFirstThresholdSeries onward, in chart
    // order, and uses their titles as the names.
    for (std::size_t i = 0; i < kThresholdSeries; ++i)
        out.emplace_back(kChartSeriesStyles[kFirstThresholdSeries + i].title);
    return out;
}

std::vector<std::string> switchSettings() {
    std::vector<std::string> out;
    // Each switch name gives two words, NAME=open and NAME=closed, in that order.
    for (const auto& name : commaList(kSwitchOptionNames))
        for (const char* pos : {"open", "closed"}) out.push_back(name + "=" + pos);
    return out;
}

// Endings are written without the dot; the generators add "*." when they match files.
const std::vector<std::string> kRecordings{"h5", "hdf5", "csv"};
const std::vector<std::string> kCsv{"csv"};
// Also the CSV writer's file left by a program that died.
const std::vector<std::string> kRecoverable{"h5", "hdf5", "csv", "recording-in-progress"};
const std::vector<std::string> kConfiguration{"qv6200cfg"};

ProgramDocs makeDocs() {
    ProgramDocs d;
    d.summary = "the QVKIT6200 / QVKIT6202 bench kit from a terminal";
    // Each string becomes its own paragraph: a .PP in the man page and a blank-line-separated
    // paragraph in the Markdown reference.
    d.description = {
        "voltaris-cli runs the core of the voltaris window with the terminal as its face: message boxes go to "
        "standard error, questions are answered yes, and the exit status is a script's to trust.",
        "A command that needs the kit finds it through --port (by default [Device] Port of settings.ini, else "
        "auto), waits up to --timeout seconds for it to connect, applies --mode, --interface and --switch in that "
        "order through the same handlers as the window's clicks, and then runs. The commands that say \"without a "
        "board\" work on files alone. Files named on the command line are checked before the kit is looked for.",
        "For scripts: --json makes info, status, list, measure, stats, show, crossings and measures print one "
        "JSON object, and watch one per tick (JSON Lines), each with a schema version (docs/cli-json.md); - is "
        "standard output for export -o and read -o, and standard input for check and write. export, recover "
        "and stats show their progress on standard error when it is a terminal, never otherwise; --quiet "
        "silences it.",
    };
    d.files = {
        {"./settings.ini", "read from the working directory: [Device] Port, [Firmware] and [Parameters]"},
        {"QVKIT6200.ard, QVKIT6202.ard",
         "the register descriptions, looked for in the working directory, then in share/voltaris beside the "
         "program's bin/"},
        {"*.qv6200cfg", "configuration files (read, write, check, diff); see voltaris-recording(5)"},
        {"*.h5, *.csv",
         "recordings (measure --record and --csv, stats, crossings, measures, export, show, recover); see "
         "voltaris-recording(5)"},
        {"-", "standard input for check and write, standard output for export -o and read -o"},
        {"/dev/serial/by-id/, /dev/qvkitN", "the kit's tty for --port serial:PATH (the udev rule makes /dev/qvkitN)"},
    };
    // Used only by the man page; the Markdown reference lists links instead.
    d.seeAlso = {"voltaris(1)", "qvkit-sim(1)", "voltaris-recording(5)"};
    d.links = {
        {"The --json objects and their schema", "cli-json.md"},
        {"Recording files (CSV and HDF5)", "recording-format.md"},
        {"Crossings and span measures", "analysis.md"},
        {"Monitoring a kit in the lab", "lab-monitoring.md"},
    };
    // Each rule reads {command path, option key, words, file endings, ports}. "" is the top-level
    // app; "*" serves any command with no rule of its own for that option. A rule's key must be an
    // option's long name with "--" or a positional's name such as FILE, and every rule other than
    // "*" must match a visible option of its command, or each generator throws.
    d.values = {
        {"", "--port", fixedPorts(), {}, true},
        {"", "--switch", switchSettings(), {}, false},
        {"measure", "--rate", commaList(kSampleRateNames), {}, false},
        {"measure", "--csv", {}, kCsv, false},
        {"measure", "--record", {}, kRecordings, false},
        {"tree", "--ard", {}, {"ard"}, false},
        {"read", "--output", {}, kConfiguration, false},
        {"write", "FILE", {}, kConfiguration, false},
        {"check", "FILE", {}, kConfiguration, false},
        {"diff", "FILE", {}, kConfiguration, false},
        {"stats", "FILE", {}, kRecordings, false},
        {"crossings", "FILE", {}, kRecordings, false},
        {"measures", "FILE", {}, kRecordings, false},
        {"measures", "--capacitance", channelPrefixes(), {}, false},
        {"measures", "--charge", channelPrefixes(), {}, false},
        {"export", "FILE", {}, kRecordings, false},
        {"export", "--output", {}, kCsv, false},
        {"show", "FILE", {}, kRecordings, false},
        {"recover", "FILE", {}, kRecoverable, false},
        // Whichever command takes them.
        {"*", "--channel", channelNames(), {}, false},
        {"*", "--channels", channelNames(), {}, false},
        {"*", "--threshold", thresholdNames(), {}, false},
        {"*", "--level", thresholdNames(), {}, false},
    };
    return d;
}

}  // namespace

const ProgramDocs& cliDocs() {
    // A function-local static, so makeDocs runs on the first call only and every caller gets the
    // same object for the rest of the program.
    static const ProgramDocs docs = makeDocs();
    return docs;
}

}  // namespace voltaris::cli
