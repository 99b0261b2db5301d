// The key options of the real program against the pipelines they replace (cut, awk, grep -E,
// grep -oE, a sed mask) piped into `linetally --logic run`: byte for byte, at 1 and 8 threads,
// through a FILE and a pipe, with the report options on top. Then the usage errors, with cut's
// own messages beside ours, bad patterns, and a pattern that passes the match limit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

// Runs the built program as a child process and checks that its key options report what the same
// program reports when shell tools prepare its input. A fixture generates one large input per
// suite and keeps it both in memory and on disk, so the same bytes can go through a pipe or be
// opened by path. A table pairs option words with an equivalent pipeline; for each pair the
// pipeline's report is taken first as the reference, then compared with direct runs. The remaining
// tests pin down error text, exit status and small inputs with exact rows. The build must define
// LINETALLY_BIN as the program's path.
const std::string binary = LINETALLY_BIN;

// ---- Input -------------------------------------------------------------------------------

std::string pick(std::mt19937& random, const std::vector<std::string>& choices) {
    // The list must not be empty, since the remainder by zero is undefined. Repeating an entry
    // raises its odds.
    return choices[random() % choices.size()];
}

// Access-log lines and colon-separated records, with what the fields and patterns must get
// right: leading blanks, runs of blanks and tabs, empty fields, a delimiter at either end, too
// few fields, no delimiter at all, CRs inside and at the end, empty lines, case variants, and
// numbers, ids and addresses for masking. About 6 MB, so helpers count it, with no final LF.
std::string key_input() {
    // A fixed seed keeps the engine's sequence the same from run to run, so a failure can be
    // reproduced.
    std::mt19937 random(25);
    const std::vector<std::string> clients = {"10.0.0.1", "10.0.0.2", "192.168.7.40", "::1", "Host-A", "host-a"};
    const std::vector<std::string> paths = {"/", "/api/item/7", "/API/item/7", "/shop", "/img/a.png", "/x y"};
    // Three of the six entries are 200, so about half of the access lines carry it and 404 stays a
    // minority for the match on it.
    const std::vector<std::string> statuses = {"200", "200", "200", "304", "404", "500"};
    const std::vector<std::string> gaps = {" ", " ", " ", "  ", "\t", " \t "};
    const std::vector<std::string> endings = {"\n", "\n", "\n", "\r\n", "\r\r\n"};
    std::string input;
    // The limit is 6291456 bytes; the line that crosses it is still added whole.
    while (input.size() < (6u << 20)) {
        auto kind = random() % 100;
        std::string line;
        if (kind < 55) {
            std::string gap = pick(random, gaps);
            // One gap is drawn per line and used twice, around the dash. The draws inside this
            // expression have no fixed order in C++, so another compiler may build other bytes;
            // that is harmless because the reference and the tested run read the same input.
            line = (random() % 10 == 0 ? " " : "") + pick(random, clients) + gap + "-" + gap + "[" +
                   std::to_string(random() % 60) + "] \"GET " + pick(random, paths) + " HTTP/1." +
                   std::to_string(random() % 2) + "\" " + pick(random, statuses) + " code=" +
                   std::to_string(random() % 40) + (random() % 3 ? " ERR" : " ok");
        } else if (kind < 75) {
            // The two optional tails are independent. With both, a line such as root:x:3::/home
            // has an empty fourth field; with only the first, root:x:3: ends in a delimiter. An
            // empty name puts the delimiter at the start.
            line = pick(random, {"root", "Root", "", "daemon"}) + ":" + pick(random, {"x", "", "*"}) + ":" +
                   std::to_string(random() % 7) + (random() % 2 ? ":" : "") + (random() % 4 ? ":/home" : "");
        } else if (kind < 80) {
            line = "";
        } else if (kind < 84) {
            line = pick(random, {"a\rb c", "WARN\r x", "x\ry:z", "\r"});
        } else if (kind < 92) {
            line = "CRON[" + std::to_string(random() % 90000) + "]: id " +
                   pick(random, {"550e8400-e29b-41d4-a716-446655440000", "3f2a9b1c7d", "deadbeef", "1.2.3.4",
                                 "1.2.3.4.5", "v1.2", "0x7ffd5a3b"}) +
                   " WARN";
        } else {
            line = "single" + std::to_string(random() % 300);
        }
        input += line + pick(random, endings);
    }
    // Without a final LF this line is ended only by the end of input, and it must still be
    // counted.
    return input + "10.0.0.1 - [9] \"GET / HTTP/1.1\" 200 code=5 ok";
}

const char* const sed_mask =
    ":u\n"
    "s/(^|[^0-9A-Za-z])[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}"
    "([^0-9A-Za-z]|$)/\\1<UUID>\\2/\n"
    "tu\n"
    ":i\n"
    "s/(^|[^0-9.])[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}([^0-9.]|$)/\\1<IP>\\2/\n"
    "ti\n"
    "s/[0-9a-fA-F]{8,}/\\x01&\\x02/g\n"
    "s/\\x01([0-9]+)\\x02/\\1/g\n"
    "s/\\x01([a-fA-F]+)\\x02/\\1/g\n"
    "s/\\x01[0-9a-fA-F]*\\x02/<HEX>/g\n"
    "s/[0-9]+/<N>/g\n";

// The text and the file at input_path must hold the same bytes, since runs through a pipe take the
// one and runs by path and the pipelines take the other.
struct Files {
    std::string input;
    std::string input_path;
    std::string sed_path;
};

// Returns void because the ASSERT macros leave the function with a bare return. The close is
// checked too, as buffered bytes may reach the disk only then and fail there.
void write_file(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(std::fclose(file), 0);
}

// The files are made once per test suite, not per test, and the tests only read them. The
// parameterised suite derived from this class gets its own set-up and tear-down through the same
// static pointer.
class KeysProcess : public ::testing::Test {
protected:
    static Files* files;

    static void SetUpTestSuite() {
        files = new Files;
        char directory[] = "/tmp/linetally-keys-XXXXXX";
        // mkdtemp fills in the X characters in place, so the name must be a writable array. Each
        // process gets a directory of its own, which lets tests run in parallel without clashing.
        ASSERT_NE(mkdtemp(directory), nullptr);
        files->input = key_input();
        files->input_path = std::string(directory) + "/input.log";
        files->sed_path = std::string(directory) + "/mask.sed";
        write_file(files->input_path, files->input);
        write_file(files->sed_path, sed_mask);
    }

    static void TearDownTestSuite() {
        // The directory is not stored; it is the input path up to its last slash. The files must
        // go first, because rmdir removes only an empty directory.
        std::string directory = files->input_path.substr(0, files->input_path.rfind('/'));
        std::remove(files->input_path.c_str());
        std::remove(files->sed_path.c_str());
        rmdir(directory.c_str());
        delete files;
    }
};

Files* KeysProcess::files = nullptr;

// ---- Running -----------------------------------------------------------------------------

ProcessOptions environment(const std::string& threads) {
    ProcessOptions options;
    options.env["DISPLAY"] = std::nullopt;
    options.env["LINETALLY_THREADS"] = threads;
    options.env["LINETALLY_PROGRESS"] = "0";
    // The C locale makes the shell tools work on bytes and keeps cut's messages untranslated,
    // which the comparison of error texts relies on.
    options.env["LC_ALL"] = "C";
    return options;
}

// Nothing is expanded inside single quotes, so only a quote needs care: it closes the string, adds
// an escaped quote and reopens, turning it's into 'it'\''s'. An empty word becomes '' and remains
// an argument.
std::string quoted(const std::string& word) {
    std::string text = "'";
    for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

// `pipeline` (reading "$IN") piped into linetally on one thread with the report options.
ProcessResult run_pipeline(const Files& files, const std::string& pipeline, const std::vector<std::string>& report) {
    // Bash gives a pipeline the status of its last command, here linetally, so a failing tool on
    // the left does not show in the status.
    std::string command = "IN=" + quoted(files.input_path) + " SED=" + quoted(files.sed_path) + "; " + pipeline +
                          " | " + quoted(binary) + " --logic run";
    for (const std::string& word : report) command += " " + quoted(word);
    return run_process("/bin/bash", {"-c", command}, environment("1"));
}

// The arguments are taken by value, so the insertions leave the caller's list alone. A path is
// added only when reading from a file; otherwise the input goes to the child's standard input.
ProcessResult run_linetally(const Files& files, const std::string& threads, bool through_pipe,
                            std::vector<std::string> args) {
    ProcessOptions options = environment(threads);
    args.insert(args.begin(), {"--logic", "run"});
    if (through_pipe) options.input = files.input;
    else args.push_back(files.input_path);
    return run_process(binary, args, options);
}

struct Job {
    std::vector<std::string> options;  // linetally's own
    std::string pipeline;              // what it replaces, reading "$IN"
};

// Without -d the partner is awk, which splits on runs of blanks; with -d it is cut, which splits
// at every delimiter and passes a line without one whole. The awk loops stop at NF so that short
// lines gain no trailing spaces. grep -o prints every match, so the extract rows agree only while
// a line holds at most one. Their cut -c11- drops the ten characters of HTTP/1.1" and the space,
// leaving the status. The last two rows fix the order: match the whole line, then take fields,
// then mask.
const std::vector<Job>& jobs() {
    static const std::vector<Job> list = {
        {{"-d", " ", "-f", "1"}, "cut -d' ' -f1 \"$IN\""},
        {{"-f", "1"}, "awk '{print $1}' \"$IN\""},
        {{"--fields=3"}, "awk '{print $3}' \"$IN\""},
        {{"-f", "2-3"}, "awk '{s = \"\"; for (i = 2; i <= 3 && i <= NF; i++) s = s (i > 2 ? \" \" : \"\") $i; print s}' \"$IN\""},
        {{"-d", ":", "-f", "2"}, "cut -d: -f2 \"$IN\""},
        {{"--delimiter=:", "-f", "1,3-"}, "cut -d: -f1,3- \"$IN\""},
        {{"-d", "\t", "-f", "2-3"}, "cut -f2-3 \"$IN\""},
        {{"-d", " ", "-f", "7"}, "cut -d' ' -f7 \"$IN\""},
        {{"--match", "ERR|WARN"}, "grep -aE 'ERR|WARN' \"$IN\""},
        {{"--match=ERR", "--invert-match"}, "grep -avE 'ERR' \"$IN\""},
        {{"--extract", "code=[0-9]+"}, "grep -aoE 'code=[0-9]+' \"$IN\""},
        {{"--extract", "HTTP/1\\.[01]\" ([0-9]{3})"}, "grep -aoE 'HTTP/1\\.[01]\" [0-9]{3}' \"$IN\" | cut -c11-"},
        {{"--mask"}, "sed -E -f \"$SED\" \"$IN\""},
        {{"--match", "\" 404 ", "-f", "5"}, "grep -aE '\" 404 ' \"$IN\" | awk '{print $5}'"},
        {{"--match", "CRON", "--mask", "-f", "3-"},
         "grep -aE CRON \"$IN\" | awk '{s = \"\"; for (i = 3; i <= NF; i++) s = s (i > 3 ? \" \" : \"\") $i; print s}' |"
         " sed -E -f \"$SED\""},
    };
    return list;
}

// The empty entry is the plain report. Six entries, each with one pipeline run and four direct
// runs, make 30 runs per job.
const std::vector<std::vector<std::string>> report_options = {
    {}, {"--ignore-case"}, {"-n", "5"}, {"--min-count", "3"}, {"--sort", "alpha"}, {"--ignore-case", "--sort", "alpha"},
};

std::string job_name(const Job& job, const std::vector<std::string>& report) {
    std::string name;
    for (const std::string& word : job.options) name += " " + word;
    for (const std::string& word : report) name += " " + word;
    return name;
}

// ---- Tests -------------------------------------------------------------------------------

// One job per test, so that they run side by side.
class KeysJob : public KeysProcess, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(KeysJob, CountsWhatItsPipelineWouldFeedIn) {
    // The parameter is an index into the table, not the job itself.
    const Job& job = jobs()[GetParam()];
    {
        for (const std::vector<std::string>& report : report_options) {
            ProcessResult want = run_pipeline(*files, job.pipeline, report);
            ASSERT_EQ(want.status, 0) << job.pipeline << "\n" << want.err;
            // Guards against two empty reports agreeing, for instance when a tool on the left of
            // the pipeline is missing.
            ASSERT_GT(want.out.size(), 0u) << job.pipeline;
            std::vector<std::string> args = job.options;
            args.insert(args.end(), report.begin(), report.end());
            for (const char* threads : {"1", "8"}) {
                for (bool through_pipe : {false, true}) {
                    ProcessResult got = run_linetally(*files, threads, through_pipe, args);
                    std::string context = job_name(job, report) + " at " + threads + " threads" +
                                          (through_pipe ? " through a pipe" : " from a FILE");
                    EXPECT_EQ(got.status, 0) << context;
                    // Standard error carries the summary, so this also checks that lines dropped
                    // by a pattern are left out of the total.
                    EXPECT_EQ(got.err, want.err) << context;
                    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes instead
                    // of both reports.
                    EXPECT_TRUE(got.out == want.out) << context << ": " << got.out.size() << " bytes of rows, not "
                                                     << want.out.size();
                }
            }
        }
    }
}

// The end of the range is exclusive, so a row added to the table becomes a test without a change
// here.
INSTANTIATE_TEST_SUITE_P(EveryJob, KeysJob, ::testing::Range<std::size_t>(0, jobs().size()));

TEST_F(KeysProcess, BadFieldListsGiveCutsReasonsAndStatus2) {
    for (const char* list : {"0", "3-1", "-", "1-2-3", "a", "1a", "", "1,,2", "99999999999999999999999"}) {
        // The expected text comes from the installed cut rather than from a copy here. Reading
        // /dev/null keeps it from waiting for input should it accept a list.
        ProcessResult cut = run_process("/bin/bash", {"-c", std::string("cut -d: -f ") + quoted(list) + " </dev/null"},
                                        environment("1"));
        // Only the first line is kept, without any usage hint after it. The next check requires
        // the prefix "cut: ", whose five characters are later swapped for linetally's own.
        std::string reason = cut.err.substr(0, cut.err.find('\n'));
        ASSERT_EQ(reason.rfind("cut: ", 0), 0u) << list;
        for (bool long_form : {false, true}) {
            std::vector<std::string> args = long_form ? std::vector<std::string>{"--fields=" + std::string(list)}
                                                      : std::vector<std::string>{"-f", list};
            ProcessResult got = run_linetally(*files, "1", true, args);
            EXPECT_EQ(got.status, 2) << list;
            EXPECT_EQ(got.out, "") << list;
            EXPECT_EQ(got.err, "linetally: " + reason.substr(5) + "\n") << list;
        }
    }
}

TEST_F(KeysProcess, UsageErrorsStopBeforeAnyInputIsRead) {
    // Cases of a single word get no path appended below: after a lone -f, the path would be taken
    // as its field list and the error would change.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-d", "ab", "-f", "1"}, "linetally: the delimiter must be a single character\n"},
        {{"--delimiter="}, "linetally: the delimiter must be a single character\n"},
        {{"-d", ":"}, "linetally: an input delimiter may be specified only when operating on fields\n"},
        {{"--invert-match"}, "linetally: --invert-match needs --match\n"},
        {{"--match", "("}, "linetally: bad regular expression: missing closing parenthesis\n"},
        {{"--extract=a{2,1}"}, "linetally: bad regular expression: numbers out of order in {} quantifier\n"},
        {{"--match", "x", "--extract", "[z-a]"}, "linetally: bad regular expression: range out of order in character class\n"},
        {{"-f"}, "linetally: unknown option -f\n"},
        {{"--mask=1"}, "linetally: unknown option --mask=1\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--logic", "run"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // A FILE that cannot be opened: the usage error comes first.
        if (c.args.size() > 1) args.push_back("/nonexistent/input.log");
        ProcessResult got = run_process(binary, args, environment("1"));
        EXPECT_EQ(got.status, 2) << c.err;
        EXPECT_EQ(got.out, "") << c.err;
        EXPECT_EQ(got.err, c.err);
    }
}

TEST_F(KeysProcess, MatchLimitIsAClearErrorNotAHang) {
    // The 50 letters can be split into groups in 2 to the power 49 ways, and each fails at the
    // exclamation mark, so plain backtracking would not finish. The good line before it shows that
    // no partial report is printed.
    std::string input = "fine line\n" + std::string(50, 'a') + "!\nafter\n";
    for (const char* threads : {"1", "8"}) {
        ProcessOptions options = environment(threads);
        options.input = input;
        ProcessResult got = run_process(binary, {"--logic", "run", "--match", "^(a+)+$"}, options);
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, "linetally: regular expression: match limit exceeded\n");
    }
}

TEST_F(KeysProcess, EmptyMatchesAndTheTotalOfLinesCounted) {
    ProcessOptions options = environment("1");
    options.input = "abc\nxx\naxxb\n\n";
    // The pattern can match nothing at all, so every line passes, the empty one included. Rows
    // with equal counts come out in byte order.
    ProcessResult every = run_process(binary, {"--logic", "run", "--match", "x*"}, options);
    EXPECT_EQ(every.out, "      1  \n      1  abc\n      1  axxb\n      1  xx\n");
    EXPECT_EQ(every.err, "linetally: 4 distinct line(s) in 4 total line(s)\n");
    // Here empty matches yield no key: abc and the empty line drop out, while xx and axxb both
    // give xx, hence one distinct line in a total of two.
    ProcessResult extracted = run_process(binary, {"--logic", "run", "--extract", "x*"}, options);
    EXPECT_EQ(extracted.out, "      2  xx\n");  // the first non-empty match, as grep -o takes it
    EXPECT_EQ(extracted.err, "linetally: 1 distinct line(s) in 2 total line(s)\n");
}

}  // namespace
