// How much more memory this process may take: the least of what the machine, its control group
// and the process's own limits leave, less what the process already holds.
#pragma once

#include <string>

struct MemoryRoom {
    double bytes = 0.0; // what may still be allocated
    std::string bound;  // which limit gives it: "physical memory", "cgroup limit", ...
};

MemoryRoom memory_room();

// A size for messages: "3.2 GB", "850 MB".
std::string readable_bytes(double bytes);
