// The memory this process may still take, and the refusal of a factor that does not fit.
#include "engines/memory_room.h"

#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A number of bytes from a one-line file such as memory.max; none for "max" or a missing file.
bool file_bytes(const std::string& path, double& bytes) {
    // Reads only the first whitespace-separated word, so a missing or empty file fails the
    // extraction and gives false. The word "max" is how cgroup v2 writes an unlimited memory.max.
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text == "max") return false;
    // std::stod throws on text with no leading number. That case is caught and treated like a
    // missing figure, so a malformed file never ends the search.
    try {
        bytes = std::stod(text);
    } catch (...) {
        return false;
    }
    return true;
}

// The cgroup v2 folder of this process ("0::/some/path" in /proc/self/cgroup).
std::string cgroup_folder(const MemorySources& from) {
    std::ifstream in(from.self_cgroup);
    std::string line;
    // Only the cgroup v2 line begins "0::", because v1 lines carry a nonzero hierarchy number. For
    // example, "0::/user.slice" gives "/sys/fs/cgroup/user.slice". An empty result sends
    // memory_room to the v1 files.
    while (std::getline(in, line))
        if (line.rfind("0::", 0) == 0) return from.cgroup_root + line.substr(3);
    return "";
}

// A field given in kB in /proc/meminfo or /proc/self/status ("MemAvailable", "VmRSS"), in bytes;
// false when it is not there.
bool kb_field_bytes(const std::string& path, const char* field, double& bytes) {
    std::ifstream in(path);
    std::string line;
    // The colon is part of the key, so "VmRSS" cannot match the start of a longer field name.
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) {
            std::istringstream value(line.substr(key.size()));
            double kb = 0.0;
            if (!(value >> kb)) return false;
            // "VmRSS:  2048 kB" gives 2048 × 1024 = 2,097,152 bytes.
            bytes = kb * 1024.0;
            return true;
        }
    return false;
}

// Keeps the tightest bound seen so far, together with its name. A group already over its limit
// gives a negative room, which still wins and is clamped to 0, so the refusal names that limit.
void consider(MemoryRoom& room, double bytes, const char* bound) {
    if (bytes < room.bytes) room = {bytes < 0.0 ? 0.0 : bytes, bound};
}

} // namespace

double status_bytes(const char* field) {
    double bytes = 0.0;
    // Gives 0 when the field is absent. The limits below then lose nothing to the subtraction.
    return kb_field_bytes("/proc/self/status", field, bytes) ? bytes : 0.0;
}

MemorySources& memory_sources() {
    // Constructed on the first call and shared by every later caller, so a test that changes its
    // paths affects each later memory_room.
    static MemorySources sources;
    return sources;
}

MemoryRoom memory_room() {
    const MemorySources& from = memory_sources();
    // Starts at infinity, so the first finite bound always replaces it and "no limit" remains only
    // when nothing could be read.
    MemoryRoom room{std::numeric_limits<double>::infinity(), "no limit"};
    const double rss = status_bytes("VmRSS");
    double available = 0.0;
    if (kb_field_bytes(from.meminfo, "MemAvailable", available)) {
        consider(room, available, "memory available on the machine");
    } else {
        // A kernel without the figure: the physical memory less this process's share.
        const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
        if (pages > 0 && page > 0)
            consider(room, static_cast<double>(pages) * static_cast<double>(page) - rss,
                     "physical memory");
    }
    double limit = 0.0, used = 0.0;
    const std::string folder = cgroup_folder(from);
    if (!folder.empty() && file_bytes(folder + "/memory.max", limit)) {
        // When memory.current cannot be read, the process's own RSS is taken as the group's use.
        if (!file_bytes(folder + "/memory.current", used)) used = rss;
        consider(room, limit - used, "the control group's memory limit");
    } else if (file_bytes("/sys/fs/cgroup/memory/memory.limit_in_bytes", limit) && limit < 1e18) {
        if (!file_bytes("/sys/fs/cgroup/memory/memory.usage_in_bytes", used)) used = rss;
        consider(room, limit - used, "the control group's memory limit");
    }
    struct rlimit r;
    // Each process limit is set against its own measure: the address-space limit against VmSize,
    // and the data limit against VmData.
    if (getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
        consider(room, static_cast<double>(r.rlim_cur) - status_bytes("VmSize"),
                 "the process's address-space limit (ulimit -v)");
    if (getrlimit(RLIMIT_DATA, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
        consider(room, static_cast<double>(r.rlim_cur) - status_bytes("VmData"),
                 "the process's data limit (ulimit -d)");
    return room;
}

std::string readable_bytes(double bytes) {
    char text[32];
    // Uses decimal units. For example, 2.5e9 gives "2.5 GB", while 850e6 gives "850 MB".
    if (bytes >= 1e9)
        std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    else
        std::snprintf(text, sizeof text, "%.0f MB", bytes / 1e6);
    return text;
}

std::string factor_beyond_memory(const MemoryPeak& peak, long long dofs, const MemoryRoom& room) {
    // Formatted once because the factor's size appears three times in the message.
    const std::string factor = readable_bytes(peak.factor);
    return "the factor of K22 needs about " + factor + ", the factorisation and the solution " +
           readable_bytes(peak.added()) + " with the solver's workspace (" +
           readable_bytes(peak.workspace) + ") and the solution's arrays (" +
           readable_bytes(peak.solution) + ") (" + std::to_string(dofs) + " dofs), more than the " +
           readable_bytes(room.bytes) + " this run may still use (" + room.bound +
           "); a machine or a limit with more memory is needed for this model, or the "
           "distributed program: `quorvel-mpi --out-of-core` on this machine writes the factor "
           "to disk (about " +
           factor +
           " in --ooc-dir) and keeps only its active part in memory, and `mpirun -np N "
           "quorvel-mpi` shares the factor among the memory of N machines (about " +
           factor +
           " / N each, with room for the fronts); `quorvel-mpi --analyse` gives the "
           "solver's own estimates for both before any factorisation; the iterative engine "
           "(`--engine iterative`, with the nodes' coordinates) needs no factor";
}

std::string factor_without_room(const MemoryPeak& peak, const MemoryRoom& room, double share) {
    char text[64];
    // A share of 0.8 prints as "80 %".
    std::snprintf(text, sizeof text, "%.0f %%", share * 100.0);
    return "the sparse factorisation of K22 would take about " + readable_bytes(peak.added()) +
           " of the " + readable_bytes(room.bytes) + " this run may still use (" + room.bound +
           "), more than " + text;
}
