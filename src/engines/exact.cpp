// The interactive program's dense core as an engine: its reduction and its dump files.
#include "engines/reduction.h"
#include "model/dof_naming.h"
#include "model/error.h"
#include "reduction/condense.h"
#include "report/dumps.h"

#include <cstring>
#include <numeric>
#include <utility>

namespace {

[[noreturn]] void fail_write(const WriteFailed& failed) {
    fail(ErrorKind::output, failed.name + ": could not be written: " + std::strerror(failed.error));
}

} // namespace

// Makes the six dofs of 1-based `node` the retained ones (node 3 gives dofs 12..17), runs the
// dense condensation, turns its failures into Errors and returns T and M2 in the files' numbering.
void dense_reduce(ModelStore& model, long long node, Reduction& r, const DumpOpener& open_dump) {
    const int n = model.n;
    model.nrg = model.d2 = 6;
    model.nmds = n - 6;
    for (int i = 0; i < 6; ++i) model.iret[i] = static_cast<int>(6 * (node - 1)) + i;
    // perm[p]: the dof of the files that the reordering puts at position p.
    std::vector<int> perm(static_cast<size_t>(n));
    std::iota(perm.begin(), perm.end(), 0);
    // The retained dofs are swapped to the front. For node 2, positions 0..5 take dofs 6..11 and
    // positions 6..11 take dofs 0..5. For node 1 nothing moves.
    for (int i = 0; i < 6; ++i)
        std::swap(perm[static_cast<size_t>(i)], perm[static_cast<size_t>(model.iret[i])]);

    // The dumps, in the order the condensation offers them.
    const char* const names[] = {"aK22.out", "aK21.out", "ainvK22.out", "aCC.out"};
    DumpFile files[4] = {};
    if (open_dump)
        for (int k = 0; k < 4; ++k) files[k] = open_dump(names[k]);
    CondenseWatch watch;
    watch.matrix = [&](CondenseMatrix which, const MatrixBlock& b) {
        // Files are indexed by the CondenseMatrix value, so the order of `names` has to follow
        // that enumeration.
        const DumpFile& f = files[static_cast<int>(which)];
        write_dump(f.file, f.path, b.values, b.rows, b.per_row, b.stride, b.columns,
                   which == CondenseMatrix::K22inv ? " %10.4g \t" : " %10.4g");
    };
    CondenseOutcome outcome{};
    try {
        outcome = condense(model, watch);
    } catch (const WriteFailed& failed) {
        // A dump that fails to write becomes an output Error that names the file.
        fail_write(failed);
    }
    // outcome.index counts within K22, so adding 6 skips the retained positions, and perm turns
    // the position back into a dof of the files.
    if (outcome.status == CondenseStatus::zero_diagonal)
        fail(ErrorKind::model, "the stiffness has no diagonal term (below 1e-200) at " +
                                   dof_name(perm[static_cast<size_t>(outcome.index + 6)]) +
                                   ", a dof of K22");
    if (outcome.status == CondenseStatus::singular)
        fail(ErrorKind::model, "K22 is singular: the elimination found no pivot in column " +
                                   std::to_string(outcome.index + 1) + " of " +
                                   std::to_string(n - 6) +
                                   " (the model has a mechanism or a dof without stiffness)");
    std::copy(&model.M2[0][0], &model.M2[0][0] + 36, &r.M2[0][0]);

    r.n = n;
    r.node = node;
    r.engine = "dense";
    r.T.assign(static_cast<size_t>(n) * 6, 0.0);
    // C is row-major n x 6 in the reordered numbering. Its entry (p, j) becomes row perm[p] of T's
    // column-major column j.
    for (int p = 0; p < n; ++p)
        for (int j = 0; j < 6; ++j)
            r.T[static_cast<size_t>(j) * n + static_cast<size_t>(perm[static_cast<size_t>(p)])] =
                model.C[static_cast<size_t>(p) * 6 + j];
}
