/*
 * Works out a byte budget from an environment setting or, failing that, from system limits. Small
 * parsers turn the texts of cgroup files into numbers, and the walk along a cgroup path applies
 * them directory by directory. Zero stands for "no limit" throughout, so results are merged with
 * lesser_limit rather than a plain minimum, which would let an absent limit win. Unreadable files
 * and malformed texts also come out as zero and leave the other sources to decide. Arithmetic on
 * sizes saturates instead of wrapping, so a huge value can't turn into a small one.
 */
#include "count/engine/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

namespace {

constexpr std::uint64_t no_limit_from = std::uint64_t{1} << 62;

// Dividing first detects the overflow before it happens; the factor must not be zero.
std::uint64_t saturating_multiply(std::uint64_t value, std::uint64_t factor) {
    return value > UINT64_MAX / factor ? UINT64_MAX : value * factor;
}

// Decimal digits and nothing else, saturating; nullopt for anything else.
std::optional<std::uint64_t> digits_value(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // The bound is tested before multiplying. Once saturated, the value exceeds the bound for
        // any further digit and so stays at the maximum, while a later non-digit still rejects the
        // text.
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return value;
}

// Zero can mean "not a suffix" because no real factor is zero.
std::uint64_t suffix_factor(char suffix) {
    switch (suffix) {
        case 'K': return std::uint64_t{1} << 10;
        case 'M': return std::uint64_t{1} << 20;
        case 'G': return std::uint64_t{1} << 30;
        case 'T': return std::uint64_t{1} << 40;
        default: return 0;
    }
}

// A cgroup file's one line: its text without the line feed at its end.
std::string_view first_line(std::string_view contents) {
    return contents.substr(0, contents.find('\n'));
}

std::optional<std::string> read_small_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    return contents;
}

// Compares whole names between commas, so "memory" is found in "cpu,memory" but not in "memory2".
bool lists_controller(std::string_view controllers, std::string_view wanted) {
    while (!controllers.empty()) {
        std::size_t comma = controllers.find(',');
        if (controllers.substr(0, comma) == wanted) return true;
        if (comma == std::string_view::npos) break;
        controllers.remove_prefix(comma + 1);
    }
    return false;
}

// The least limit that `read_limit` finds in `file_name` under `mount`, in the cgroup at `path`
// and in each of its parents.
template <typename ReadLimit>
std::uint64_t least_along_path(const std::string& mount, std::string path, const char* file_name,
                               ReadLimit read_limit) {
    std::uint64_t least = 0;
    for (;;) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        std::string directory = path == "/" ? mount : mount + path;
        // A level whose file can't be read is skipped, and the walk still goes on to its parents.
        if (std::optional<std::string> contents = read_small_file(directory + "/" + file_name)) {
            std::uint64_t limit = read_limit(*contents);
            if (limit && (!least || limit < least)) least = limit;
        }
        if (path.empty() || path == "/") return least;
        std::size_t slash = path.rfind('/');
        // Cuts the last component but keeps a leading slash: "/a/b" becomes "/a", then "/", which
        // is read as the mount itself and ends the walk.
        path.resize(slash == std::string::npos ? 0 : std::max<std::size_t>(slash, 1));
    }
}

std::uint64_t lesser_limit(std::uint64_t a, std::uint64_t b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(a, b);
}

// Takes the soft limit, the one the kernel enforces; a failed call counts as no limit.
std::uint64_t resource_limit(int resource) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::uint64_t physical_memory() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    return saturating_multiply(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page_size));
}

}  // namespace

std::uint64_t parse_memory_size(std::string_view text) {
    std::uint64_t factor = 1;
    // "64K" gives factor 1024 and leaves "64", so 65536. A lone "K" leaves an empty text, which
    // digits_value refuses.
    if (!text.empty() && suffix_factor(text.back())) {
        factor = suffix_factor(text.back());
        text.remove_suffix(1);
    }
    std::optional<std::uint64_t> value = digits_value(text);
    return value ? saturating_multiply(*value, factor) : 0;
}

std::uint64_t cgroup_v2_limit(std::string_view memory_max) {
    std::string_view line = first_line(memory_max);
    if (line == "max") return 0;
    return digits_value(line).value_or(0);
}

std::uint64_t cgroup_v1_limit(std::string_view limit_in_bytes) {
    std::uint64_t limit = digits_value(first_line(limit_in_bytes)).value_or(0);
    return limit >= no_limit_from ? 0 : limit;
}

CgroupPaths parse_proc_cgroup(std::string_view contents) {
    CgroupPaths paths;
    while (!contents.empty()) {
        std::string_view line = first_line(contents);
        // The extra one drops the line feed, so even an empty line makes progress; the minimum
        // covers a last line without one.
        contents.remove_prefix(std::min(contents.size(), line.size() + 1));
        // hierarchy-ID:controllers:path, and the path may itself hold colons
        std::size_t first_colon = line.find(':');
        std::size_t second_colon = first_colon == std::string_view::npos ? first_colon : line.find(':', first_colon + 1);
        if (second_colon == std::string_view::npos) continue;
        std::string_view id = line.substr(0, first_colon);
        std::string_view controllers = line.substr(first_colon + 1, second_colon - first_colon - 1);
        std::string_view path = line.substr(second_colon + 1);
        // The path is appended directly to the mount directory, so it has to bring its own leading
        // slash.
        if (path.empty() || path.front() != '/') continue;
        if (id == "0" && controllers.empty()) paths.unified = path;
        else if (lists_controller(controllers, "memory")) paths.memory = path;
    }
    return paths;
}

std::uint64_t cgroup_memory_limit(const MemoryFiles& files) {
    std::optional<std::string> contents = read_small_file(files.proc_self_cgroup);
    if (!contents) return 0;
    CgroupPaths paths = parse_proc_cgroup(*contents);
    std::uint64_t least = 0;
    if (!paths.unified.empty()) {
        // A mount where the files don't exist yields zero, which lesser_limit ignores, so both
        // places can be tried without finding out which is in use.
        for (const char* mount : {"", "/unified"}) {
            least = lesser_limit(least, least_along_path(files.cgroup_mount + mount, paths.unified, "memory.max",
                                                         cgroup_v2_limit));
        }
    }
    if (!paths.memory.empty()) {
        least = lesser_limit(least, least_along_path(files.cgroup_mount + "/memory", paths.memory,
                                                     "memory.limit_in_bytes", cgroup_v1_limit));
    }
    return least;
}

MemoryLimits current_memory_limits(const MemoryFiles& files) {
    MemoryLimits limits;
    limits.physical = physical_memory();
    limits.cgroup = cgroup_memory_limit(files);
    limits.address_space = resource_limit(RLIMIT_AS);
    limits.data = resource_limit(RLIMIT_DATA);
    return limits;
}

std::uint64_t least_memory_limit(const MemoryLimits& limits) {
    std::uint64_t least = lesser_limit(limits.physical, limits.cgroup);
    least = lesser_limit(least, limits.address_space);
    return lesser_limit(least, limits.data);
}

std::uint64_t choose_memory_budget(const char* setting, const MemoryLimits& limits) {
    if (setting) {
        // A setting that doesn't parse, or is zero, falls through to the limits.
        if (std::uint64_t chosen = parse_memory_size(setting)) return chosen;
    }
    // The address space holds the threads' stacks and malloc's reservations too, not only data.
    MemoryLimits memory = limits;
    // Cleared so that it isn't halved with the others but enters only as a third. With 16G
    // physical, a 4G cgroup and 9G of address space, the choice is between 2G and 3G, giving 2G.
    memory.address_space = 0;
    return lesser_limit(least_memory_limit(memory) / 2, limits.address_space / 3);
}

std::uint64_t engine_memory_budget() {
    return choose_memory_budget(std::getenv("LINETALLY_MEMORY"), current_memory_limits());
}
