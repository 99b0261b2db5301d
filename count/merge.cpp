#include "count/merge.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/console_options.h"
#include "count/console.h"
#include "count/count_table.h"
#include "count/parallel_reader.h"
#include "count/table_internals.h"
#include "count/threads.h"

// ---- Rows --------------------------------------------------------------------------------

namespace {

constexpr std::size_t count_column = 7;  // the count is right-aligned in at least this many

// Reads the decimal digits at `digits` into `value`; false past 64 bits.
bool read_count(const char* digits, std::size_t length, std::uint64_t& value) {
    value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        auto digit = static_cast<std::uint64_t>(digits[i] - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// Only what the report itself prints is a row, so a merge of reports reads back exactly the
// counts and texts they were made of: the padding must be the report's, a count has no
// leading zero, and a text can hold no NUL and cannot end in CR, as no counted line can.
bool parse_row(const char* line, std::size_t length, ParsedRow& row) {
    std::size_t pad = 0;
    while (pad < length && line[pad] == ' ') ++pad;
    std::size_t digits_end = pad;
    while (digits_end < length && is_digit(line[digits_end])) ++digits_end;
    std::size_t digits = digits_end - pad;
    if (digits == 0 || line[pad] == '0') return false;
    if (pad != (digits < count_column ? count_column - digits : 0)) return false;
    if (length - digits_end < 2 || line[digits_end] != ' ' || line[digits_end + 1] != ' ') return false;
    if (!read_count(line + pad, digits, row.count)) return false;
    row.text = line + digits_end + 2;
    row.length = length - digits_end - 2;
    if (row.length > 0 && row.text[row.length - 1] == '\r') return false;
    return std::memchr(row.text, '\0', row.length) == nullptr;
}

// ---- Options -----------------------------------------------------------------------------

namespace {

struct MergeSettings {
    bool fold = false;
    ReportSettings report;
    std::vector<std::string> paths;  // none: standard input
};

bool fail(RunResult& result, int status, std::string message) {
    result.err.push_back(std::move(message));
    result.status = status;
    return false;
}

// The options read as a count reads them; every other argument is a FILE.
bool parse_merge_arguments(const std::vector<std::string>& arguments, MergeSettings& settings, RunResult& result) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        bool has_value = i + 1 < arguments.size();
        if (argument == "--ignore-case") settings.fold = true;
        else if (argument == "-n" && has_value) settings.report.limit = read_number(arguments[++i]);
        else if (argument.rfind("--min-count=", 0) == 0) settings.report.min_count = read_number(argument.substr(12));
        else if (argument == "--min-count" && has_value) settings.report.min_count = read_number(arguments[++i]);
        else if (argument == "--sort" && has_value)
            settings.report.order = arguments[++i] == "alpha" ? SortOrder::alpha : SortOrder::count;
        else if (argument.rfind("-", 0) == 0)
            return fail(result, 2, format_string("linetally: unknown option %s", argument.c_str()));
        else settings.paths.push_back(argument);
    }
    return true;
}

// ---- Reading -----------------------------------------------------------------------------

// Rows are read in large blocks and merged straight from the block: no stdio call and no
// copy per row. The buffer grows only to hold a row longer than itself.
constexpr std::size_t merge_block_size = std::size_t{1} << 20;


// Rows go to the table in batches, as counted lines do, so the lookups of a large table
// overlap their cache misses. The batch points into the buffer: it is counted before the
// buffer moves.
struct MergeState {
    ReadBuffer buffer;
    LineBatch batch;
    std::uint64_t total = 0;  // the table's total once the batch is counted
    std::size_t threads = 1;  // the engine's; with one, every row is merged on this thread
};

// One input being merged, as the messages name it.
struct RowSource {
    const char* name;         // the FILE, or "-" for standard input
    std::uint64_t line = 0;   // rows read from it so far
};

constexpr const char* not_a_row = "not a count row";
constexpr const char* past_64_bits = "counts add up to more than 64 bits";

bool fail_at_line(RunResult& result, const RowSource& source, const char* what) {
    return fail(result, 1, format_string("linetally: %s:%llu: %s", source.name,
                                         static_cast<unsigned long long>(source.line), what));
}


// The table's hash of a row's text, which is its whole key: a text holds no NUL.
std::uint32_t hash_text(const char* text, std::size_t length, bool fold) {
    std::uint32_t h = hash_seed;
    for (std::size_t i = 0; i < length; ++i)
        h = (h ^ key_byte(static_cast<unsigned char>(text[i]), fold)) * hash_multiplier;
    return h;
}

bool queue_row(MergeState& state, const ParsedRow& row) {
    if (row.count > UINT64_MAX - state.total) return false;
    state.total += row.count;
    queue_line(state.batch, row.text, row.length, hash_text(row.text, row.length, state.batch.fold), row.count);
    return true;
}

// Merges every complete row in the buffer, and at the end of the input the last one, which
// may lack its LF.
bool merge_buffered_rows(MergeState& state, bool at_end, RowSource& source, RunResult& result) {
    ReadBuffer& buffer = state.buffer;
    bool merged = true;
    while (merged && buffer.start < buffer.end) {
        const char* begin = buffer.bytes + buffer.start;
        std::size_t available = buffer.end - buffer.start;
        const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', available));
        if (!lf && !at_end) break;
        std::size_t length = lf ? static_cast<std::size_t>(lf - begin) : available;
        ++source.line;
        ParsedRow row;
        if (!parse_row(begin, length, row)) merged = fail_at_line(result, source, not_a_row);
        else if (!queue_row(state, row)) merged = fail_at_line(result, source, past_64_bits);
        buffer.start += length + (lf ? 1 : 0);
    }
    count_batch(state.batch);
    return merged;
}

bool fail_with_errno(RunResult& result, int error) {
    return fail(result, 1, format_string("linetally: %s", std::strerror(error)));
}

// ---- Helper threads ----------------------------------------------------------------------

// Takes over what the helpers merged: the rows they read and their total, or their fault.
bool take_tally(const RowTally& tally, MergeState& state, RowSource& source, RunResult& result) {
    source.line = tally.rows;
    state.total = tally.total;
    if (tally.fault == RowFault::not_a_row) return fail_at_line(result, source, not_a_row);
    if (tally.fault == RowFault::past_64_bits) return fail_at_line(result, source, past_64_bits);
    return true;
}

// The rest of a pipe, from the unfinished row in the buffer on, merged by the helpers.
bool merge_rest_on_helpers(std::FILE* stream, MergeState& state, RowSource& source, RunResult& result) {
    const ReadBuffer& buffer = state.buffer;
    std::vector<char> unfinished(buffer.bytes + buffer.start, buffer.bytes + buffer.end);
    RowTally tally{source.line, state.total};
    int error = merge_pipe_in_parallel(stream, state.batch.fold, state.threads, unfinished, tally);
    if (!take_tally(tally, state, source, result)) return false;
    return error ? fail_with_errno(result, error) : true;
}

// Reads the stream in blocks and merges their rows; a stream that is no regular file goes on
// to the helpers once it has brought `hand_over_after` bytes.
bool merge_sequentially(std::FILE* stream, MergeState& state, RowSource& source, RunResult& result,
                        std::uint64_t hand_over_after) {
    ReadBuffer& buffer = state.buffer;
    buffer.start = buffer.end = 0;
    std::uint64_t bytes_read = 0;
    for (bool at_end = false; !at_end;) {
        make_room(buffer);
        std::size_t wanted = buffer.capacity - buffer.end;
        errno = 0;
        std::size_t got = std::fread(buffer.bytes + buffer.end, 1, wanted, stream);
        at_end = got < wanted;
        if (at_end && std::ferror(stream)) return fail_with_errno(result, errno ? errno : EIO);
        buffer.end += got;
        bytes_read += got;
        if (!merge_buffered_rows(state, at_end, source, result)) return false;
        if (!at_end && bytes_read >= hand_over_after) return merge_rest_on_helpers(stream, state, source, result);
    }
    return true;
}

// A large regular file is merged by the helpers (and what it gained meanwhile on this thread);
// a small one on this thread, as is the start of a pipe.
bool merge_stream(std::FILE* stream, MergeState& state, RowSource& source, RunResult& result) {
    std::uint64_t hand_over_after = UINT64_MAX;
    if (state.threads > 1 && fileno(stream) >= 0) {
        RowTally tally{source.line, state.total};
        int error = 0;
        ParallelOutcome outcome = merge_file_in_parallel(stream, state.batch.fold, state.threads, tally, error);
        if (outcome == ParallelOutcome::declined) {
            if (!is_regular_file(fileno(stream))) hand_over_after = parallel_tuning.least_parallel_bytes;
        } else {
            if (!take_tally(tally, state, source, result)) return false;
            if (error) return fail_with_errno(result, error);
            if (outcome == ParallelOutcome::finished) return true;
        }
    }
    return merge_sequentially(stream, state, source, result, hand_over_after);
}

bool merge_file(const std::string& path, MergeState& state, RunResult& result) {
    std::FILE* input = std::fopen(path.c_str(), "r");
    if (!input) return fail_with_errno(result, errno);
    RowSource source{path.c_str()};
    bool merged = merge_stream(input, state, source, result);
    std::fclose(input);
    return merged;
}

// Adds every input's rows to the table, in the order given.
bool merge_inputs(const MergeSettings& settings, RunResult& result) {
    MergeState state;
    state.batch.fold = settings.fold;
    state.total = table_total();
    state.threads = engine_thread_count();
    state.buffer.capacity = merge_block_size;
    state.buffer.bytes = static_cast<char*>(std::malloc(state.buffer.capacity + 1));
    if (!state.buffer.bytes) exit_out_of_memory();
    bool merged = true;
    if (settings.paths.empty()) {
        RowSource source{"-"};
        merged = merge_stream(stdin, state, source, result);
    }
    for (std::size_t i = 0; merged && i < settings.paths.size(); ++i)
        merged = merge_file(settings.paths[i], state, result);
    std::free(state.buffer.bytes);
    return merged;
}

}  // namespace

void run_merge(RunResult& result, const std::vector<std::string>& arguments) {
    result = RunResult{};
    std::vector<std::string> own_arguments = arguments;
    if (handle_console_options(own_arguments, result)) return;
    reset_table();
    MergeSettings settings;
    if (!parse_merge_arguments(own_arguments, settings, result)) return;
    if (!merge_inputs(settings, result)) return;
    report_table(settings.report, result);
}
