#pragma once
// How much memory the engine may use: LINETALLY_MEMORY when it holds a size, otherwise a share
// of the least of what the machine, the process's cgroups and its resource limits allow. Under a
// cgroup limit malloc keeps succeeding and the kernel kills the process instead, so the engine
// has to stay under the budget by its own accounting.
//
// Every reader takes the texts or the places of the files it reads as parameters, so that tests
// can feed it files of their own.
#include <cstdint>
#include <string>
#include <string_view>

// ---- Sizes -------------------------------------------------------------------------------

// Bytes written as decimal digits with an optional K, M, G or T suffix (powers of 1024), or 0
// for anything else: an empty text, blanks, a sign, another suffix, bytes after the suffix, zero.
// Values past 64 bits are taken as the largest one.
std::uint64_t parse_memory_size(std::string_view text);

// ---- Cgroup files ------------------------------------------------------------------------

// The limit of a cgroup v2 memory.max file ("max" or bytes, then a line feed), or 0 for none.
std::uint64_t cgroup_v2_limit(std::string_view memory_max);

// The limit of a cgroup v1 memory.limit_in_bytes file, or 0 for none: v1 writes "no limit" as
// a huge number (2^63 rounded down to a page), so anything from 2^62 up means none.
std::uint64_t cgroup_v1_limit(std::string_view limit_in_bytes);

// The process's cgroups, from the text of /proc/self/cgroup: the v2 path of the "0::" line and
// the v1 path of the line whose controllers include "memory". Empty when there is none.
struct CgroupPaths {
    std::string unified;
    std::string memory;
};
CgroupPaths parse_proc_cgroup(std::string_view contents);

// Where the files are; tests point both into a directory of their own.
struct MemoryFiles {
    std::string proc_self_cgroup = "/proc/self/cgroup";
    std::string cgroup_mount = "/sys/fs/cgroup";  // v2 there (or under unified/), v1 under memory/
};

// The least limit set on the process's cgroups, v2 and v1, on its own and every parent up to
// the top of the mount (a container often sees its own cgroup as the top), or 0 for none.
std::uint64_t cgroup_memory_limit(const MemoryFiles& files);

// ---- The budget --------------------------------------------------------------------------

// What limits the process's memory, in bytes; 0 where nothing is known or set.
struct MemoryLimits {
    std::uint64_t physical = 0;       // the machine's memory
    std::uint64_t cgroup = 0;         // cgroup_memory_limit
    std::uint64_t address_space = 0;  // RLIMIT_AS (ulimit -v)
    std::uint64_t data = 0;           // RLIMIT_DATA (ulimit -d)
};

MemoryLimits current_memory_limits(const MemoryFiles& files = {});

// The least of the limits that are set, or 0 when none is.
std::uint64_t least_memory_limit(const MemoryLimits& limits);

// The budget for a setting of LINETALLY_MEMORY (null when unset) and the limits: the setting when
// it holds a size, otherwise half of the least limit (a third of the address space, which holds
// the threads' stacks and malloc's reservations as well), which leaves the rest for the reading
// buffers, the threads and the program itself. 0 when neither gives one.
std::uint64_t choose_memory_budget(const char* setting, const MemoryLimits& limits);

// The budget of this process now: LINETALLY_MEMORY and current_memory_limits.
std::uint64_t engine_memory_budget();
