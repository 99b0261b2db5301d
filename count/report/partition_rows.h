#pragma once
// The rows of one partition that was written out during a count: its runs read back in the
// order they were written (which is input order, so the first spelling of a folded key comes
// first), added up in a table of its own, sorted in report order, cut by the min count and the
// limit, and written as a sorted run for the final merge. A partition whose table passes its
// memory is split on further bits of its keys' hash into smaller ones, each done the same way.
// Several partitions can be done at once on different threads: they share nothing.
#include <cstdint>
#include <atomic>
#include <string>
#include <vector>

#include "count/report/spill_merge.h"

struct PartitionWork {
    SortOrder order = SortOrder::count;
    bool fold = false;
    std::uint32_t least = 1;              // the min count, as unsigned 32-bit
    std::uint64_t wanted = UINT64_MAX;    // the limit: no partition needs more rows than that
    std::uint64_t memory = 0;             // bytes its table may take before it splits
    std::string directory;                // for the files of split partitions
};

struct PartitionOutcome {
    std::uint64_t distinct = 0;  // distinct keys
    std::uint64_t passing = 0;   // of them, those whose count passes the min count
    std::uint64_t splits = 0;    // times a table was split
    SpillFault fault;            // a failed read or write
};

// Adds up the records of `runs`, in order, and appends the partition's sorted rows to `out` as
// one or more runs (listed in `sorted`, all in out's file). False on a fault (in `outcome`).
// `read_back` counts the bytes of `runs` read so far, for the caller's progress.
bool report_partition(const std::vector<PlacedRun>& runs, const PartitionWork& work, SpillWriter& out,
                      std::vector<SortedRun>& sorted, PartitionOutcome& outcome, std::atomic<std::uint64_t>& read_back);
