// Several inputs, plain and compressed, counted as the plain count of their concatenation:
// at one thread and eight, with chunk and block seams everywhere and with the default sizes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "count/engine/decoded_input.h"
#include "count/engine/parallel_reader.h"
#include "count/front/console.h"
#include "tests/count/parallel_support.h"
#include "tests/inputs/compressed_files.h"

namespace {

// A log part whose spellings of the same words differ from part to part, so under
// --ignore-case the first spelling of the whole input decides what is shown.
std::string spelled_part(unsigned seed, std::size_t lines, bool final_lf) {
    std::mt19937 random(seed);
    std::string text = seeded_log(seed, lines / 2, true);
    const char* words[] = {"alpha beta", "gamma", "delta\r", "epsilon\r\r"};
    for (std::size_t i = 0; i < lines / 2; ++i) text += random_spelling(words[random() % 4], random) + "\n";
    if (!final_lf) text += random_spelling("unfinished", random);
    return text;
}

struct Part {
    std::string text;
    const char* command;                 // the tool that packs it; null: kept plain
    const std::string* packed = nullptr;  // or its bytes packed already
};

class ReadInputs : public testing::Test {
protected:
    ScratchDirectory directory;
    ParallelTuning saved_parallel = parallel_tuning;
    DecodeTuning saved_decode = decode_tuning;
    void TearDown() override {
        parallel_tuning = saved_parallel;
        decode_tuning = saved_decode;
        unsetenv("LINETALLY_THREADS");
        unsetenv("LINETALLY_DECOMPRESS");
    }

    // Writes every part as a file of its own (packed by its tool) and their concatenation as
    // one plain file; returns the parts' names.
    std::vector<std::string> write_parts(const std::vector<Part>& parts, std::string& whole_path) {
        std::vector<std::string> names;
        std::string whole;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            std::string name = directory.file("part" + std::to_string(i));
            if (parts[i].packed) write_file(name, *parts[i].packed);
            else if (parts[i].command) write_file(name, compress_with(directory, parts[i].command, parts[i].text));
            else write_file(name, parts[i].text);
            names.push_back(name);
            whole += parts[i].text;
        }
        whole_path = directory.file("whole");
        write_file(whole_path, whole);
        return names;
    }

    static RunResult count(std::vector<std::string> arguments) {
        RunResult result;
        run_app(result, arguments);
        return result;
    }

    void expect_as_whole(const std::vector<Part>& parts) {
        std::string whole;
        std::vector<std::string> names = write_parts(parts, whole);
        for (const char* fold : {"--sort", "--ignore-case"}) {
            std::vector<std::string> options = {fold};
            if (options[0] == "--sort") options.push_back("count");
            set_threads(1);
            parallel_tuning = saved_parallel;
            std::vector<std::string> plain = options;
            plain.push_back(whole);
            RunResult want = count(plain);
            ASSERT_EQ(want.status, 0) << want.err[0];
            std::vector<std::string> several = options;
            several.insert(several.end(), names.begin(), names.end());
            for (std::size_t threads : {1u, 8u}) {
                for (bool seams : {true, false}) {
                    SCOPED_TRACE(std::string(fold) + " threads " + std::to_string(threads) + (seams ? " seams" : ""));
                    set_threads(threads);
                    parallel_tuning = saved_parallel;
                    decode_tuning = saved_decode;
                    if (seams) {
                        parallel_tuning.chunk_bytes = 4093;
                        parallel_tuning.least_parallel_bytes = 0;
                        decode_tuning.block_bytes = 5000;
                        decode_tuning.largest_held_frame = 3000;
                    }
                    expect_same(count(several), want);
                }
            }
        }
    }
};

TEST_F(ReadInputs, CompressedAndPlainFilesCountAsTheirConcatenation) {
    expect_as_whole({
        {spelled_part(1, 3000, false), "gzip -1"},
        {spelled_part(2, 2000, true), nullptr},
        {spelled_part(3, 2500, false), "zstd -q -3"},
        {spelled_part(4, 10, false), nullptr},
        {spelled_part(5, 2000, true), "xz -0"},
        {spelled_part(6, 1500, false), "bzip2 -1"},
        {spelled_part(7, 3000, false), "gzip -9"},
    });
}

TEST_F(ReadInputs, MembersAndFramesOfOneFileCountAsTheirConcatenation) {
    std::string gzip_members, zstd_frames, text;
    for (unsigned i = 0; i < 6; ++i) {
        std::string piece = spelled_part(20 + i, 400 + 300 * i, i % 2 == 0);
        gzip_members += compress_with(directory, i % 2 ? "gzip -1" : "gzip -6", piece);
        zstd_frames += compress_with(directory, "zstd -q", piece);
        text += piece;
    }
    expect_as_whole({{text, nullptr, &gzip_members}, {text, nullptr, &zstd_frames}, {"tail", nullptr}});
}

// A line unfinished at a file's end goes on in the next file, even through a file that holds
// no LF at all, or nothing.
TEST_F(ReadInputs, AnUnfinishedLineGoesOnIntoTheNextFile) {
    expect_as_whole({{"one\ntw", nullptr},
                     {"o\nthr", "gzip"},
                     {"", nullptr},
                     {"ee", nullptr},
                     {"", "zstd -q"},
                     {"-and-more", "xz"},
                     {std::string(6 << 20, 'x') + "\nfour", nullptr},
                     {"\n", nullptr}});
}

TEST_F(ReadInputs, TheSameFileTwiceCountsTwice) {
    std::string part = spelled_part(9, 500, false);
    write_file(directory.file("one.gz"), compress_with(directory, "gzip", part));
    RunResult twice = count({directory.file("one.gz"), directory.file("one.gz")});
    write_file(directory.file("two"), part + part);
    expect_same(twice, count({directory.file("two")}));
}

// Progress counts the bytes as they lie on disk: the compressed ones of a compressed input.
TEST_F(ReadInputs, ProgressCountsCompressedBytes) {
    std::string text = spelled_part(11, 20000, true);
    std::string packed = compress_with(directory, "gzip", text);
    write_file(directory.file("log.gz"), packed);
    write_file(directory.file("log"), text);
    for (std::size_t threads : {1u, 8u}) {
        set_threads(threads);
        std::vector<CountProgress> seen;
        ProgressHook hook = [&](const CountProgress& figures) { seen.push_back(figures); };
        InputFailure failure;
        reset_table();
        std::vector<CountInput> inputs = {{directory.file("log.gz"), false}, {directory.file("log"), false}};
        ASSERT_TRUE(read_inputs(inputs, false, true, KeyRecipe{}, hook, failure));
        CountProgress last = seen.empty() ? CountProgress{} : seen.back();
        std::uint64_t on_disk = packed.size() + text.size();
        for (const CountProgress& figures : seen) {
            EXPECT_EQ(figures.bytes_total, on_disk);
            EXPECT_LE(figures.bytes_read, on_disk);
        }
        EXPECT_LE(last.bytes_read, on_disk);
    }
}

// With recognition off, a compressed file counts as the bytes it holds.
TEST_F(ReadInputs, RecognitionOffCountsTheRawBytes) {
    std::string packed = compress_with(directory, "gzip", spelled_part(12, 3000, true));
    write_file(directory.file("raw.gz"), packed);
    write_file(directory.file("raw"), std::string("x") + packed.substr(1));  // no longer gzip's magic
    setenv("LINETALLY_DECOMPRESS", "0", 1);
    RunResult raw = count({directory.file("raw.gz")});
    RunResult renamed = count({directory.file("raw")});
    EXPECT_EQ(raw.err, renamed.err);
    EXPECT_EQ(raw.out.size(), renamed.out.size());
    setenv("LINETALLY_DECOMPRESS", "1", 1);
    EXPECT_NE(count({directory.file("raw.gz")}).err, raw.err);
}

}  // namespace
