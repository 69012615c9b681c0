// quorvel-mpi built without PETSc: there is no iterative engine, and asking for it says so in
// quorvel-batch's words.
#include "distributed/iterative_solution.h"

#include "model/error.h"

std::string iterative_solution(const Ranks&, const SymMatrix&, const Owners&, const Retained&,
                               const big_vector<double>&, const IterativeHints&,
                               big_vector<double>&, DistributedFigures&,
                               const std::function<void()>&) {
    fail(ErrorKind::request, no_iterative_engine());
}
