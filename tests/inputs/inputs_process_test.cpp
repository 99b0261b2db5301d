// Several FILEs and compressed inputs through the real program: against `cat FILE... |
// linetally --logic run` on one thread, damaged streams, and the FILEs that cannot be read.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/inputs/compressed_files.h"
#include "tests/support/process.h"

namespace {

const std::string binary = LINETALLY_BIN;

// Builds the surroundings of one run: `input` becomes its standard input, and the environment is
// set so that settings around the test run don't decide the result. With `threads` null,
// LINETALLY_THREADS is not touched here.
ProcessOptions console(const std::string& input = "", const char* threads = nullptr) {
    ProcessOptions options;
    options.input = input;
    options.env["DISPLAY"] = std::nullopt;  // never the window
    options.env["LINETALLY_DECOMPRESS"] = std::nullopt;
    if (threads) options.env["LINETALLY_THREADS"] = threads;
    return options;
}

// The tests write their inputs with `pack`, take the expected result from `counted_whole` where a
// plain run can give it, and compare the two runs. gtest builds a new fixture for each test, so
// each has its own ScratchDirectory.
class InputsProcess : public testing::Test {
protected:
    ScratchDirectory directory;

    // Returns the path, ready to be a FILE argument. A null `command` writes the text as it is, so
    // plain and packed files can be mixed in one list.
    std::string pack(const std::string& name, const char* command, const std::string& text) {
        std::string path = directory.file(name);
        write_file(path, command ? compress_with(directory, command, text) : text);
        return path;
    }

    // What `cat` of the texts piped into --logic run prints on the described one-thread path.
    ProcessResult counted_whole(const std::vector<std::string>& options, const std::string& whole) {
        std::vector<std::string> arguments = {"--logic", "run"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return run_process(binary, arguments, console(whole, "1"));
    }
};

// The output is compared inside EXPECT_TRUE so that a mismatch prints two sizes and not both
// outputs, which may be long.
void expect_same_output(const ProcessResult& got, const ProcessResult& want) {
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.err, want.err);
    EXPECT_TRUE(got.out == want.out) << got.out.size() << " bytes against " << want.out.size();
}

// Files of several MB each, so the helpers read them as they read large inputs.
TEST_F(InputsProcess, FilesAndStandardInputCountAsCatOfThemOnOneThread) {
    std::string texts[] = {seeded_log(1, 6000, false), seeded_log(2, 4000, true), seeded_log(3, 5000, false),
                           seeded_log(4, 3000, false), seeded_log(5, 300, false)};
    // The "-" stands third, so standard input must carry texts[2], and `whole` has to join the
    // texts in the same order as this list. Each packed file uses a different tool, and one stays
    // plain.
    std::vector<std::string> files = {pack("a.log.1.gz", "gzip -6", texts[0]), pack("a.log", nullptr, texts[1]),
                                      "-", pack("a.log.3.zst", "zstd -q -T2", texts[3]),
                                      pack("a.log.4.bz2", "bzip2 -1", texts[4])};
    std::string stdin_bytes = compress_with(directory, "xz -0", texts[2]);
    std::string whole = texts[0] + texts[1] + texts[2] + texts[3] + texts[4];
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, std::vector<std::string>{"--ignore-case", "--sort", "alpha"}}) {
        ProcessResult want = counted_whole(options, whole);
        // Without this check a reference run that failed could match runs failing in the same way,
        // and the test would pass on two equal errors.
        ASSERT_EQ(want.status, 0) << want.err;
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), files.begin(), files.end());
        for (const char* threads : {"1", "8"}) {
            SCOPED_TRACE(std::string("threads ") + threads);
            // Each thread count is tried twice with the same arguments, first directly and then
            // behind --logic run. Both must match the one reference, which makes four comparisons
            // for each set of options.
            expect_same_output(run_process(binary, arguments, console(stdin_bytes, threads)), want);
            std::vector<std::string> logic = {"--logic", "run"};
            logic.insert(logic.end(), arguments.begin(), arguments.end());
            expect_same_output(run_process(binary, logic, console(stdin_bytes, threads)), want);
        }
    }
}

// The file is called "alone", without a suffix, and standard input has no name at all, so the
// format can only be told from the bytes themselves.
TEST_F(InputsProcess, ACompressedFileAloneAndOnStandardInputCountsAsItsText) {
    std::string text = seeded_log(6, 8000, false);
    ProcessResult want = counted_whole({}, text);
    const char* commands[] = {"gzip -1", "gzip -9", "zstd -q -19", "xz", "bzip2"};
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        std::string path = pack("alone", command, text);
        for (const char* threads : {"1", "8"}) {
            expect_same_output(run_process(binary, {path}, console("", threads)), want);
            expect_same_output(run_process(binary, {"--logic", "run"}, console(read_file(path), threads)), want);
        }
    }
}

// What of each line counts (fields, a match, a mask) and a line with a NUL that goes on into
// the next file: as cat of the files piped in, on one thread.
TEST_F(InputsProcess, KeysAndNulLinesCountAcrossFilesAsAcrossTheirConcatenation) {
    // The explicit length keeps the NUL after "head", where a plain literal would stop. Eleven
    // counts the ten written characters and the literal's closing NUL, so the first file ends in
    // head, NUL, tail, space, NUL, and "more" from the second file continues that line.
    std::string texts[] = {seeded_log(11, 6000, false) + std::string("head\0tail ", 11), "more\n" + seeded_log(12, 5000),
                           seeded_log(13, 4000, false)};
    std::vector<std::string> files = {pack("k1.gz", "gzip", texts[0]), pack("k2", nullptr, texts[1]),
                                      pack("k3.zst", "zstd -q", texts[2])};
    std::string whole = texts[0] + texts[1] + texts[2];
    const std::vector<std::string> option_sets[] = {{}, {"-f", "1"}, {"--match", "GET", "--mask"}, {"-d", "/", "-f", "2-"}};
    for (const std::vector<std::string>& options : option_sets) {
        ProcessResult want = counted_whole(options, whole);
        ASSERT_EQ(want.status, 0) << want.err;
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), files.begin(), files.end());
        for (const char* threads : {"1", "8"}) {
            // The number of arguments is enough to name the set in a failure, since the four sets
            // hold 0, 2, 3 and 4 of them.
            SCOPED_TRACE(std::string("threads ") + threads + " options " + std::to_string(options.size()));
            expect_same_output(run_process(binary, arguments, console("", threads)), want);
        }
    }
}

TEST_F(InputsProcess, StandardInputTwiceReadsItsRestTheSecondTime) {
    std::string a = pack("a", nullptr, "one\ntwo");
    ProcessResult r = run_process(binary, {"-", a, "-"}, console("zero\n"));
    // as cat - a -: the second "-" finds standard input at its end, so "two" ends the input
    EXPECT_EQ(r.out, "      1  one\n      1  two\n      1  zero\n");
    // The summary goes to standard error in a successful run too, so `err` is compared with it and
    // not with an empty string.
    EXPECT_EQ(r.err, "linetally: 3 distinct line(s) in 3 total line(s)\n");
    EXPECT_EQ(r.status, 0);
}

// ---- What cannot be read -------------------------------------------------------------------

TEST_F(InputsProcess, AFileThatCannotBeReadIsNamedAndNothingIsReported) {
    std::string good = pack("good", nullptr, "a\nb\n");
    std::string missing = directory.file("missing");
    // Each row is the first FILE, the second FILE and the whole error expected. The loop adds a
    // readable file as the third, so the failure is met both at the start of the list and in the
    // middle, with good input still to come.
    std::string cases[][3] = {
        {good, missing, "linetally: " + missing + ": No such file or directory\n"},
        {good, directory.path, "linetally: " + directory.path + ": Is a directory\n"},
        {missing, good, "linetally: " + missing + ": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        ProcessResult r = run_process(binary, {c[0], c[1], good}, console());
        // Even where a good file comes before the bad one, its lines must not appear: a partial
        // count could be taken for a full one.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c[2]);
        EXPECT_EQ(r.status, 1);
    }
    // one FILE keeps the system's text alone
    ProcessResult alone = run_process(binary, {missing}, console());
    EXPECT_EQ(alone.err, "linetally: No such file or directory\n");
    EXPECT_EQ(alone.status, 1);
}

// Mode 0 doesn't stop root from reading a file, so under root the program is started through
// setpriv as user 65534. Any other user runs it directly.
TEST_F(InputsProcess, AnUnreadableFileIsNamed) {
    std::string good = pack("good", nullptr, "a\n");
    std::string locked = pack("locked", nullptr, "secret\n");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    // The other user must be able to pass through the directory. Otherwise opening `good` would
    // fail first and the message would name the wrong file.
    ASSERT_EQ(chmod(directory.path.c_str(), 0755), 0);
    ProcessResult r;
    if (geteuid() != 0) {
        r = run_process(binary, {good, locked}, console());
    } else if (access("/usr/bin/setpriv", X_OK) == 0) {
        // The program and its FILEs are arguments of setpriv here. It replaces itself with the
        // program, so the output and status checked below are the program's own.
        r = run_process("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", binary, good, locked},
                        console());
    } else {
        GTEST_SKIP() << "root, and no setpriv to drop it";
    }
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "linetally: " + locked + ": Permission denied\n");
    EXPECT_EQ(r.status, 1);
}

// ---- Damaged compressed data ---------------------------------------------------------------

struct Damaged {
    const char* name;
    const char* command;
    // Takes the packed bytes and returns a damaged copy, so one loop can apply any kind of damage
    // to any tool's output.
    std::string (*damage)(const std::string&);
    // Only the beginning of the message after the input's name is matched. An entry ending in a
    // colon and a space, such as "corrupt gzip data: ", leaves the detail that follows open.
    const char* message;
};

std::string truncate_half(const std::string& packed) { return packed.substr(0, packed.size() / 2); }
// For gzip this cuts into the eight-byte trailer and leaves the deflate data whole, so the end
// must be noticed even when all the text could already be decoded.
std::string truncate_end(const std::string& packed) { return packed.substr(0, packed.size() - 2); }
// Ten bytes are the fixed part of a gzip header, so the format is recognised but no deflate data
// follows.
std::string header_only(const std::string& packed) { return packed.substr(0, 10); }
std::string with_garbage(const std::string& packed) { return packed + "trailing words\n"; }
// Inverts eight bytes from the middle on: in a stream of 1000 bytes, those at 500 to 507. The
// length stays the same, so this is damage and not a cut. The input must be long enough to have
// eight bytes after its middle.
std::string flipped(const std::string& packed) {
    std::string damaged = packed;
    for (std::size_t i = packed.size() / 2; i < packed.size() / 2 + 8; ++i) damaged[i] = static_cast<char>(~damaged[i]);
    return damaged;
}
// A gzip member ends with four bytes of CRC and four of length, so the eighth byte from the end is
// the first of the CRC. Changing one bit there leaves data and length intact, and only the
// checksum comparison can find it.
std::string bad_crc(const std::string& packed) {
    std::string damaged = packed;
    damaged[packed.size() - 8] = static_cast<char>(damaged[packed.size() - 8] ^ 1);
    return damaged;
}

const Damaged damaged_streams[] = {
    {"gzip cut in half", "gzip", truncate_half, "unexpected end of compressed data"},
    {"gzip without its last bytes", "gzip", truncate_end, "unexpected end of compressed data"},
    {"gzip header only", "gzip", header_only, "unexpected end of compressed data"},
    {"gzip with trailing garbage", "gzip", with_garbage, "trailing garbage after gzip data"},
    {"gzip with a bad checksum", "gzip", bad_crc, "corrupt gzip data: checksum mismatch"},
    {"gzip flipped", "gzip", flipped, "corrupt gzip data: "},
    {"zstd cut in half", "zstd -q", truncate_half, "unexpected end of compressed data"},
    {"zstd with trailing garbage", "zstd -q", with_garbage, "trailing garbage after zstd data"},
    {"zstd flipped", "zstd -q", flipped, "corrupt zstd data: "},
    {"xz cut", "xz", truncate_end, "unexpected end of compressed data"},
    {"xz flipped", "xz", flipped, "corrupt xz data: compressed data is corrupt"},
    {"xz with trailing garbage", "xz", with_garbage, "trailing garbage after xz data"},
    {"bzip2 cut", "bzip2", truncate_half, "unexpected end of compressed data"},
    {"bzip2 flipped", "bzip2", flipped, "corrupt bzip2 data: "},
    {"bzip2 with trailing garbage", "bzip2", with_garbage, "trailing garbage after bzip2 data"},
};

// Every kind of damage is met in three ways: as the only FILE, between two good ones, and on
// standard input, each at one thread and at eight.
TEST_F(InputsProcess, DamagedStreamsAreNamedWithWhatIsWrongAndReportNothing) {
    std::string text = seeded_log(7, 4000);
    std::string good = pack("good", nullptr, "a\n");
    for (const Damaged& d : damaged_streams) {
        SCOPED_TRACE(d.name);
        std::string path = directory.file("damaged");
        write_file(path, d.damage(compress_with(directory, d.command, text)));
        for (const char* threads : {"1", "8"}) {
            ProcessResult alone = run_process(binary, {path}, console("", threads));
            EXPECT_EQ(alone.out, "");
            // rfind from position 0 returning 0 means that `err` starts with this text. Damage
            // names the file even when it is the only FILE, unlike a file that cannot be opened.
            EXPECT_EQ(alone.err.rfind("linetally: " + path + ": " + d.message, 0), 0u) << alone.err;
            EXPECT_EQ(alone.status, 1);
            ProcessResult among = run_process(binary, {good, path, good}, console("", threads));
            EXPECT_EQ(among.out, "");
            // The good files around it must not change the message, so the whole text is compared
            // with that of the run on its own.
            EXPECT_EQ(among.err, alone.err);
            EXPECT_EQ(among.status, 1);
            ProcessResult piped = run_process(binary, {"--logic", "run"}, console(read_file(path), threads));
            EXPECT_EQ(piped.out, "");
            EXPECT_EQ(piped.err.rfind(std::string("linetally: standard input: ") + d.message, 0), 0u) << piped.err;
            EXPECT_EQ(piped.status, 1);
        }
    }
}

// An empty file is an empty input, whatever it is called; a lone magic is no format.
TEST_F(InputsProcess, AnEmptyFileIsAnEmptyInput) {
    std::string empty = pack("empty.gz", nullptr, "");
    ProcessResult r = run_process(binary, {empty}, console());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "linetally: 0 distinct line(s) in 0 total line(s)\n");
    EXPECT_EQ(r.status, 0);
    // This file is not empty, as it holds a gzip header and trailer, but it decodes to no bytes.
    // Its summary must equal that of the file without any bytes.
    std::string nothing_packed = pack("nothing.gz", "gzip", "");
    EXPECT_EQ(run_process(binary, {nothing_packed}, console()).err, r.err);
}

TEST_F(InputsProcess, RecognitionOffCountsTheCompressedBytesAsLines) {
    std::string text = seeded_log(8, 2000);
    std::string path = pack("raw.gz", "gzip", text);
    std::string packed = read_file(path);
    ProcessOptions raw = console();
    // Replaces the nullopt that `console` put there, so recognition is off for this run alone.
    raw.env["LINETALLY_DECOMPRESS"] = "0";
    ProcessResult r = run_process(binary, {"-n", "0", path}, raw);
    // The expected total is the number of LFs in the packed bytes, plus one if the last byte is
    // not an LF: three LFs and some bytes after them make four lines.
    std::size_t lines = static_cast<std::size_t>(std::count(packed.begin(), packed.end(), '\n'));
    if (!packed.empty() && packed.back() != '\n') ++lines;
    // Only the total is looked for. The leading " in " keeps 14 from matching inside 114.
    EXPECT_NE(r.err.find(" in " + std::to_string(lines) + " total line(s)"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 0);
}

}  // namespace
