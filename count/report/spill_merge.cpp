/*
 * Merges sorted runs into one sequence of rows with a tree of losers. Each reader holds its next
 * row as a head; losers[0] names the reader whose head comes first, and every inner node keeps the
 * reader that lost there. start_row_merge fills the heads and plays the whole tree once, then each
 * next_row replays a single path. The output is in order only if each run already follows the same
 * order.
 */
#include "count/report/spill_merge.h"

#include <algorithm>
#include <cstring>
#include <utility>


// Packs the first byte highest, so comparing integers agrees with comparing bytes: "ab" gives
// 0x6162000000000000, below "b" at 0x6200000000000000. Short texts are padded with zeros, so equal
// prefixes don't prove equal texts.
std::uint64_t text_prefix(std::string_view text) {
    unsigned char bytes[8] = {};
    if (!text.empty()) std::memcpy(bytes, text.data(), std::min<std::size_t>(text.size(), 8));
    std::uint64_t prefix = 0;
    for (unsigned char b : bytes) prefix = prefix << 8 | b;
    return prefix;
}

bool row_before(const SpillRecord& a, const SpillRecord& b, SortOrder order) {
    if (order == SortOrder::count && a.count != b.count) return a.count > b.count;
    return a.text < b.text;  // char_traits<char> compares bytes as unsigned char
}

namespace {

// Whether reader a's row comes first; a reader that has ended never does.
bool first(const RowMerge& merge, std::size_t a, std::size_t b) {
    if (merge.ended[a]) return false;
    if (merge.ended[b]) return true;
    const SpillRecord& x = merge.heads[a];
    const SpillRecord& y = merge.heads[b];
    if (merge.order == SortOrder::count && x.count != y.count) return x.count > y.count;
    // Unequal prefixes settle the order without touching the texts; only a tie needs the full
    // comparison.
    if (merge.prefix[a] != merge.prefix[b]) return merge.prefix[a] < merge.prefix[b];
    return x.text < y.text;
}

// Reads the reader's next row into its head; false on a fault.
bool advance(RowMerge& merge, std::size_t reader) {
    switch (read_record(merge.readers[reader], merge.heads[reader])) {
        case RunStep::record:
            merge.prefix[reader] = text_prefix(merge.heads[reader].text);
            return true;
        case RunStep::end:
            merge.ended[reader] = true;
            return true;
        case RunStep::fault: break;
    }
    merge.error = merge.readers[reader].in.error;
    return false;
}

// Plays the reader's way up from its leaf: at each match the loser stays, the winner goes on.
void replay(RowMerge& merge, std::size_t reader) {
    // Only the last winner's path can change, since its head alone was replaced. With 5 runs,
    // reader 3 plays at nodes 4, 2 and 1; with one run there is no match to play.
    const std::size_t runs = merge.readers.size();
    for (std::size_t node = (reader + runs) / 2; node > 0; node /= 2) {
        if (first(merge, merge.losers[node], reader)) std::swap(merge.losers[node], reader);
    }
    merge.losers[0] = reader;
}

// The winner of the subtree at `node` (leaves are runs + reader), leaving its losers behind.
std::size_t play(RowMerge& merge, std::size_t node) {
    // With 3 runs, node 1 has children 2 and 3: node 3 is reader 0's leaf, and node 2 plays
    // readers 1 and 2.
    const std::size_t runs = merge.readers.size();
    if (node >= runs) return node - runs;
    std::size_t left = play(merge, 2 * node);
    std::size_t right = play(merge, 2 * node + 1);
    bool left_first = first(merge, left, right);
    merge.losers[node] = left_first ? right : left;
    return left_first ? left : right;
}

}  // namespace

void start_row_merge(RowMerge& merge, const std::vector<PlacedRun>& runs, SortOrder order, std::size_t buffer_bytes) {
    const std::size_t n = runs.size();
    merge.order = order;
    merge.readers.assign(n, RunReader{});
    merge.heads.assign(n, SpillRecord{});
    merge.prefix.assign(n, 0);
    merge.ended.assign(n, false);
    merge.losers.assign(std::max<std::size_t>(n, 1), 0);
    merge.taken = false;
    merge.error = 0;
    for (std::size_t i = 0; i < n; ++i) start_run(merge.readers[i], *runs[i].file, runs[i].run, buffer_bytes);
    // Every head must be read before the tree is played. A fault here stops the reading and is
    // reported by the first next_row.
    for (std::size_t i = 0; i < n && !merge.error; ++i) advance(merge, i);
    if (n > 1) merge.losers[0] = play(merge, 1);
}

RunStep next_row(RowMerge& merge, SpillRecord& row) {
    if (merge.error) return RunStep::fault;
    if (merge.readers.empty()) return RunStep::end;
    std::size_t winner = merge.losers[0];
    // The winner's reader moves on only at the call after its row was handed out, not before the
    // caller is done with that row.
    if (merge.taken) {
        if (!advance(merge, winner)) return RunStep::fault;
        replay(merge, winner);
        winner = merge.losers[0];
        merge.taken = false;
    }
    // An ended reader never beats a live one, so an ended winner means that all runs are used up.
    if (merge.ended[winner]) return RunStep::end;
    row = merge.heads[winner];
    merge.taken = true;
    return RunStep::record;
}
