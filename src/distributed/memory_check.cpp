// The memory check per machine: the ranks of each machine sum their estimates and their memory
// in use, and the machine's first rank weighs them against what the machine has left.
#include "distributed/memory_check.h"

#include "engines/memory_room.h"
#include "model/dof_naming.h"
#include "model/error.h"

#include <cstdio>
#include <string>

// The memory the factorisation will take on each machine, from the solver's estimates, against
// what the machine has left: refused with the figures rather than left to the out-of-memory
// killer.
void check_memory(const Ranks& ranks, const MumpsSolver& solver, bool out_of_core, double share) {
    const MumpsFigures& f = solver.figures();
    MPI_Comm machine;
    MPI_Comm_split_type(ranks.comm, MPI_COMM_TYPE_SHARED, ranks.rank, MPI_INFO_NULL, &machine);
    int here = 0, count = 1;
    MPI_Comm_rank(machine, &here);
    MPI_Comm_size(machine, &count);
    const double mine = out_of_core ? f.my_out_of_core : f.my_in_core;
    // What each rank may still take leaves out what every process holds already (MemAvailable,
    // the control group's current use), so the machine's ranks share the least of them.
    const MemoryRoom room = memory_room();
    double sums[1] = {mine}, left = room.bytes;
    MPI_Allreduce(MPI_IN_PLACE, sums, 1, MPI_DOUBLE, MPI_SUM, machine);
    MPI_Allreduce(MPI_IN_PLACE, &left, 1, MPI_DOUBLE, MPI_MIN, machine);
    MPI_Comm_free(&machine);
    together(ranks, [&] {
        if (here != 0 || !(sums[0] > share * left)) return;
        std::string text =
            "the solver estimates " + readable_bytes(sums[0]) + " for the factorisation " +
            (out_of_core ? "out of core" : "in memory") +
            (count > 1 ? " on the " + std::to_string(count) + " ranks of this machine"
                       : std::string());
        if (!(sums[0] > left)) {
            // It fits, but leaves too little beside it where the iterative engine could run.
            char percent[32];
            std::snprintf(percent, sizeof percent, "%.0f %%", share * 100.0);
            fail(ErrorKind::memory, text + ", more than " + percent + " of the " +
                                        readable_bytes(left) + " it may still use (" + room.bound +
                                        ")");
        }
        text += ", more than the " + readable_bytes(left) + " it may still use (" + room.bound + ")";
        if (!out_of_core)
            text += "; with the factor on disk (--out-of-core) it estimates " +
                    readable_bytes(f.out_of_core_max) + " on the largest rank";
        fail(ErrorKind::memory, text + "; more ranks on other machines share the factor");
    });
}
