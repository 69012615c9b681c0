/*
 * Runs the reduction's stages on one ModelStore in the order pivot, partition,
 * transformation_matrix, mass_projection, each reading what the one before left there. Pivot
 * brings the retained dofs to the front. Partition stops on a zero K22 diagonal and otherwise
 * splits stiff into K21 and K22. Transformation_matrix inverts K22 and forms CC and C, and
 * mass_projection turns C and the mass list into M2. K22 points into stiff's storage, which
 * transformation_matrix releases, so it is valid only between those two stages.
 */
#include "reduction/stages.h"

#include "control/stop.h"
#include "platform/progress.h"
#include "reduction/reduction.h"
#include "report/dumps.h"

void pivot(ModelStore& s) {
    reorder_stiffness(s.stiff.data(), s.n, s.iret);
    reorder_mass(s.mass, s.iret);
    std::fputs("\n\n Pivot \n", s.out);
}

void partition(ModelStore& s) {
    const int m = s.nmds;
    const int bad = first_zero_diagonal(s.stiff.data(), s.n);
    if (bad >= 0) {
        const long i = bad, d2 = s.d2;
        std::fprintf(s.out, "\n i=%ld  d2=%ld  i+d2=%ld   j+d2=%ld \n", i, d2, i + d2, i + d2);
        std::fputs("\n Ref -1: error zero on diagonal  \n", s.out);
        error_stop(s, false);
    }
    s.K21.assign(static_cast<size_t>(m) * 6, 0.0);
    extract_blocks(s.stiff.data(), s.n, s.K21.data());
    // K22 now lives in the compacted front of stiff, not in a buffer of its own.
    s.K22 = s.stiff.data();
    write_dump(s, DUMP_K22, s.K22, m, 6, m, m, " %10.4g");
    write_dump(s, DUMP_K21, s.K21.data(), m, 6, 6, 6, " %10.4g");
}

void transformation_matrix(ModelStore& s) {
    const int m = s.nmds;
    s.K22inv.assign(static_cast<size_t>(m) * m, 0.0);
    progress_begin("inverting K22");
    set_inverse_progress(progress_show);
    const int bad = inverse(s.K22, s.K22inv.data(), m);
    set_inverse_progress(nullptr);
    progress_end();
    if (bad >= 0) {
        std::fprintf(s.out, "\n Ref 2: Error:  zero in diagonal.  i=%ld\n", static_cast<long>(bad));
        error_stop(s, false);
    }
    // The reduced working copy is no longer needed: its storage goes back.
    s.K22 = nullptr;
    // Assigning a fresh vector gives the capacity back, which clear() would keep.
    s.stiff = std::vector<double>();
    write_dump(s, DUMP_INV, s.K22inv.data(), m, m, m, m, " %10.4g \t");
    s.CC.assign(static_cast<size_t>(m) * 6, 0.0);
    form_cc(s.K22inv.data(), s.K21.data(), s.CC.data(), m);
    write_dump(s, DUMP_CC, s.CC.data(), m, 6, 6, 6, " %10.4g");
    s.C.assign(static_cast<size_t>(s.n) * 6, 0.0);
    form_c(s.CC.data(), s.C.data(), m);
}

void mass_projection(ModelStore& s) {
    s.a.assign(static_cast<size_t>(s.n) * 6, 0.0);
    project_mass(s.mass, s.C.data(), s.n, s.a.data(), s.M2);
}
