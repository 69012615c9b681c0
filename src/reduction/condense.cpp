// The one sequence of the reduction both programs run, with its watch for progress and dumps.
#include "reduction/condense.h"

#include "reduction/reduction.h"

namespace {

void tell(const CondenseWatch& w, CondenseStage stage) {
    if (w.stage) w.stage(stage);
}

void offer(const CondenseWatch& w, CondenseMatrix which, const MatrixBlock& block) {
    if (w.matrix) w.matrix(which, block);
}

// The inverse's progress function for the time of one inverse, on every way out.
struct InverseProgress {
    explicit InverseProgress(void (*report)(double)) { set_inverse_progress(report); }
    ~InverseProgress() { set_inverse_progress(nullptr); }
    InverseProgress(const InverseProgress&) = delete;
    InverseProgress& operator=(const InverseProgress&) = delete;
};

} // namespace

CondenseOutcome condense(ModelStore& s, const CondenseWatch& watch) {
    const int n = s.n, m = n - 6;
    reorder_stiffness(s.stiff.data(), n, s.iret);
    reorder_mass(s.mass, s.iret);
    tell(watch, CondenseStage::reordered);

    tell(watch, CondenseStage::partition);
    const int zero = first_zero_diagonal(s.stiff.data(), n);
    if (zero >= 0) return {CondenseStatus::zero_diagonal, zero};
    s.K21.assign(static_cast<size_t>(m) * 6, 0.0);
    extract_blocks(s.stiff.data(), n, s.K21.data());
    s.K22 = s.stiff.data();
    offer(watch, CondenseMatrix::K22, {s.K22, m, 6, m, m});
    offer(watch, CondenseMatrix::K21, {s.K21.data(), m, 6, 6, 6});

    tell(watch, CondenseStage::transformation);
    s.K22inv.assign(static_cast<size_t>(m) * m, 0.0);
    tell(watch, CondenseStage::inverting);
    int pivot;
    {
        InverseProgress progress(watch.inverse_progress);
        pivot = inverse(s.K22, s.K22inv.data(), m);
    }
    tell(watch, CondenseStage::inverted);
    if (pivot >= 0) return {CondenseStatus::singular, pivot};
    // The reduced working copy is no longer needed: its storage goes back.
    s.K22 = nullptr;
    s.stiff = std::vector<double>();
    offer(watch, CondenseMatrix::K22inv, {s.K22inv.data(), m, m, m, m});
    s.CC.assign(static_cast<size_t>(m) * 6, 0.0);
    form_cc(s.K22inv.data(), s.K21.data(), s.CC.data(), m);
    offer(watch, CondenseMatrix::CC, {s.CC.data(), m, 6, 6, 6});
    s.C.assign(static_cast<size_t>(n) * 6, 0.0);
    form_c(s.CC.data(), s.C.data(), m);

    s.a.assign(static_cast<size_t>(n) * 6, 0.0);
    project_mass(s.mass, s.C.data(), n, s.a.data(), s.M2);
    return {CondenseStatus::done, -1};
}
