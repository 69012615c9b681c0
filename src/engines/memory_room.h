// How much more memory this process may take: the least of what the machine, its control group
// and the process's own limits leave, less what the process already holds.
#pragma once

#include <string>

struct MemoryRoom {
    double bytes = 0.0; // what may still be allocated
    std::string bound;  // which limit gives it: "physical memory", "cgroup limit", ...
};

MemoryRoom memory_room();

// A memory field of /proc/self/status in bytes ("VmRSS", "VmHWM"), or 0.
double status_bytes(const char* field);

// A size for messages: "3.2 GB", "850 MB".
std::string readable_bytes(double bytes);

// The refusal of a factor of `factor_bytes` for a model of `dofs` that does not fit in `room`:
// the figures, and the ways on: the distributed program with its factor on disk on this machine,
// or shared among the memory of several machines.
std::string factor_beyond_memory(double factor_bytes, long long dofs, const MemoryRoom& room);
