// The man page and completion writers on a small app of every option shape,
// and the Markdown pages as man text. The real program's agreement is
// checked by completion-test.sh.
#include <gtest/gtest.h>

#include "cli/Docs.h"

namespace voltaris::cli {
namespace {

// The "1" row wraps onto an indented line and "diff" is a word status, while the test below
// expects three rows, so "Other text" after the blank line is not a row.
constexpr const char* kFooter = R"(Exit status:
  0      success
  1      failure: the kit did not connect, or a file
         failed; more text
  diff   0 equal, 1 different

Other text)";

// One app with one option of each shape: a checked choice, a flag, a hidden option, a default
// captured as text, a required short-and-long option with a type name, a repeatable vector, a
// required positional, and a second subcommand.
struct Fixture {
    CLI::App app{"Tool for tests", "tool"};
    std::string text, mode, file, hidden;
    std::vector<std::string> many;
    bool flag = false;
    double seconds = 5;
    CLI::App* run = nullptr;

    Fixture() {
        app.footer(kFooter);
        app.add_option("--mode", mode, "chip mode")->check(CLI::IsMember({"configure", "application"}));
        app.add_flag("--verbose", flag, "say more");
        // An empty group name keeps the option out of CLI11's help, and both page tests check that
        // the docs drop it too.
        app.add_option("--secret", hidden, "not for users")->group("");
        run = app.add_subcommand("run", "run for a while");
        // Capturing the default as a string is what lets the pages print "(default: 5)".
        run->add_option("--seconds", seconds, "how long")->capture_default_str();
        // The help text opens with a dot and holds a backslash, so the man page must escape both.
        run->add_option("-o,--output", text, ".dot first \\ and a backslash")->required()->type_name("FILE");
        run->add_option("--set", many, "repeatable");
        run->add_option("FILE", file, "recording")->required();
        app.add_subcommand("list", "list the kits");
    }
};

TEST(ManPage, EveryCommandAndOptionWithTheirShapes) {
    Fixture f;
    ProgramDocs docs;
    docs.summary = "a tool";
    docs.seeAlso = {"other(1)"};
    const std::string page = manPage(f.app, docs, "1.0");
    // Expected roff uses \fB and \fR for bold, \fI for italic and \- for a literal hyphen; the
    // IsMember choices appear in braces, and the vector option is followed by "...".
    for (const char* part : {".SS run\n", ".SS list\n", "\\fB\\-\\-mode\\fR {\\fBconfigure\\fR|\\fBapplication\\fR}",
                             "\\fB\\-o\\fR, \\fB\\-\\-output\\fR \\fIFILE\\fR", "\\fB\\-\\-set\\fR \\fITEXT\\fR ...",
                             "how long (default: 5)", "(required)", "\\fIFILE\\fR", ".SH EXIT STATUS",
                             "\\fBother\\fR(1)", "\\fB\\-\\-verbose\\fR\nsay more"})
        EXPECT_NE(page.find(part), std::string::npos) << part;
    EXPECT_EQ(page.find("secret"), std::string::npos);
    // The help text's dot would be a roff request, its backslash an escape.
    EXPECT_NE(page.find("\n\\&.dot first \\e and"), std::string::npos);
    // The flag's name is followed by a newline and its help, never by an italic value name.
    EXPECT_EQ(page.find("\\fB\\-\\-verbose\\fR \\fI"), std::string::npos) << "a flag takes no value";
}

// The reference page is Markdown: a '|' inside a cell must not end it.
TEST(Reference, EveryCommandAndOptionInTables) {
    Fixture f;
    ProgramDocs docs;
    docs.summary = "a tool";
    docs.links = {{"Formats", "formats.md"}};
    const std::string page = markdownReference(f.app, docs);
    // The '|' between choices is escaped as "\|", the positional's value column is empty, and the
    // usage line brackets optional options but not the required --output.
    for (const char* part :
         {"### run\n", "### list\n", "| `--mode` | `{configure\\|application}` | chip mode |",
          "| `-o`, `--output` | `FILE` |", "(required)", "how long (default: `5`)", "| `FILE` |  | recording |",
          "tool [GLOBAL OPTIONS] run [--seconds FLOAT] --output FILE [--set TEXT ...] FILE\n", "## Exit status",
          "| `diff` | 0 equal, 1 different |", "- [Formats](formats.md)"})
        EXPECT_NE(page.find(part), std::string::npos) << part << "\n" << page;
    EXPECT_EQ(page.find("secret"), std::string::npos);
}

TEST(ManPage, ExitStatusRowsFromTheFooter) {
    // The wrapped description of status 1 is joined into one line with single spaces.
    const auto rows = exitStatusRows(kFooter);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].status, "1");
    EXPECT_EQ(rows[1].text, "failure: the kit did not connect, or a file failed; more text");
    EXPECT_EQ(rows[2].status, "diff");
    EXPECT_TRUE(exitStatusRows("no table").empty());
}

TEST(ValueRules, ExactBeforeWildcardAndCheckedAgainstTheApp) {
    ProgramDocs docs;
    // For run the exact rule wins over "*", list falls back to "*", and the "" rule is not used
    // under run.
    docs.values = {
        {"*", "--seconds", {"1"}, {}, false}, {"run", "--seconds", {"2"}, {}, false}, {"", "--mode", {"x"}, {}, false}};
    EXPECT_EQ(valueRule(docs, "run", "--seconds")->words[0], "2");
    EXPECT_EQ(valueRule(docs, "list", "--seconds")->words[0], "1");
    EXPECT_EQ(valueRule(docs, "run", "--mode"), nullptr);

    Fixture f;
    // This set is accepted even though list has no --seconds, so a wildcard rule need not fit
    // every command.
    EXPECT_NO_THROW(bashCompletion(f.app, docs));
    // A rule that outlived its option (renamed, moved to another command) fails the build's generation.
    for (const ValueRule& stale : {ValueRule{"run", "--rate", {}, {}, false}, ValueRule{"", "--seconds", {}, {}, false},
                                   ValueRule{"gone", "FILE", {}, {}, false}}) {
        docs.values = {stale};
        EXPECT_THROW(manPage(f.app, docs, "1"), std::invalid_argument) << stale.command << " " << stale.option;
        EXPECT_THROW(fishCompletion(f.app, docs), std::invalid_argument);
    }
}

TEST(Generate, PrintsThenEndsTheParseBeforeTheSubcommandIsRequired) {
    Fixture f;
    f.app.require_subcommand(1);
    ProgramDocs docs;
    addGenerateOption(f.app, docs, "1.0");
    // Stdout is collected until GetCapturedStdout, so the printed completion script can be
    // searched.
    testing::internal::CaptureStdout();
    try {
        // CLI11 reads a vector from its back, so this parses as "--generate bash"; printing ends
        // in CLI::Success before require_subcommand(1) can fail.
        f.app.parse(std::vector<std::string>{"bash", "--generate"});  // reversed, as CLI11 takes a vector
        ADD_FAILURE() << "no CLI::Success";
    } catch (const CLI::Success&) {
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("complete -F _tool tool"), std::string::npos);
    // A kind that is not offered is rejected during validation.
    EXPECT_THROW(f.app.parse(std::vector<std::string>{"html", "--generate"}), CLI::ValidationError);
}

// The sample wraps the chosen section in text that must be dropped and covers inline code across a
// line break, a link, a leading dot, a backslash, lists, a code fence, a table and a subsection.
constexpr const char* kMarkdown = R"(# folder/

About the code, not for the page.

## The file

Text with `code-that
crosses` a line, **bold** and a [link](http://x).
.starts with a dot \ backslash

- item one
  continued
1. first

```ini
.dot=1
a\b
```

| field | meaning |
|---|---|
| `row` | the row |

### Deeper

May depend on: `base/`.

## Next

Not taken.
)";

TEST(Markdown, ASectionAsManText) {
    // The title becomes the upper-cased .SH line, and the third argument selects the "## The file"
    // section.
    const std::string man = markdownToMan(kMarkdown, "Configuration files", "The file");
    EXPECT_EQ(man.rfind(".SH CONFIGURATION FILES\n", 0), 0u);
    // Inline code turns bold, a link keeps only its text, lists become .IP, a fence becomes
    // .nf/.fi, and a table becomes tbl with T{ T} cells.
    for (const char* part : {"\\fBcode\\-that\ncrosses\\fR a line, \\fBbold\\fR and a link.\n",
                             "\\&.starts with a dot \\e backslash", ".IP \\(bu 2\nitem one\ncontinued\n",
                             ".IP 1. 4\nfirst\n", ".nf\n\\&.dot=1\na\\eb\n.fi\n", ".nh\n.TS\ntab(\t);\nlb lb\nlx lx.\n",
                             "T{\n\\fBrow\\fR\nT}\tT{\nthe row\nT}\n.TE\n.hy\n", ".SS \"Deeper\"\n"})
        EXPECT_NE(man.find(part), std::string::npos) << part << "\n---\n" << man;
    for (const char* absent : {"About the code", "Not taken", "May depend on"})
        EXPECT_EQ(man.find(absent), std::string::npos) << absent;
    // Without a heading argument, the text before the first section is kept.
    EXPECT_NE(markdownToMan(kMarkdown, "All").find("About the code"), std::string::npos);
    // A heading that is not present throws instead of giving an empty page.
    EXPECT_THROW(markdownToMan(kMarkdown, "X", "No such heading"), std::runtime_error);
}

}  // namespace
}  // namespace voltaris::cli
