/*
 * Turns a CLI11 command tree plus a ProgramDocs table into a roff man page, bash, zsh and fish
 * completion scripts and a Markdown reference, and separately converts a section of a Markdown
 * file into roff. Every generator first runs checkRules and then walks the tree: commands()
 * reaches every subcommand, while subcommands() and options() leave out anything with an empty
 * group, as --help does. typeParts splits an option's type name into a placeholder, choices and
 * notes, and completionOf lays the table's ValueRule over those choices. addGenerateOption wires
 * the generators to a hidden --generate option that prints the text and ends parsing.
 */
#include "cli/Docs.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <stdexcept>

namespace voltaris::cli {

namespace {

// The subcommands under `app`, each with its path ("", "measure", ...), in
// the app's order, the app itself first.
struct Command {
    // Space-joined subcommand names from the root, "" for the root itself; a subcommand "x" under
    // "measure" would get "measure x". Value rules and the bash case tables are keyed on this
    // string.
    std::string path;
    const CLI::App* app;
};

// Depth-first, each parent before its children; the predicate accepts every subcommand, so unlike
// subcommands() this also reaches those with an empty group.
void collect(const CLI::App& app, const std::string& path, std::vector<Command>& out) {
    out.push_back({path, &app});
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        collect(*sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), out);
}

std::vector<Command> commands(const CLI::App& app) {
    std::vector<Command> out;
    collect(app, "", out);
    return out;
}

// Only subcommands with a group, the ones --help lists; they alone appear in COMMAND synopses,
// command tables and completion menus.
std::vector<const CLI::App*> subcommands(const CLI::App& app) {
    return app.get_subcommands([](const CLI::App* sub) { return !sub->get_group().empty(); });
}

// An empty group hides an option from --help: it stays out of here too.
std::vector<const CLI::Option*> options(const CLI::App& app) {
    return app.get_options([](const CLI::Option* o) { return !o->get_group().empty(); });
}

// A flag expects at most zero values and so takes none; an option whose maximum is above one is
// shown with " ..." and marked repeatable in zsh specs.
bool takesValue(const CLI::Option& o) { return o.get_expected_max() > 0; }
bool repeatable(const CLI::Option& o) { return o.get_expected_max() > 1; }

// Short names come before long ones, so back() gives the long name when there is one; both
// synopsis writers rely on that to show --name rather than -n.
std::vector<std::string> names(const CLI::Option& o) {
    std::vector<std::string> out;
    for (const auto& s : o.get_snames()) out.push_back("-" + s);
    for (const auto& l : o.get_lnames()) out.push_back("--" + l);
    if (out.empty()) out.push_back(o.get_name());  // a positional
    return out;
}

// The key rules use: the long name, or a positional's name.
std::string key(const CLI::Option& o) { return o.get_lnames().empty() ? o.get_name() : "--" + o.get_lnames().front(); }

// "TEXT:{a,b}", "FLOAT:SECONDS", "INT:INT in [0 - 255]": the placeholder, the
// members, and what else the type says.
struct TypeParts {
    // Set by the first part, then replaced by any later all-capitals word; "VALUE" if it ends up
    // empty.
    std::string placeholder;
    std::vector<std::string> choices;
    // Later parts that are not all-capitals words, e.g. "INT in [0 - 255]", appended to the
    // option's description after "; ".
    std::vector<std::string> notes;
};

// Splits the type name at ':' outside braces and sorts each part. For "FLOAT:SECONDS" the first
// part sets FLOAT, then SECONDS, being all capitals, replaces it. For "TEXT:{a,b}" the placeholder
// stays TEXT and the choices become a and b. For "INT:INT in [0 - 255]" the placeholder is INT and
// the second part, with spaces and lower case, becomes a note.
TypeParts typeParts(const CLI::Option& o) {
    TypeParts t;
    const std::string name = o.get_type_name();
    // A placeholder of our own with a ':' in it ("CH=A:B") is no type list.
    if (const auto colon = name.find(':');
        colon != std::string::npos && name.find('=') < colon && name.find('{') == std::string::npos) {
        // For "CH=A:B" the '=' at index 2 comes before the ':' at index 4 and there is no '{', so
        // the whole name is the placeholder. With no '=' find gives npos, never below colon, so
        // ordinary type lists go on to be split.
        t.placeholder = name;
        return t;
    }
    std::size_t at = 0;
    bool first = true;
    // "<=" lets the loop visit an empty part after a trailing ':'; each pass moves at past the
    // part's ':', and after the last part it exceeds the size. An empty type name gives one empty
    // first part and ends as "VALUE".
    while (at <= name.size()) {
        // ':' inside braces belongs to a member, "sim:6202".
        std::size_t end = at;
        // Brace depth keeps a ':' inside a member list from splitting it: "TEXT:{auto,sim:6202}"
        // yields "TEXT" and "{auto,sim:6202}", whose member sim:6202 stays whole.
        int depth = 0;
        while (end < name.size() && (depth > 0 || name[end] != ':')) {
            if (name[end] == '{') ++depth;
            if (name[end] == '}') --depth;
            ++end;
        }
        const std::string part = name.substr(at, end - at);
        const bool word = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
            return std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
                   c == '_' || c == '.';
        });
        if (part.size() > 1 && part.front() == '{' && part.back() == '}') {
            std::string member;
            // The appended ',' flushes the last member; empty members, as in "{a,,b}", are
            // skipped.
            for (char c : part.substr(1, part.size() - 2) + ",") {
                if (c != ',') {
                    member += c;
                    continue;
                }
                if (!member.empty()) t.choices.push_back(member);
                member.clear();
            }
        } else if (first || word) {  // a validator's name ("SECONDS") says more than "FLOAT"
            t.placeholder = part;
        } else if (!part.empty()) {
            t.notes.push_back(part);
        }
        first = false;
        at = end + 1;
    }
    if (t.placeholder.empty()) t.placeholder = "VALUE";
    return t;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (const auto& s : items) out += (out.empty() ? "" : std::string(sep)) + s;
    return out;
}

// Option names and literal words in roff: '-' kept a hyphen-minus.
std::string roffLiteral(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

std::string bold(std::string_view text) { return "\\fB" + roffLiteral(text) + "\\fR"; }
std::string italic(std::string_view text) { return "\\fI" + roffLiteral(text) + "\\fR"; }

// Choices print as a {a|b} list with each member bold, otherwise the italic placeholder; an option
// taking more than one value gets " ..." after either form.
std::string manValue(const CLI::Option& o) {
    const TypeParts t = typeParts(o);
    std::string out;
    if (!t.choices.empty()) {
        std::vector<std::string> b;
        for (const auto& c : t.choices) b.push_back(bold(c));
        out = "{" + join(b, "|") + "}";
    } else {
        out = italic(t.placeholder);
    }
    return repeatable(o) ? out + " ..." : out;
}

std::string manOptionHead(const CLI::Option& o) {
    if (o.get_positional()) return italic(o.get_name());
    std::vector<std::string> b;
    for (const auto& n : names(o)) b.push_back(bold(n));
    std::string head = join(b, ", ");
    if (takesValue(o)) head += " " + manValue(o);
    return head;
}

// One .TP entry: the head on the tag line, then the description with the type's notes, the default
// and a required mark, escaped as text. Positionals get no required mark; the synopsis already
// shows required ones without brackets.
std::string manOption(const CLI::Option& o) {
    std::string text = o.get_description();
    const TypeParts t = typeParts(o);
    for (const auto& n : t.notes) text += "; " + n;
    if (!o.get_default_str().empty()) text += " (default: " + o.get_default_str() + ")";
    if (o.get_required() && !o.get_positional()) text += " (required)";
    return ".TP\n" + manOptionHead(o) + "\n" + roffEscape(text) + "\n";
}

// "measure --seconds SECONDS [--rate {...}] [--csv FILE] FILE"
std::string manSynopsis(const CLI::App& app, const std::string& program, const std::string& path) {
    std::string out = bold(program);
    if (!path.empty()) out += " [" + italic("GLOBAL OPTIONS") + "] " + bold(path);
    for (const CLI::Option* o : options(app)) {
        if (o->get_positional() || o == app.get_help_ptr() || o == app.get_version_ptr()) continue;
        std::string item = bold(names(*o).back()) + (takesValue(*o) ? " " + manValue(*o) : "");
        out += " " + (o->get_required() ? item : "[" + item + "]");
    }
    for (const CLI::Option* o : options(app))
        if (o->get_positional())
            out += " " + (o->get_required() ? italic(o->get_name()) : "[" + italic(o->get_name()) + "]");
    if (!subcommands(app).empty()) out += " " + italic("COMMAND") + " [" + italic("OPTIONS") + "]";
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Words for a value: the rule's, or the option's members.
struct Completion {
    std::vector<std::string> words;
    std::vector<std::string> extensions;
    bool ports = false;
    bool any() const { return !words.empty() || !extensions.empty() || ports; }
};

// The rule for this command path and option key comes first, an exact path before a "*" rule; if
// it brings no words, the option's {...} choices fill in while the rule's endings and ports flag
// stay. With no rule only the choices apply.
Completion completionOf(const ProgramDocs& docs, const std::string& path, const CLI::Option& o) {
    Completion c;
    if (const ValueRule* r = valueRule(docs, path, key(o))) {
        c.words = r->words;
        c.extensions = r->extensions;
        c.ports = r->ports;
    }
    if (c.words.empty()) c.words = typeParts(o).choices;
    return c;
}

// Wraps text in single quotes and turns each ' into '\'' (close, escaped quote, reopen), so it's
// becomes 'it'\''s' for a POSIX shell.
std::string shellQuote(std::string_view text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string programName(const CLI::App& app) { return app.get_name(); }

// voltaris-cli -> _voltaris_cli
std::string functionName(const CLI::App& app) {
    std::string out = "_" + programName(app);
    for (char& c : out)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return out;
}

}  // namespace

// Every backslash becomes \e, and a '.' or '\'' that opens a line, the first line included, gets
// the zero-width \& before it so roff does not read the line as a request. Hyphens are left as
// they are.
std::string roffEscape(std::string_view text) {
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\')
            out += "\\e";
        else
            out += c;
        lineStart = c == '\n';
    }
    return out;
}

// Reads the table after the first "Exit status:" line of the footer. From "Exit status:\n  0
// done\n  2  no kit\n       found\n\n" it skips the heading line, makes row 0 "done" and row 2 "no
// kit", joins the deeper "found" onto row 2 as "no kit found", and stops at the blank line. A
// footer without that heading gives no rows.
std::vector<ExitStatusRow> exitStatusRows(std::string_view footer) {
    std::vector<ExitStatusRow> rows;
    const auto start = footer.find("Exit status:");
    if (start == std::string_view::npos) return rows;
    std::string_view rest = footer.substr(start);
    rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1));
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        const auto indent = line.find_first_not_of(' ');
        if (indent == std::string_view::npos) break;  // a blank line ends the table
        line.remove_prefix(indent);
        // Up to two spaces of indent starts a row: its first word is the status and the text
        // begins after the run of spaces that follows it.
        if (indent <= 2) {
            const auto gap = line.find(' ');
            ExitStatusRow row;
            row.status = std::string(line.substr(0, gap));
            if (gap != std::string_view::npos) row.text = std::string(line.substr(line.find_first_not_of(' ', gap)));
            rows.push_back(std::move(row));
        } else if (!rows.empty()) {
            rows.back().text += (rows.back().text.empty() ? "" : " ") + std::string(line);
        }
    }
    return rows;
}

// An exact command match wins wherever it sits in the table; otherwise the first "*" rule for the
// option is the fallback, and nullptr means no rule. With only {"*", "--channel", ...}, asking for
// ("measures", "--channel") returns that wildcard.
const ValueRule* valueRule(const ProgramDocs& docs, std::string_view command, std::string_view option) {
    const ValueRule* wildcard = nullptr;
    for (const ValueRule& r : docs.values) {
        if (r.option != option) continue;
        if (r.command == command) return &r;
        if (r.command == "*" && !wildcard) wildcard = &r;
    }
    return wildcard;
}

// Each rule other than "*" must name, by key(), an option that options() shows for the command at
// its path; a path naming no command leaves no options and fails too. The first mismatch throws
// std::invalid_argument, so a rule whose option was renamed or hidden stops generation instead of
// never matching in valueRule. "*" rules are not checked.
void checkRules(const CLI::App& app, const ProgramDocs& docs) {
    const auto all = commands(app);
    for (const ValueRule& r : docs.values) {
        if (r.command == "*") continue;
        const auto c = std::find_if(all.begin(), all.end(), [&r](const Command& k) { return k.path == r.command; });
        const auto opts = c == all.end() ? std::vector<const CLI::Option*>{} : options(*c->app);
        if (std::none_of(opts.begin(), opts.end(), [&r](const CLI::Option* o) { return key(*o) == r.option; }))
            throw std::invalid_argument("the value rule for '" + (r.command.empty() ? "" : r.command + " ") + r.option +
                                        "' names no option of " + app.get_name());
    }
}

// The first line, '\" t, is the roff comment that asks man to run tbl, which the tables from
// markdownToMan need. .TH gets the upper-cased name, the section, an empty date, the version and
// the manual's title, and NAME then reads name \- summary.
std::string manHeader(std::string_view name, std::string_view section, std::string_view summary,
                      std::string_view version) {
    return "'\\\" t\n.TH " + upper(name) + " " + std::string(section) + " \"\" \"Voltaris " + roffEscape(version) +
           "\" \"Voltaris Manual\"\n.SH NAME\n" + roffLiteral(name) + " \\- " + roffEscape(summary) + "\n";
}

// Writes SYNOPSIS, DESCRIPTION (the app's description plus each docs paragraph), the top-level
// options, each subcommand, EXIT STATUS from the footer, FILES and SEE ALSO, skipping sections
// with nothing in them. docs.links are not used here.
std::string manPage(const CLI::App& app, const ProgramDocs& docs, std::string_view version) {
    checkRules(app, docs);
    const std::string program = programName(app);
    std::string out = manHeader(program, "1", docs.summary, version);
    out += ".SH SYNOPSIS\n" + manSynopsis(app, program, "") + "\n";
    // A period is appended here and for each subcommand, so descriptions are written without one.
    out += ".SH DESCRIPTION\n" + roffEscape(app.get_description()) + ".\n";
    for (const auto& p : docs.description) out += ".PP\n" + roffEscape(p) + "\n";

    const auto subs = subcommands(app);
    out += subs.empty() ? ".SH OPTIONS\n" : ".SH GLOBAL OPTIONS\n";
    for (const CLI::Option* o : options(app)) out += manOption(*o);
    if (!subs.empty()) {
        out += ".SH COMMANDS\n";
        // Walks commands(), so a subcommand with an empty group still gets its own .SS section
        // although it stays out of COMMAND lists; nested commands appear under their full path.
        for (const Command& c : commands(app)) {
            if (c.path.empty()) continue;
            out += ".SS " + roffLiteral(c.path) + "\n" + manSynopsis(*c.app, program, c.path) + "\n.PP\n" +
                   roffEscape(c.app->get_description()) + ".\n";
            for (const CLI::Option* o : options(*c.app))
                if (o != c.app->get_help_ptr()) out += manOption(*o);
        }
    }
    if (const auto rows = exitStatusRows(app.get_footer()); !rows.empty()) {
        out += ".SH EXIT STATUS\n";
        for (const auto& r : rows) out += ".TP\n" + bold(r.status) + "\n" + roffEscape(r.text) + "\n";
    }
    if (!docs.files.empty()) {
        out += ".SH FILES\n";
        for (const auto& [path, what] : docs.files) out += ".TP\n" + italic(path) + "\n" + roffEscape(what) + "\n";
    }
    if (!docs.seeAlso.empty()) {
        std::vector<std::string> refs;
        // "voltaris(1)" becomes a bold voltaris followed by a plain (1); an entry without '(' is
        // bold throughout.
        for (const auto& s : docs.seeAlso) {
            const auto paren = s.find('(');
            refs.push_back(bold(s.substr(0, paren)) + s.substr(paren == std::string::npos ? s.size() : paren));
        }
        out += ".SH SEE ALSO\n" + join(refs, ",\n") + "\n";
    }
    return out;
}

// Builds a bash script whose per-command facts are case tables, keyed by the command path or by
// "path name" and wrapped in shell functions, followed by a driver that works out what the cursor
// word is. All tables come from one pass over commands().
std::string bashCompletion(const CLI::App& app, const ProgramDocs& docs) {
    checkRules(app, docs);
    const std::string fn = functionName(app);
    const auto all = commands(app);
    std::string out = "# bash completion for " + programName(app) + "; written by `" + programName(app) +
                      " --generate bash`\n" + fn + "_by_id=/dev/serial/by-id\n\n";

    // subsCase maps a path to its subcommand names, optionsCase a path to every option name,
    // takesValueCase "path name" to success, positionalCase a path to its first positional's name,
    // and valuesCase "path name" to the calls that fill COMPREPLY.
    std::string subsCase, optionsCase, takesValueCase, positionalCase, valuesCase;
    for (const Command& c : all) {
        std::vector<std::string> subNames, optNames;
        for (const CLI::App* s : subcommands(*c.app)) subNames.push_back(s->get_name());
        std::vector<std::string> valued;
        std::string firstPositional;
        for (const CLI::Option* o : options(*c.app)) {
            if (o->get_positional()) {
                // Only the first positional is recorded, so every positional word of a command
                // completes as that one.
                if (firstPositional.empty()) firstPositional = o->get_name();
            } else {
                for (const auto& n : names(*o)) {
                    optNames.push_back(n);
                    // At the top level the path is "", so --port is keyed " --port", the same
                    // string the script's "$1 $2" gives for an empty path.
                    if (takesValue(*o)) valued.push_back(shellQuote(c.path + " " + n));
                }
            }
            const Completion comp = completionOf(docs, c.path, *o);
            // An option with nothing to complete gets no case and so no suggestions; a positional
            // without a rule still gets one, completing any file.
            if (!comp.any() && !o->get_positional()) continue;
            std::string body;
            // The arguments follow _values: $3 is the word so far and $4 the program as typed, so
            // _ports runs that same program's list command.
            if (!comp.words.empty()) body += fn + "_words " + shellQuote(join(comp.words, " ")) + " \"$3\"; ";
            if (comp.ports) body += fn + "_ports \"$4\" \"$3\"; ";
            if (!comp.extensions.empty() || (o->get_positional() && !comp.any()))
                body += fn + "_files \"$3\" " + (comp.extensions.empty() ? "'*'" : join(comp.extensions, " ")) + "; ";
            std::vector<std::string> keys;
            for (const auto& n : names(*o)) keys.push_back(shellQuote(c.path + " " + n));
            valuesCase += "    " + join(keys, "|") + ") " + body + ";;\n";
        }
        if (!subNames.empty())
            subsCase += "    " + shellQuote(c.path) + ") printf '%s\\n' " + join(subNames, " ") + " ;;\n";
        optionsCase += "    " + shellQuote(c.path) + ") printf '%s\\n' " + join(optNames, " ") + " ;;\n";
        if (!valued.empty()) takesValueCase += "    " + join(valued, "|") + ") return 0 ;;\n";
        if (!firstPositional.empty())
            positionalCase += "    " + shellQuote(c.path) + ") echo " + firstPositional + " ;;\n";
    }

    out += fn + "_commands() {\n    case $1 in\n" + subsCase + "    esac\n}\n\n";
    out += fn + "_options() {\n    case $1 in\n" + optionsCase + "    esac\n}\n\n";
    out += fn + "_takes_value() {\n    case \"$1 $2\" in\n" + takesValueCase + "    esac\n    return 1\n}\n\n";
    out += fn + "_positional() {\n    case $1 in\n" + positionalCase + "    esac\n}\n\n";
    out += fn + "_words() {\n    COMPREPLY+=($(compgen -W \"$1\" -- \"$2\"))\n}\n\n";
    // Offers serial:PATH for each entry under the by-id directory, then reads "<program> list":
    // each word starting serial:/ is kept, and a line matching "serial number X" adds SN:X unless
    // X is "-". Errors from list go to /dev/null, so a program that cannot run just yields fewer
    // words.
    out += fn +
           "_ports() {  # the program, the word so far\n"
           "    local w=\"\" p line\n"
           "    for p in \"$" +
           fn +
           "_by_id\"/*; do [[ -e $p ]] && w+=\" serial:$p\"; done\n"
           "    while read -r line; do\n"
           "        for p in $line; do [[ $p == serial:/* ]] && w+=\" $p\"; done\n"
           "        [[ $line =~ serial\\ number\\ ([^\\ ]+) && ${BASH_REMATCH[1]} != - ]] && w+=\" "
           "SN:${BASH_REMATCH[1]}\"\n"
           "    done < <(\"$1\" list 2>/dev/null)\n"
           "    COMPREPLY+=($(compgen -W \"$w\" -- \"$2\"))\n}\n\n";
    // Directories are always offered so the user can descend; each ending filters files with -X
    // "!*.ext", dropping names that do not end in .ext, and '*' offers every file. IFS is a
    // newline so names with spaces stay one reply, and -o filenames has readline treat the replies
    // as paths.
    out += fn +
           "_files() {  # the word so far, then the endings ('*' any file)\n"
           "    local cur=$1 e IFS=$'\\n'\n"
           "    shift\n"
           "    compopt -o filenames 2>/dev/null\n"
           "    COMPREPLY+=($(compgen -d -- \"$cur\"))\n"
           "    for e; do\n"
           "        if [[ $e == '*' ]]; then COMPREPLY+=($(compgen -f -- \"$cur\"))\n"
           "        else COMPREPLY+=($(compgen -f -X \"!*.$e\" -- \"$cur\")); fi\n"
           "    done\n}\n\n";
    out += fn +
           "_values() {  # the command, the option or positional, the word so far, the program\n"
           "    case \"$1 $2\" in\n" +
           valuesCase + "    esac\n}\n\n";
    // The driver rejoins words that COMP_WORDBREAKS split at ':' or '=', then scans the words
    // before the cursor: a subcommand of the current path extends path, and an option taking a
    // value skips the next word, becoming opt if that word is the cursor's. A cursor word like
    // --rate=1 completes the part after '='. Replies are then cut to what readline replaces: for
    // "--port=serial:/dev/x" with both breaks set, cut is "--port=serial:", so
    // "--port=serial:/dev/xyz" becomes "/dev/xyz".
    out += fn +
           "() {\n"
           "    local words=() cword=0 i j=-1 w glue=0\n"
           "    # COMP_WORDBREAKS splits serial:PATH, SN:X and --option=VALUE: put them together again.\n"
           "    for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do\n"
           "        w=${COMP_WORDS[i]}\n"
           "        if ((j >= 0)) && [[ $glue == 1 || $w == [:=] ]]; then words[j]+=$w; else words[++j]=$w; fi\n"
           "        [[ $w == [:=] ]] && glue=1 || glue=0\n"
           "        ((i == COMP_CWORD)) && cword=$j\n"
           "    done\n"
           "    local cur=${words[cword]} path=\"\" opt=\"\" vcur prefix=\"\" subs=()\n"
           "    for ((i = 1; i < cword; i++)); do\n"
           "        w=${words[i]}\n"
           "        case $w in\n"
           "        --*=*) ;;\n"
           "        -*) if " +
           fn +
           "_takes_value \"$path\" \"$w\"; then ((i + 1 == cword)) && opt=$w; ((i++)); fi ;;\n"
           "        *)\n"
           "            subs=($(" +
           fn +
           "_commands \"$path\"))\n"
           "            [[ \" ${subs[*]} \" == *\" $w \"* ]] && path=${path:+$path }$w\n"
           "            ;;\n"
           "        esac\n"
           "    done\n"
           "    vcur=$cur\n"
           "    if [[ -z $opt && $cur == -*=* ]] && " +
           fn +
           "_takes_value \"$path\" \"${cur%%=*}\"; then\n"
           "        opt=${cur%%=*} prefix=${cur%%=*}= vcur=${cur#*=}\n"
           "    fi\n"
           "    COMPREPLY=()\n"
           "    if [[ -n $opt ]]; then\n"
           "        " +
           fn +
           "_values \"$path\" \"$opt\" \"$vcur\" \"${words[0]}\"\n"
           "    elif [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$(" +
           fn +
           "_options \"$path\")\" -- \"$cur\"))\n"
           "    else\n"
           "        subs=($(" +
           fn +
           "_commands \"$path\"))\n"
           "        if ((${#subs[@]})); then COMPREPLY=($(compgen -W \"${subs[*]}\" -- \"$cur\"))\n"
           "        else " +
           fn + "_values \"$path\" \"$(" + fn +
           "_positional \"$path\")\" \"$cur\" \"${words[0]}\"; fi\n"
           "    fi\n"
           "    # Readline replaces only what follows the last ':' or '=' it broke the word at.\n"
           "    local brk=\"\" cut=\"\"\n"
           "    [[ $COMP_WORDBREAKS == *:* ]] && brk+=:\n"
           "    [[ $COMP_WORDBREAKS == *=* ]] && brk+==\n"
           "    [[ -n $brk && $cur == *[$brk]* ]] && cut=${cur%\"${cur##*[$brk]}\"}\n"
           "    for i in \"${!COMPREPLY[@]}\"; do\n"
           "        w=$prefix${COMPREPLY[i]}\n"
           "        COMPREPLY[i]=${w#\"$cut\"}\n"
           "    done\n"
           "    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *: ]] && compopt -o nospace 2>/dev/null\n"
           "    return 0\n"
           "}\n\n"
           "complete -F " +
           fn + " " + programName(app) + "\n";
    return out;
}

namespace {

// A help text inside zsh's [...] of an _arguments spec.
std::string zshHelp(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Builds the action field of an _arguments spec. Words alone become a "(a b)" list; words with
// ports or files go into a {...} block that runs compadd, _voltaris_ports and _files in turn. One
// ending gives "*.csv", several "*.(h5|hdf5|csv)", and "*" plain _files. With nothing to offer, a
// positional completes any file and an option gets a lone space, which shows the message but
// offers no words.
std::string zshAction(const Completion& c, bool positional) {
    std::vector<std::string> parts;
    if (!c.words.empty()) {
        std::vector<std::string> w;
        for (const auto& s : c.words) {
            std::string e;
            for (char ch : s) {
                if (ch == ':' || ch == ' ' || ch == '(' || ch == ')' || ch == '\\') e += '\\';
                e += ch;
            }
            w.push_back(e);
        }
        if (!c.ports && c.extensions.empty()) return "(" + join(w, " ") + ")";
        parts.push_back("compadd -- " + join(w, " "));
    }
    if (c.ports) parts.push_back("_voltaris_ports");
    if (!c.extensions.empty()) {
        if (c.extensions == std::vector<std::string>{"*"})
            parts.push_back("_files");
        else
            // One ending without parentheses: "*.(x)" at the end is a glob qualifier.
            parts.push_back(c.extensions.size() == 1 ? "_files -g \"*." + c.extensions[0] + "\""
                                                     : "_files -g \"*.(" + join(c.extensions, "|") + ")\"");
    }
    if (parts.empty()) return positional ? "_files" : " ";
    return "{" + join(parts, "; ") + "}";
}

// One spec per positional (":name:action", or "*:" when repeatable) and one per option name: "*"
// when repeatable, "=" after a valued long name so the value may follow '=' or come as the next
// word, then [help] and, for valued options, :message:action. A long option --x typed
// FLOAT:SECONDS with no rule or choices gives '--x=[help]:SECONDS: '.
std::string zshSpecs(const CLI::App& app, const ProgramDocs& docs, const std::string& path) {
    std::string out;
    for (const CLI::Option* o : options(app)) {
        const Completion c = completionOf(docs, path, *o);
        if (o->get_positional()) {
            out +=
                " \\\n        " + shellQuote((repeatable(*o) ? "*:" : ":") + o->get_name() + ":" + zshAction(c, true));
            continue;
        }
        const auto n = names(*o);
        const std::string help = "[" + zshHelp(o->get_description()) + "]";
        std::string message;  // a ':' would end zsh's message field
        for (char ch : typeParts(*o).placeholder) message += ch == ':' ? std::string("\\:") : std::string(1, ch);
        const std::string value = takesValue(*o) ? ":" + message + ":" + zshAction(c, false) : "";
        for (const auto& name : n) {
            const std::string spec = (repeatable(*o) ? "*" : "") + name +
                                     (takesValue(*o) && name.starts_with("--") ? "=" : "") + help + value;
            out += " \\\n        " + shellQuote(spec);
        }
    }
    return out;
}

}  // namespace

// After _voltaris_ports comes _voltaris_cli: the top-level _arguments -C takes the global specs,
// the first word as the command (offered with descriptions through _describe), and hands the rest,
// shifted by '*::', to a case on the command name that runs that subcommand's specs. Only
// subcommands with a group are listed, one level deep. The port lister runs the program in
// words[1], else this program's name.
std::string zshCompletion(const CLI::App& app, const ProgramDocs& docs) {
    checkRules(app, docs);
    const std::string program = programName(app);
    std::string out = "#compdef " + program + "\n# zsh completion for " + program + "; written by `" + program +
                      " --generate zsh`\n\n";
    out +=
        "_voltaris_ports() {\n"
        "    local -a ports\n"
        "    local line f\n"
        "    for f in /dev/serial/by-id/*(N); do ports+=(\"serial:$f\"); done\n"
        "    for line in ${(f)\"$(${words[1]:-" +
        program +
        "} list 2>/dev/null)\"}; do\n"
        "        for f in ${=line}; do [[ $f == serial:/* ]] && ports+=($f); done\n"
        "        [[ $line =~ 'serial number ([^ ]+)' && $match[1] != - ]] && ports+=(\"SN:$match[1]\")\n"
        "    done\n"
        "    compadd -a ports\n"
        "}\n\n";
    const auto subs = subcommands(app);
    out +=
        "_voltaris_cli() {\n    local curcontext=$curcontext state line\n    typeset -A opt_args\n"
        "    _arguments -C" +
        zshSpecs(app, docs, "") + " \\\n        '1:command:->command' '*::argument:->argument'\n";
    out += "    case $state in\n    command)\n        local -a commands\n        commands=(";
    for (const CLI::App* s : subs) out += "\n            " + shellQuote(s->get_name() + ":" + s->get_description());
    out += "\n        )\n        _describe -t commands command commands ;;\n    argument)\n        case $line[1] in\n";
    for (const CLI::App* s : subs)
        out += "        " + s->get_name() + ")\n            _arguments" + zshSpecs(*s, docs, s->get_name()) + " ;;\n";
    out += "        esac ;;\n    esac\n}\n\n_voltaris_cli \"$@\"\n";
    return out;
}

// complete -f first turns off file completion for the program, so files come only from sources
// added below. Subcommands are offered while none has been given; then each command up to one
// level deep gets its options under a condition, top-level ones only before any subcommand. A
// value's sources are joined into one -a (...) expression: words, __voltaris_ports, and per ending
// __fish_complete_suffix, or __fish_complete_path for "*".
std::string fishCompletion(const CLI::App& app, const ProgramDocs& docs) {
    checkRules(app, docs);
    const std::string program = programName(app);
    std::string out = "# fish completion for " + program + "; written by `" + program + " --generate fish`\n";
    out +=
        "function __voltaris_ports\n"
        "    for p in /dev/serial/by-id/*\n"
        "        echo serial:$p\n"
        "    end\n"
        "    command -q " +
        program +
        "; or return\n"
        "    set -l listed (" +
        program +
        " list 2>/dev/null)\n"
        "    string match -r -a -g '(serial:/\\S+)' -- $listed\n"
        "    string match -r -g 'serial number (\\S+)' -- $listed | string match -v -- - | string replace -r '^' SN:\n"
        "end\n"
        "complete -c " +
        program + " -f\n";
    const auto subs = subcommands(app);
    std::vector<std::string> subNames;
    for (const CLI::App* s : subs) subNames.push_back(s->get_name());
    for (const CLI::App* s : subs)
        out += "complete -c " + program + " -n __fish_use_subcommand -a " + s->get_name() + " -d " +
               shellQuote(s->get_description()) + "\n";
    for (const Command& c : commands(app)) {
        if (c.path.find(' ') != std::string::npos) continue;  // one level deep, as the app is
        const std::string when = c.path.empty() ? "__fish_use_subcommand" : "__fish_seen_subcommand_from " + c.path;
        for (const CLI::Option* o : options(*c.app)) {
            const Completion comp = completionOf(docs, c.path, *o);
            std::string values;
            std::vector<std::string> sources;
            if (!comp.words.empty()) sources.push_back("string join \\n " + join(comp.words, " "));
            if (comp.ports) sources.push_back("__voltaris_ports");
            for (const auto& e : comp.extensions)
                sources.push_back(e == "*" ? "__fish_complete_path (commandline -ct)" : "__fish_complete_suffix ." + e);
            if (o->get_positional() && sources.empty()) sources.push_back("__fish_complete_path (commandline -ct)");
            if (!sources.empty()) values = " -a " + shellQuote("(" + join(sources, "; ") + ")");
            std::string line = "complete -c " + program + " -n " + shellQuote(when);
            // A positional has no name to attach to, so only its values are added, with -k keeping
            // their order.
            if (o->get_positional()) {
                out += line + " -k" + values + "\n";
                continue;
            }
            for (const auto& s : o->get_snames()) line += " -s " + s;
            for (const auto& l : o->get_lnames()) line += " -l " + l;
            // -x requires a value and keeps files out; with endings the value is required (-r) and
            // the file sources keep their order (-k).
            if (takesValue(*o)) line += comp.extensions.empty() ? " -x" : " -r -k";
            out += line + values + " -d " + shellQuote(o->get_description()) + "\n";
        }
    }
    return out;
}

// The callback runs while CLI11 parses and captures app and docs by reference and version as a
// view, so all three must outlive parsing. It prints the text and throws CLI::Success, which
// CLI11's exit handling reports as status 0; a rule mismatch prints "program: message" to standard
// error and throws RuntimeError(1). The empty group keeps --generate out of --help and out of
// every generated document.
void addGenerateOption(CLI::App& app, const ProgramDocs& docs, std::string_view version) {
    app.add_option_function<std::string>(
           "--generate",
           [&app, &docs, version](const std::string& format) {
               std::string text;
               try {
                   text = format == "man"    ? manPage(app, docs, version)
                          : format == "bash" ? bashCompletion(app, docs)
                          : format == "zsh"  ? zshCompletion(app, docs)
                          : format == "fish" ? fishCompletion(app, docs)
                                             : markdownReference(app, docs);
               } catch (const std::invalid_argument& e) {
                   std::cerr << app.get_name() << ": " << e.what() << '\n';
                   throw CLI::RuntimeError(1);
               }
               std::cout << text << std::flush;
               throw CLI::Success();
           },
           "write the man page, a completion script or the Markdown reference")
        ->check(CLI::IsMember({"man", "bash", "zsh", "fish", "markdown"}))
        ->group("");
}

// --- The reference in Markdown ----------------------------------------------

namespace {

// Text in a Markdown table cell: a '|' would end the cell.
std::string cell(std::string_view text) {
    std::string out;
    for (char ch : text) {
        if (ch == '|') out += '\\';
        out += ch == '\n' ? ' ' : ch;
    }
    return out;
}

std::string markdownValue(const CLI::Option& o) {
    const TypeParts t = typeParts(o);
    std::string out = t.choices.empty() ? t.placeholder : "{" + join(t.choices, "|") + "}";
    return repeatable(o) ? out + " ..." : out;
}

std::string markdownSynopsis(const CLI::App& app, const std::string& program, const std::string& path) {
    std::string out = program;
    if (!path.empty()) out += " [GLOBAL OPTIONS] " + path;
    for (const CLI::Option* o : options(app)) {
        if (o->get_positional() || o == app.get_help_ptr() || o == app.get_version_ptr()) continue;
        std::string item = names(*o).back() + (takesValue(*o) ? " " + markdownValue(*o) : "");
        out += " " + (o->get_required() ? item : "[" + item + "]");
    }
    for (const CLI::Option* o : options(app))
        if (o->get_positional()) out += " " + (o->get_required() ? o->get_name() : "[" + o->get_name() + "]");
    if (!subcommands(app).empty()) out += " COMMAND [OPTIONS]";
    return out;
}

// One row per listed option; withHelp keeps the help row, which only the global table does.
// Positionals show no value form, and notes, default and required mark join the Meaning column as
// in manOption.
std::string markdownOptions(const CLI::App& app, bool withHelp) {
    std::string out = "| Option | Value | Meaning |\n|---|---|---|\n";
    for (const CLI::Option* o : options(app)) {
        if (!withHelp && o == app.get_help_ptr()) continue;
        std::vector<std::string> n;
        for (const auto& name : names(*o)) n.push_back("`" + name + "`");
        std::string text = o->get_description();
        const TypeParts t = typeParts(*o);
        for (const auto& note : t.notes) text += "; " + note;
        if (!o->get_default_str().empty()) text += " (default: `" + o->get_default_str() + "`)";
        if (o->get_required() && !o->get_positional()) text += " (required)";
        const std::string value = takesValue(*o) && !o->get_positional() ? "`" + markdownValue(*o) + "`" : "";
        out += "| " + cell(join(n, ", ")) + " | " + cell(value) + " | " + cell(text) + " |\n";
    }
    return out;
}

}  // namespace

// Unlike the man page, description paragraphs and file notes go in unescaped, docs.links stand in
// for seeAlso, and the command table links each listed subcommand's name to #name.
std::string markdownReference(const CLI::App& app, const ProgramDocs& docs) {
    checkRules(app, docs);
    const std::string program = programName(app);
    std::string out = "# " + program + " reference\n\n";
    out += "<!-- Written by `" + program +
           " --generate markdown` from the program's command table; a test "
           "checks that it is current. -->\n\n";
    out += "`" + program + "`: " + docs.summary + ".\n\n";
    for (const auto& p : docs.description) out += p + "\n\n";
    out += "```\n" + markdownSynopsis(app, program, "") + "\n```\n\n";
    const auto subs = subcommands(app);
    out += "## Global options\n\n" + markdownOptions(app, true) + "\n";
    if (!subs.empty()) {
        out += "## Commands\n\n| Command | What it does |\n|---|---|\n";
        for (const CLI::App* sub : subs)
            out += "| [`" + sub->get_name() + "`](#" + sub->get_name() + ") | " + cell(sub->get_description()) + " |\n";
        out += "\n";
        for (const Command& c : commands(app)) {
            if (c.path.empty()) continue;
            out += "### " + c.path + "\n\n```\n" + markdownSynopsis(*c.app, program, c.path) + "\n```\n\n" +
                   c.app->get_description() + ".\n\n";
            // options() includes the help option, so a command with nothing else gets no options
            // table.
            if (options(*c.app).size() > 1) out += markdownOptions(*c.app, false) + "\n";
        }
    }
    if (const auto rows = exitStatusRows(app.get_footer()); !rows.empty()) {
        out += "## Exit status\n\n| Status | Meaning |\n|---|---|\n";
        for (const auto& r : rows) out += "| `" + r.status + "` | " + cell(r.text) + " |\n";
        out += "\n";
    }
    if (!docs.files.empty()) {
        out += "## Files\n\n";
        for (const auto& [path, what] : docs.files) out += "- `" + path + "`: " + what + "\n";
        out += "\n";
    }
    if (!docs.links.empty()) {
        out += "## See also\n\n";
        for (const auto& [text, target] : docs.links) out += "- [" + text + "](" + target + ")\n";
    }
    return out;
}

// --- Markdown ---------------------------------------------------------------

namespace {

// Inline markup of one line: `code` and **bold**, [text](link) as its text.
std::string inlineMan(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '`') {
            const auto end = text.find('`', i + 1);
            if (end != std::string_view::npos) {
                out += bold(text.substr(i + 1, end - i - 1));
                i = end;
                continue;
            }
        }
        if (c == '*' && i + 1 < text.size() && text[i + 1] == '*') {
            const auto end = text.find("**", i + 2);
            if (end != std::string_view::npos) {
                out += "\\fB" + inlineMan(text.substr(i + 2, end - i - 2)) + "\\fR";
                i = end + 1;
                continue;
            }
        }
        if (c == '[') {
            const auto close = text.find("](", i);
            const auto end = close == std::string_view::npos ? close : text.find(')', close);
            // The bracketed part must hold no ']', so in "[a] and [b](c)" the first '[' stays
            // literal and the link is taken from the second.
            if (end != std::string_view::npos && text.substr(i, close - i).find(']') == std::string_view::npos) {
                out += inlineMan(text.substr(i + 1, close - i - 1));
                i = end;
                continue;
            }
        }
        out += c == '\\' ? std::string("\\e") : std::string(1, c);
    }
    // A dot or quote first on an output line would be a request.
    std::string safe;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if ((i == 0 || out[i - 1] == '\n') && (out[i] == '.' || out[i] == '\'')) safe += "\\&";
        safe += out[i];
    }
    return safe;
}

// A trailing newline adds no empty last line, but blank lines inside stay as empty views into
// text.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
    return lines;
}

std::string_view trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Counts the leading '#'s only when a space follows: "## Use" gives 2, while "#tag" or a bare
// "###" gives 0.
int headingLevel(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && line[n] == '#') ++n;
    return n > 0 && n < line.size() && line[n] == ' ' ? static_cast<int>(n) : 0;
}

std::vector<std::string> tableCells(std::string_view line) {
    line = trim(line);
    if (line.starts_with('|')) line.remove_prefix(1);
    if (line.ends_with('|')) line.remove_suffix(1);
    std::vector<std::string> cells;
    for (;;) {
        const auto bar = line.find('|');
        cells.emplace_back(trim(line.substr(0, bar)));
        if (bar == std::string_view::npos) break;
        line.remove_prefix(bar + 1);
    }
    return cells;
}

// On a match sets mark and rest: "- x" and "* x" give the bullet \(bu, "12. x" gives mark "12."
// and rest "x".
bool listItem(std::string_view line, std::string& mark, std::string_view& rest) {
    if (line.starts_with("- ") || line.starts_with("* ")) {
        mark = "\\(bu";
        rest = line.substr(2);
        return true;
    }
    std::size_t n = 0;
    while (n < line.size() && std::isdigit(static_cast<unsigned char>(line[n]))) ++n;
    if (n > 0 && line.substr(n).starts_with(". ")) {
        mark = std::string(line.substr(0, n + 1));
        rest = line.substr(n + 2);
        return true;
    }
    return false;
}

}  // namespace

// Turns part of a Markdown file into one roff section named title. An empty heading takes the
// whole file minus a first line that is a heading; otherwise the first heading with exactly that
// text starts the part and the next heading of its level or higher ends it, so under "## Usage" a
// "### Tips" stays inside and "## Notes" ends it. A heading not found throws std::runtime_error.
std::string markdownToMan(std::string_view markdown, std::string_view title, std::string_view heading) {
    std::vector<std::string_view> lines = splitLines(markdown);
    // The part to take: below the heading named, to the next heading of its level or above.
    std::size_t first = 0, last = lines.size();
    int base = 1;
    bool found = heading.empty();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int level = headingLevel(lines[i]);
        if (level == 0) continue;
        if (!found && trim(lines[i].substr(static_cast<std::size_t>(level))) == heading) {
            found = true;
            first = i + 1;
            base = level;
        } else if (heading.empty() && first == 0 && i == 0) {
            first = 1;
        } else if (found && !heading.empty() && i >= first && level <= base) {
            last = i;
            break;
        }
    }
    if (!found) throw std::runtime_error("no heading '" + std::string(heading) + "'");

    std::string out = ".SH " + upper(title) + "\n";
    std::string paragraph;  // Markdown, converted whole: a `code` span may cross lines
    auto flush = [&] {
        // The paragraph's lines stay joined by newlines, so inlineMan sees spans crossing lines
        // and guards a '.' that starts any of them.
        if (!paragraph.empty()) out += ".PP\n" + inlineMan(paragraph);
        paragraph.clear();
    };
    for (std::size_t i = first; i < last; ++i) {
        const std::string_view line = lines[i];
        std::string mark;
        std::string_view rest;
        if (trim(line).empty()) {
            flush();
        } else if (line.starts_with("May depend on:")) {
            flush();  // the folder's layering note, not the file's
        } else if (const int level = headingLevel(line)) {
            flush();
            const std::string text = inlineMan(trim(line.substr(static_cast<std::size_t>(level))));
            // Headings one level below the base become .SS subsections and deeper ones a bold line
            // in a new paragraph: with base 2, "### Tips" is .SS and "#### Note" is bold.
            out += level <= base + 1 ? ".SS \"" + text + "\"\n" : ".PP\n.B \"" + text + "\"\n";
        } else if (line.starts_with("```")) {
            flush();
            // Fenced lines are indented 4 and left unfilled; the inner loop stops on the closing
            // fence, which the outer ++i then passes, and an unclosed fence runs to the end of the
            // part.
            out += ".PP\n.RS 4\n.nf\n";
            for (++i; i < last && !lines[i].starts_with("```"); ++i) out += roffEscape(std::string(lines[i])) + "\n";
            out += ".fi\n.RE\n";
        } else if (trim(line).starts_with('|') && i + 1 < last && trim(lines[i + 1]).starts_with("|-")) {
            flush();
            const auto head = tableCells(line);
            std::string format;
            // Every column may wrap: a long name in the first would squeeze the last to a word a line.
            for (std::size_t c = 0; c < head.size(); ++c) format += c + 1 == head.size() ? "lx" : "lx ";
            std::string boldFormat;
            for (std::size_t c = 0; c < head.size(); ++c) boldFormat += c + 1 == head.size() ? "lb" : "lb ";
            // Names in cells are not hyphenated.
            out += ".PP\n.nh\n.TS\ntab(\t);\n" + boldFormat + "\n" + format + ".\n";
            std::vector<std::string> h;
            for (const auto& cell : head) h.push_back(inlineMan(cell));
            out += join(h, "\t") + "\n";
            // Skips the header and separator; body rows end at the first line not starting with
            // '|'. Cells past the header's count are dropped, missing ones left empty, and each
            // sits in a T{ T} block so it can wrap.
            for (i += 2; i < last && trim(lines[i]).starts_with('|'); ++i) {
                const auto cells = tableCells(lines[i]);
                std::vector<std::string> row;
                for (std::size_t c = 0; c < head.size(); ++c) {
                    const std::string cell = c < cells.size() ? inlineMan(cells[c]) : "";
                    row.push_back("T{\n" + cell + "\nT}");
                }
                out += join(row, "\t") + "\n";
            }
            // Steps back so the outer ++i lands on the line that ended the table.
            --i;
            out += ".TE\n.hy\n";
        } else if (listItem(line, mark, rest)) {
            flush();
            // Indented lines that follow join the item until a blank or unindented line; bullets
            // get .IP width 2, numbered items 4.
            std::string item = std::string(trim(rest)) + "\n";
            // Continuation lines are indented.
            while (i + 1 < last && !trim(lines[i + 1]).empty() && (lines[i + 1].starts_with(' ')))
                item += std::string(trim(lines[++i])) + "\n";
            out += ".IP " + mark + " " + (mark == "\\(bu" ? "2" : "4") + "\n" + inlineMan(item);
        } else {
            paragraph += std::string(trim(line)) + "\n";
        }
    }
    // Emits a paragraph still open at the end of the part.
    flush();
    return out;
}

}  // namespace voltaris::cli
