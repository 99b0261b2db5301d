// The shell examples of README.md and docs/linetally.1, run again and compared with what the
// documents show.
//
// What counts as an example:
// - README.md: a line that begins with "$ " inside a fenced block (``` to ```) is a command; the
//   lines after it, up to the next command or the end of the block, are what it prints.
// - docs/linetally.1: the same inside a no-fill block (.nf to .fi), read as roff text: the
//   escapes \- \e \\ \& \(aq \(dq \(ga \(ti and the font changes \fB \fI \fR \fP; any other
//   escape, and any request inside the block, is reported as a fault of the document.
// - A command line that ends in a backslash goes on in the next line, as in the shell.
// - A block without a "$ " line is not an example (build commands, listings); in a block with
//   one, text before the first command is a fault.
//
// How they run: each command on its own with sh, from the top of a scratch copy of the source
// tree (commands are written as if run at the top of a checkout): its docs/ holds only copies
// of the bundled logs (example.log, access.log, syslog.log), so a command may write there, and
// every other top-level entry is a link to the real one, to be read only. The freshly built linetally comes first in PATH; LC_ALL=C;
// no PLAINKIT_ or LINETALLY_ variable is set; standard error is merged into standard output as
// a terminal shows them. DISPLAY is set, as in a desktop session, but to a display that cannot
// be reached: a command that would open the window fails at once with "cannot open display"
// instead of waiting for a window. A command gets 60 seconds.
//
// A mark on the line right before a block's opening line (README: "<!-- examples: MARK -->",
// man page: ".\" examples: MARK") changes how that one block runs:
// - "not run: REASON": parsed only (needs the network, writes outside the scratch directory).
// - "output varies: REASON": each command must end with status 0; its output is not compared
//   (timings, numbers that depend on the machine).
// - "need a display": run on a private Xvfb of the test's own (a window on a shared server
//   could be covered by another test's), started for the first such block.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/gui/x_session.h"
#include "tests/support/process.h"

extern char** environ;

namespace {

enum class Mark { none, not_run, output_varies, need_display };

struct Example {
    int line = 0;         // of the command in its document
    std::string command;  // for sh; continuation lines included
    std::string output;   // the lines shown under it, each ending in a newline
    Mark mark = Mark::none;
};

struct Parsed {
    std::vector<Example> examples;
    std::vector<std::string> faults;  // "LINE: what is wrong"
};

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void add_fault(Parsed& parsed, int line, const std::string& what) {
    parsed.faults.push_back(std::to_string(line) + ": " + what);
}

// The mark named in a marker's text, e.g. "not run: needs the network".
bool read_mark(const std::string& text, Mark& mark) {
    if (starts_with(text, "not run:")) mark = Mark::not_run;
    else if (starts_with(text, "output varies:")) mark = Mark::output_varies;
    else if (text == "need a display") mark = Mark::need_display;
    else return false;
    return true;
}

// A marker line "<!-- examples: MARK -->" or ".\" examples: MARK": true when `line` is one, with
// its text in `text`.
bool marker_text(const std::string& line, const std::string& open, const std::string& close,
                 std::string& text) {
    if (!starts_with(line, open)) return false;
    text = line.substr(open.size());
    if (!close.empty()) {
        if (text.size() < close.size() || text.compare(text.size() - close.size(), close.size(), close) != 0)
            return false;
        text.resize(text.size() - close.size());
    }
    return true;
}

// A mark counts only for a block opened on the very next line.
void settle_mark(Parsed& parsed, bool opens_block, Mark& pending, int& pending_line) {
    if (pending_line != 0 && !opens_block) {
        add_fault(parsed, pending_line, "a mark must stand right before a block");
        pending = Mark::none;
    }
    pending_line = 0;
}

// The examples of one block, its lines already plain text; `first` is the line number of the
// block's first line.
void read_block(const std::vector<std::string>& block, int first, Mark mark, Parsed& parsed) {
    bool any_command = false;
    for (const std::string& line : block) any_command = any_command || starts_with(line, "$ ");
    if (!any_command) return;
    for (std::size_t i = 0; i < block.size(); ++i) {
        const int number = first + static_cast<int>(i);
        if (starts_with(block[i], "$ ")) {
            Example example{number, block[i].substr(2), "", mark};
            while (!example.command.empty() && example.command.back() == '\\' && i + 1 < block.size())
                example.command += "\n" + block[++i];
            parsed.examples.push_back(example);
        } else if (!parsed.examples.empty() && parsed.examples.back().line >= first) {
            parsed.examples.back().output += block[i] + "\n";
        } else if (!block[i].empty()) {
            add_fault(parsed, number, "output before the block's first command");
        }
    }
}

Parsed parse_markdown(const std::string& text) {
    Parsed parsed;
    const std::vector<std::string> lines = split_lines(text);
    Mark pending = Mark::none;
    int pending_line = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        std::string marker;
        if (marker_text(lines[i], "<!-- examples: ", " -->", marker)) {
            if (!read_mark(marker, pending)) add_fault(parsed, number, "unknown mark: " + marker);
            pending_line = number;
            continue;
        }
        const bool opens = starts_with(lines[i], "```");
        settle_mark(parsed, opens, pending, pending_line);
        if (!opens) continue;
        std::vector<std::string> block;
        std::size_t end = i + 1;
        while (end < lines.size() && !starts_with(lines[end], "```")) block.push_back(lines[end++]);
        read_block(block, number + 1, pending, parsed);
        pending = Mark::none;
        i = end;
    }
    return parsed;
}

// One line of a no-fill block as the reader sees it; false (with `fault`) for an escape this
// test does not know.
bool roff_text(const std::string& line, std::string& out, std::string& fault) {
    out.clear();
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\') {
            out += line[i];
            continue;
        }
        const std::string rest = line.substr(i + 1, 3);
        if (starts_with(rest, "-")) out += '-';
        else if (starts_with(rest, "e") || starts_with(rest, "\\")) out += '\\';
        else if (starts_with(rest, "&")) {}
        else if (starts_with(rest, "(aq")) out += '\'';
        else if (starts_with(rest, "(dq")) out += '"';
        else if (starts_with(rest, "(ga")) out += '`';
        else if (starts_with(rest, "(ti")) out += '~';
        else if (rest.size() >= 2 && rest[0] == 'f' && std::string("BIRP").find(rest[1]) != std::string::npos) {
            ++i;
        } else {
            fault = "unknown escape \\" + rest;
            return false;
        }
        i += starts_with(rest, "(") ? 3u : 1u;
    }
    return true;
}

Parsed parse_roff(const std::string& text) {
    Parsed parsed;
    const std::vector<std::string> lines = split_lines(text);
    Mark pending = Mark::none;
    int pending_line = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        std::string marker;
        if (marker_text(lines[i], ".\\\" examples: ", "", marker)) {
            if (!read_mark(marker, pending)) add_fault(parsed, number, "unknown mark: " + marker);
            pending_line = number;
            continue;
        }
        const bool opens = lines[i] == ".nf";
        settle_mark(parsed, opens, pending, pending_line);
        if (!opens) continue;
        std::vector<std::string> block;
        std::size_t end = i + 1;
        for (; end < lines.size() && lines[end] != ".fi"; ++end) {
            std::string plain, fault;
            if (starts_with(lines[end], ".") || starts_with(lines[end], "'")) {
                add_fault(parsed, static_cast<int>(end) + 1, "a request inside a no-fill block");
            } else if (!roff_text(lines[end], plain, fault)) {
                add_fault(parsed, static_cast<int>(end) + 1, fault);
            }
            block.push_back(plain);
        }
        read_block(block, number + 1, pending, parsed);
        pending = Mark::none;
        i = end;
    }
    return parsed;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- running -----------------------------------------------------------------------------------

// The environment of a desktop terminal, cleaned of the variables that change the program.
ProcessOptions example_environment(const std::string& scratch, const std::string& display) {
    ProcessOptions options;
    options.working_directory = scratch;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string name(*entry, std::strcspn(*entry, "="));
        if (starts_with(name, "PLAINKIT_") || starts_with(name, "LINETALLY_")) options.env[name] = std::nullopt;
    }
    const char* path = std::getenv("PATH");
    options.env["PATH"] = std::filesystem::path(LINETALLY_BIN).parent_path().string() + ":" +
                          (path != nullptr ? path : "/usr/bin:/bin");
    options.env["LC_ALL"] = "C";
    options.env["DISPLAY"] = display;
    return options;
}

// A scratch directory with the bundled logs, removed again at the end of the test.
class DocumentExamples : public testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/linetally-examples-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        scratch_ = name;
        const std::filesystem::path source(LINETALLY_SOURCE_DIR);
        for (const auto& entry : std::filesystem::directory_iterator(source)) {
            const std::string entry_name = entry.path().filename().string();
            if (entry_name == "docs" || starts_with(entry_name, ".")) continue;
            std::filesystem::create_symlink(entry.path(), scratch_ + "/" + entry_name);
        }
        std::filesystem::create_directories(scratch_ + "/docs");
        for (const char* log : {"example.log", "access.log", "syslog.log"})
            std::filesystem::copy_file(source / "docs" / log, scratch_ + "/docs/" + log);
    }
    void TearDown() override { std::filesystem::remove_all(scratch_); }

    void run_all(const std::string& document, const std::vector<Example>& examples) {
        for (const Example& example : examples) {
            const std::string where = document + ":" + std::to_string(example.line) + ": $ " + example.command;
            if (example.mark == Mark::not_run) continue;
            const std::string display = example.mark == Mark::need_display ? private_display() : unreachable_display;
            ASSERT_FALSE(display.empty()) << where << "\nno Xvfb";
            const ProcessResult run =
                run_process("/usr/bin/timeout", {"60", "sh", "-c", "exec 2>&1\n" + example.command},
                            example_environment(scratch_, display));
            EXPECT_NE(run.status, 124) << where << "\ntimed out";
            if (example.mark == Mark::output_varies) {
                EXPECT_EQ(run.status, 0) << where << "\nprinted:\n" << run.out;
            } else {
                EXPECT_EQ(run.out, example.output) << where;
            }
        }
    }

    std::string private_display() {
        if (server_ == nullptr) server_ = std::make_unique<xtest::XServer>();
        return server_->name();
    }

    static constexpr const char* unreachable_display = ":65535";
    std::string scratch_;
    std::unique_ptr<xtest::XServer> server_;
};

bool has_command(const Parsed& parsed, const std::string& command) {
    for (const Example& example : parsed.examples) {
        if (example.command == command) return true;
    }
    return false;
}

// ---- the documents -------------------------------------------------------------------------------

TEST_F(DocumentExamples, ReadmeExamplesPrintWhatTheReadmeShows) {
    const Parsed parsed = parse_markdown(read_file(std::string(LINETALLY_SOURCE_DIR) + "/README.md"));
    EXPECT_EQ(parsed.faults, std::vector<std::string>{});
    // A parser that found nothing would pass everything.
    EXPECT_TRUE(has_command(parsed, "cut -d' ' -f1 docs/example.log | linetally --logic run"));
    run_all("README.md", parsed.examples);
}

TEST_F(DocumentExamples, ManPageExamplesPrintWhatTheManPageShows) {
    const Parsed parsed = parse_roff(read_file(std::string(LINETALLY_SOURCE_DIR) + "/docs/linetally.1"));
    EXPECT_EQ(parsed.faults, std::vector<std::string>{});
    EXPECT_TRUE(has_command(parsed, "linetally docs/example.log 2>/dev/null | sed 's/^ *[0-9]*  //'"));
    run_all("docs/linetally.1", parsed.examples);
}

// ---- the convention itself -----------------------------------------------------------------------

TEST(ExampleConvention, MarkdownBlocksCommandsOutputsAndMarks) {
    const std::string text =
        "```sh\nmake test   # no prompt: not an example\n```\n"
        "```\n$ echo a\na\n$ printf 'b\\n\\\n  c\\n'\nb\nc\n\n```\n"
        "<!-- examples: not run: needs the network -->\n```\n$ curl x\n```\n"
        "<!-- examples: output varies: timings -->\n```\n$ date\nthen\n```\n"
        "<!-- examples: need a display -->\n```\n$ xclock\n```\n";
    const Parsed parsed = parse_markdown(text);
    EXPECT_EQ(parsed.faults, std::vector<std::string>{});
    ASSERT_EQ(parsed.examples.size(), 5u);
    EXPECT_EQ(parsed.examples[0].command, "echo a");
    EXPECT_EQ(parsed.examples[0].output, "a\n");
    EXPECT_EQ(parsed.examples[0].line, 5);
    EXPECT_EQ(parsed.examples[1].command, "printf 'b\\n\\\n  c\\n'");
    EXPECT_EQ(parsed.examples[1].output, "b\nc\n\n");
    EXPECT_EQ(parsed.examples[1].mark, Mark::none);
    EXPECT_EQ(parsed.examples[2].mark, Mark::not_run);
    EXPECT_EQ(parsed.examples[3].mark, Mark::output_varies);
    EXPECT_EQ(parsed.examples[3].output, "then\n");
    EXPECT_EQ(parsed.examples[4].mark, Mark::need_display);
}

TEST(ExampleConvention, FaultsAreReportedWithTheirLine) {
    struct Case { const char* name; std::string text; bool roff; std::string fault; };
    const Case cases[] = {
        {"output first", "```\nfoo\n$ echo\n```\n", false, "2: output before the block's first command"},
        {"unknown mark", "<!-- examples: skip -->\n```\n$ echo\n```\n", false, "1: unknown mark: skip"},
        {"stray mark", "<!-- examples: need a display -->\n\n```\n$ echo\n```\n", false,
         "1: a mark must stand right before a block"},
        {"unknown escape", ".nf\n$ echo \\*(Tm\n.fi\n", true, "2: unknown escape \\*(T"},
        {"request in a block", ".nf\n$ echo\n.B x\n.fi\n", true, "3: a request inside a no-fill block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = c.roff ? parse_roff(c.text) : parse_markdown(c.text);
        EXPECT_EQ(parsed.faults, std::vector<std::string>{c.fault});
    }
}

TEST(ExampleConvention, RoffBlocksAreReadAsPlainText) {
    const std::string text =
        ".PP\n.RS\n.\\\" examples: output varies: timings\n.nf\n"
        "$ tr \\-s ' ' '\\en' < a \\e\n      | linetally \\-\\-logic run\n"
        "\\fBbold\\fP \\(dqq\\(dq \\(aqa\\(aq \\&.dot\n.fi\n.RE\n";
    const Parsed parsed = parse_roff(text);
    EXPECT_EQ(parsed.faults, std::vector<std::string>{});
    ASSERT_EQ(parsed.examples.size(), 1u);
    EXPECT_EQ(parsed.examples[0].command, "tr -s ' ' '\\n' < a \\\n      | linetally --logic run");
    EXPECT_EQ(parsed.examples[0].output, "bold \"q\" 'a' .dot\n");
    EXPECT_EQ(parsed.examples[0].mark, Mark::output_varies);
    EXPECT_EQ(parsed.examples[0].line, 5);
}

}  // namespace
