#include "count/report/spill_merge.h"

#include <algorithm>
#include <utility>


bool row_before(const SpillRecord& a, const SpillRecord& b, SortOrder order) {
    if (order == SortOrder::count && a.count != b.count) return a.count > b.count;
    return a.text < b.text;  // char_traits<char> compares bytes as unsigned char
}

namespace {

// For the standard heap functions, which keep the greatest on top: "greater" is "earlier".
struct LaterRow {
    const RowMerge* merge;
    bool operator()(std::size_t a, std::size_t b) const {
        return row_before(merge->heads[b], merge->heads[a], merge->order);
    }
};

// Reads the reader's next row into its head and onto the heap; false on a fault.
bool advance(RowMerge& merge, std::size_t reader) {
    switch (read_record(merge.readers[reader], merge.heads[reader])) {
        case RunStep::record:
            merge.heap.push_back(reader);
            std::push_heap(merge.heap.begin(), merge.heap.end(), LaterRow{&merge});
            return true;
        case RunStep::end: return true;
        case RunStep::fault: break;
    }
    merge.error = merge.readers[reader].in.error;
    return false;
}

}  // namespace

void start_row_merge(RowMerge& merge, const std::vector<PlacedRun>& runs, SortOrder order, std::size_t buffer_bytes) {
    merge.order = order;
    merge.readers.assign(runs.size(), RunReader{});
    merge.heads.assign(runs.size(), SpillRecord{});
    merge.heap.clear();
    merge.heap.reserve(runs.size());
    merge.taken = SIZE_MAX;
    merge.error = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) start_run(merge.readers[i], *runs[i].file, runs[i].run, buffer_bytes);
    for (std::size_t i = 0; i < runs.size() && !merge.error; ++i) advance(merge, i);
}

RunStep next_row(RowMerge& merge, SpillRecord& row) {
    if (merge.error) return RunStep::fault;
    if (merge.taken != SIZE_MAX && !advance(merge, std::exchange(merge.taken, SIZE_MAX))) return RunStep::fault;
    if (merge.heap.empty()) return RunStep::end;
    std::pop_heap(merge.heap.begin(), merge.heap.end(), LaterRow{&merge});
    merge.taken = merge.heap.back();
    merge.heap.pop_back();
    row = merge.heads[merge.taken];
    return RunStep::record;
}
