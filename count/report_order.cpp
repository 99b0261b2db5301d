// Report order: the sort of the entries and the selection of the rows.
#include <algorithm>
#include <cstring>
#include <new>

#include "count/count_table.h"
#include "count/table_internals.h"

namespace {

// A sort record: the count and the text's first sixteen bytes (big-endian, zero-padded) settle
// most comparisons without touching the entry, which is a cache miss in a large table. Texts
// contain no NUL, so equal prefixes mean both texts are longer than the prefix.
struct SortKey {
    std::uint64_t count;
    std::uint64_t prefix[2];
    const CountEntry* entry;
};

constexpr std::size_t prefix_bytes = sizeof(SortKey::prefix);

void set_text_prefix(SortKey& key) {
    const auto* text = reinterpret_cast<const unsigned char*>(entry_text(*key.entry));
    std::size_t length = std::min(entry_length(*key.entry), prefix_bytes);
    for (std::size_t i = 0; i < prefix_bytes; ++i)
        key.prefix[i / 8] = (key.prefix[i / 8] << 8) | (i < length ? text[i] : 0u);
}

// Texts ascending by unsigned byte order, as strcmp orders them.
bool text_before(const SortKey& a, const SortKey& b) {
    if (a.prefix[0] != b.prefix[0]) return a.prefix[0] < b.prefix[0];
    if (a.prefix[1] != b.prefix[1]) return a.prefix[1] < b.prefix[1];
    return std::strcmp(entry_text(*a.entry) + prefix_bytes, entry_text(*b.entry) + prefix_bytes) < 0;
}

bool count_before(const SortKey& a, const SortKey& b) {
    if (a.count != b.count) return a.count > b.count;
    return text_before(a, b);
}

void collect_sort_keys(std::vector<SortKey>& keys) {
    keys.reserve(std::max<std::uint64_t>(count_table.distinct, 1));
    for_each_entry(count_table.arena, [&](const CountEntry& entry) {
        keys.push_back(SortKey{entry.count, {0, 0}, &entry});
        set_text_prefix(keys.back());
    });
}

}  // namespace

bool sorted_entries(SortOrder order, std::vector<const CountEntry*>& entries) {
    entries.clear();
    try {
        std::vector<SortKey> keys;
        collect_sort_keys(keys);
        if (order == SortOrder::alpha)
            std::sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) { return text_before(a, b); });
        else
            std::sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) { return count_before(a, b); });
        entries.reserve(keys.size());
        for (const SortKey& key : keys) entries.push_back(key.entry);
    } catch (const std::bad_alloc&) {
        entries = {};
        return false;
    }
    return true;
}

std::vector<const CountEntry*> select_rows(std::vector<const CountEntry*> sorted, std::int32_t min_count,
                                           std::int32_t limit) {
    auto least = static_cast<std::uint32_t>(min_count);
    std::size_t taken = 0;
    for (const CountEntry* entry : sorted) {
        if (entry->count < least) continue;
        if (limit >= 0 && taken >= static_cast<std::size_t>(limit)) break;
        sorted[taken++] = entry;
    }
    sorted.resize(taken);
    return sorted;
}
