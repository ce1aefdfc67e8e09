#pragma once
// Man pages and shell completions written from a CLI::App: its subcommands,
// their options with type names, defaults, choices and help texts, and its
// footer's exit-status table. Whatever the app holds appears in all of them,
// so a command or option is added in one place. Qt-free; knows nothing of
// the kit beyond what a ProgramDocs hands it.
#include <CLI/CLI.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace voltaris::cli {

// What a value is completed with. An option with CLI::IsMember completes to
// its members without a rule.
struct ValueRule {
    std::string command;                  // "" the top level, "*" every command, else "measure"
    std::string option;                   // "--port", or a positional's name, "FILE"
    std::vector<std::string> words;       // fixed values
    std::vector<std::string> extensions;  // files with these endings ("h5"); {"*"} any file
    bool ports = false;                   // also serial:PATH from /dev/serial/by-id and SN: from `list`
};

struct ProgramDocs {
    std::string summary;                                     // NAME line, after the dash
    std::vector<std::string> description;                    // paragraphs
    std::vector<std::pair<std::string, std::string>> files;  // path, what it is
    std::vector<std::string> seeAlso;                        // "voltaris(1)"
    std::vector<std::pair<std::string, std::string>> links;  // the Markdown reference's: text, relative link
    std::vector<ValueRule> values;
};

// One row of the exit-status table, as the footer spells it.
struct ExitStatusRow {
    std::string status;  // "0", "128+N", "check"
    std::string text;
};
// The rows under "Exit status:" in a footer: a row starts two spaces in,
// its continuation lines further in.
std::vector<ExitStatusRow> exitStatusRows(std::string_view footer);

// The rule for `option` of `command` ("" the top level), or none.
const ValueRule* valueRule(const ProgramDocs& docs, std::string_view command, std::string_view option);

// Each throws std::invalid_argument when a rule (but a "*" one) names an
// option the app does not have: the table follows the app.
std::string manPage(const CLI::App& app, const ProgramDocs& docs, std::string_view version);
std::string bashCompletion(const CLI::App& app, const ProgramDocs& docs);
std::string zshCompletion(const CLI::App& app, const ProgramDocs& docs);
std::string fishCompletion(const CLI::App& app, const ProgramDocs& docs);
// The same as a Markdown page (docs/cli-reference.md): every command with
// its synopsis and a table of its options, the exit statuses, the files.
std::string markdownReference(const CLI::App& app, const ProgramDocs& docs);

// A hidden `--generate man|bash|zsh|fish|markdown` on `app` that prints the text for
// the app as it stands when parsed, then ends the parse with CLI::Success.
// `docs` and `version` must outlive the parse.
void addGenerateOption(CLI::App& app, const ProgramDocs& docs, std::string_view version);

// Markdown as this project writes it (headings, paragraphs, `code`,
// **bold**, lists, fenced blocks, pipe tables) as man(7) text under a .SH
// of `title`. `heading` picks the part under that heading alone; empty
// takes the whole text below its first heading. Its own headings become
// .SS and bold lines. Throws std::runtime_error for a heading not found.
std::string markdownToMan(std::string_view markdown, std::string_view title, std::string_view heading = {});
// The .TH and NAME lines of a page; its body follows. Starts with the tbl
// marker, so man runs tables through tbl.
std::string manHeader(std::string_view name, std::string_view section, std::string_view summary,
                      std::string_view version);
// Text with roff's specials escaped: backslashes, and a dot or quote
// starting a line.
std::string roffEscape(std::string_view text);

}  // namespace voltaris::cli
