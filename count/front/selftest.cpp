// The engine's self-test: the built-in sample counted through a temporary file.
#include "count/front/selftest.h"

#include <cstdio>

#include "count/engine/engine.h"
#include "count/front/counting.h"

// Counts a fixed sample through a real stream and compares the table with known answers. The table
// is shared state that outlives the call, so run_selftest resets it before the sample goes in. The
// first check that does not hold adds its one line, sets status 1 and ends the run.
const char sample_text[] = "apple\nbanana\napple\nApple\nbanana\napple\n";
// Four lines of 6 bytes and two of 7 make 38; the extra byte is the terminating NUL, which is not
// written to the file.
static_assert(sizeof sample_text == sample_length + 1);

namespace {

// Writes the sample to an anonymous temporary file and counts it back; false if no file.
bool count_sample_through_file() {
    std::FILE* file = std::tmpfile();
    if (!file) return false;
    bool written = std::fwrite(sample_text, 1, sample_length, file) == sample_length;
    // Writing left the position at the end, where read_lines would find nothing.
    std::rewind(file);
    if (written) read_lines(file, false);
    std::fclose(file);
    return written;
}

}  // namespace

void run_selftest(RunResult& result) {
    result = RunResult{};
    reset_table();
    if (!count_sample_through_file()) {
        result.out.push_back("linetally selftest: FAIL (tmpfile)");
        result.status = 1;
        return;
    }
    if (table_total() != 6 || table_distinct() != 3) {
        result.out.push_back(format_string("linetally selftest: FAIL lines=%lu entries=%lu",
                                           static_cast<unsigned long>(table_total()),
                                           static_cast<unsigned long>(table_distinct())));
        result.status = 1;
        return;
    }
    if (count_of("apple") != 3 || count_of("banana") != 2 || count_of("Apple") != 1) {
        result.out.push_back("linetally selftest: FAIL counts");
        result.status = 1;
        return;
    }
    result.out.push_back("linetally selftest: PASS");
}
