#pragma once
// Runs of partition records in a spill file: what a partition holds when it is written out, and
// what is read back to aggregate it. A record is a key's text as first seen, how many lines it
// stands for and, when the run keeps positions (under --ignore-case, where the first spelling in
// the input wins), the input position of that first spelling. Records are packed as
//   text length (LEB128), count (LEB128), [first position (LEB128)], text bytes
// so the short lines and counts of 1 that fill spilled partitions take few bytes beside their text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "count/engine/spill_file.h"

struct SpillRecord {
    std::string_view text;
    std::uint64_t count = 0;
    std::uint64_t first = 0;  // position of the first spelling; kept only in runs with positions
};

// Where a run lies in its file, as the partition that wrote it keeps it.
struct SpillRun {
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
    std::uint64_t records = 0;
    bool positions = false;
};

// A run and the file it lies in.
struct PlacedRun {
    const SpillFile* file = nullptr;
    SpillRun run;
};

// ---- Writing -----------------------------------------------------------------------------

struct RunWriter {
    SpillWriter* out = nullptr;
    SpillRun run;
};

void begin_run(RunWriter& writer, SpillWriter& out, bool positions);

// False once a write has failed (the fault is in the SpillWriter).
bool write_record(RunWriter& writer, const SpillRecord& record);

// The run as written; its bytes are in the file once the SpillWriter is flushed.
SpillRun end_run(RunWriter& writer);

// ---- Reading -----------------------------------------------------------------------------

struct RunReader {
    SpillReader in;
    SpillRun run;
    std::uint64_t records_left = 0;
};

void start_run(RunReader& reader, const SpillFile& file, const SpillRun& run,
               std::size_t buffer_bytes = spill_buffer_bytes);

enum class RunStep { record, end, fault };

// The next record; its text stays valid until the next call. A fault (a failed read, or a run
// that does not hold what its record says: EIO) is in reader.in.error.
RunStep read_record(RunReader& reader, SpillRecord& record);
