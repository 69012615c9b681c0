// How much more memory this process may take: the least of what the machine has available
// (MemAvailable: free memory and what the kernel can reclaim, the memory every process already
// holds left out), what its control group's limit leaves and what the process's own limits
// leave.
#pragma once

#include <string>

// Where memory_room reads the machine's figures. Process-wide, so that a test can point it at
// files of its own making; the defaults are the kernel's.
struct MemorySources {
    std::string meminfo = "/proc/meminfo";         // MemAvailable (MemTotal when it is missing)
    std::string self_cgroup = "/proc/self/cgroup"; // "0::/path" names the cgroup v2 folder
    std::string cgroup_root = "/sys/fs/cgroup";    // memory.max, memory.current below it
};
MemorySources& memory_sources();

struct MemoryRoom {
    double bytes = 0.0; // what may still be allocated
    std::string bound;  // which limit gives it: "physical memory", "cgroup limit", ...
};

MemoryRoom memory_room();

// A memory field of /proc/self/status in bytes ("VmRSS", "VmHWM"), or 0.
double status_bytes(const char* field);

// A size for messages: "3.2 GB", "850 MB".
std::string readable_bytes(double bytes);

// What the sparse condensation will add to what the process holds at its peak, in bytes: the
// numeric factor, the solver's workspace while it factorises (the permuted copies of the matrix,
// the dense update of the largest supernode, the integer work arrays) and the arrays of the
// solution and its refinement (T, the residual in two parts, the correction, the solver's own).
struct MemoryPeak {
    double factor = 0.0, workspace = 0.0, solution = 0.0;
    double added() const { return factor + workspace + solution; }
};

// The refusal of a condensation whose peak does not fit in `room`, for a model of `dofs`: the
// figures, and the ways on: the distributed program with its factor on disk on this machine, or
// shared among the memory of several machines.
std::string factor_beyond_memory(const MemoryPeak& peak, long long dofs, const MemoryRoom& room);

// The refusal of a condensation that would fit in `room` but take more than `share` of it.
std::string factor_without_room(const MemoryPeak& peak, const MemoryRoom& room, double share);
