// The example run: the sample written to a fresh temporary directory and counted there.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "count/front/counting.h"
#include "count/front/selftest.h"

namespace {

constexpr const char* example_caption = "example counts for example.txt";

// Writes the sample; a file that could not be written completely is removed again, so the
// count reports the failure instead of counting a truncated sample.
void write_sample(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return;
    bool ok = std::fwrite(sample_text, 1, sample_length, file) == sample_length;
    if (std::fclose(file) != 0) ok = false;
    if (!ok) std::remove(path.c_str());
}

// Counts "example.txt" with `directory` as the working directory, then goes back. The old
// directory is held open rather than remembered by name, so any path length is restorable.
// When the directory cannot be entered (or left again safely), the sample is counted by its
// full path instead: a relative name would count whatever "example.txt" the caller has.
void count_in_directory(const std::string& directory, RunResult& result) {
    int previous = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (previous < 0 || chdir(directory.c_str()) != 0) {
        if (previous >= 0) close(previous);
        run_app(result, {directory + "/example.txt"});
        return;
    }
    run_app(result, {"example.txt"});
    if (fchdir(previous) != 0) {
        // The count is complete; staying in the sample directory is all that can happen.
    }
    close(previous);
}

}  // namespace

void run_example(RunResult& result) {
    char directory[] = "/tmp/linetally-mock-XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        result = RunResult{};
        result.out.push_back("example: could not create temp dir");
        result.status = 1;
        return;
    }
    const std::string sample_path = std::string(directory) + "/example.txt";
    write_sample(sample_path);
    count_in_directory(directory, result);
    result.out.push_back(example_caption);
    std::remove(sample_path.c_str());
    rmdir(directory);
}
