// The example run: the sample written to a fresh temporary directory and counted there.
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

}  // namespace

void run_example(RunResult& result) {
    char directory[] = "/tmp/linetally-mock-XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        result = RunResult{};
        result.out.push_back("example: could not create temp dir");
        result.status = 1;
        return;
    }
    // Counted by its full path: the working directory is the whole process's, and another
    // thread (the screenshot worker) may be using it meanwhile. No message names the file.
    const std::string sample_path = std::string(directory) + "/example.txt";
    write_sample(sample_path);
    run_app(result, {sample_path});
    result.out.push_back(example_caption);
    std::remove(sample_path.c_str());
    rmdir(directory);
}
