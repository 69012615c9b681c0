// The iterative engine in a build without PETSc: there is none, and asking for it says so.
#include "engines/petsc_condense.h"

#include "model/error.h"

bool iterative_engine_built() {
    return false;
}

std::string no_iterative_engine() {
    return "this build has no iterative engine (it was built without PETSc): use --engine sparse";
}

void finish_iterative_engine() {}

void iterative_condense(SymMatrix&, const std::array<long long, 6>&, bool, const IterativeHints&,
                        Reduction&) {
    fail(ErrorKind::request, no_iterative_engine());
}
