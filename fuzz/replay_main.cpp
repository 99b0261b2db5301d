// Feeds every file of the given directories (or the given files) to the fuzz entry point, once
// each, so a seed corpus runs as an ordinary test without the fuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Weak, so a target that does not define it still links; its address is then null, which main
// tests before the call.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

std::vector<std::filesystem::path> inputs_of(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> inputs;
    if (std::filesystem::is_directory(path)) {
        for (const auto& entry : std::filesystem::directory_iterator(path))
            if (entry.is_regular_file()) inputs.push_back(entry.path());
    } else {
        // A path that is not a directory goes through unchecked, so a missing file is reported
        // when replay fails to open it.
        inputs.push_back(path);
    }
    // Directory order is unspecified; sorting makes runs repeatable.
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

bool replay(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A failed check aborts the whole process, so returning from here means the input passed.
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto& input : inputs_of(argv[i])) {
            if (!replay(input)) {
                std::fprintf(stderr, "replay: cannot read %s\n", input.c_str());
                return 1;
            }
            ++replayed;
        }
    }
    std::fprintf(stderr, "replay: %zu input(s) ran clean\n", replayed);
    // Replaying nothing counts as failure, so an empty directory cannot pass as a successful test.
    return replayed > 0 ? 0 : 1;
}
