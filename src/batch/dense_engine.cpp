/*
 * Condenses a dense stiffness onto the six dofs of a reference node and projects the mass onto the
 * resulting transformation. dense_reduce moves the node's dofs to the front and refuses a K22
 * without a diagonal term. It then splits off K21, inverts K22, and forms CC and then C. It
 * projects the mass to M2 and writes T back in the files' numbering through perm. DumpFiles
 * optionally writes the four intermediate matrices into a folder and closes them before the mass
 * step; its destructor closes any files still open when a step throws.
 */
#include "batch/batch_error.h"
#include "batch/engines.h"
#include "reduction/reduction.h"
#include "report/dumps.h"

#include <numeric>
#include <utility>

namespace {

// The interactive program's dump files, in `dir`.
struct DumpFiles {
    ModelStore s; // holds only the file handles and names that write_dump uses
    explicit DumpFiles(const std::string& dir) {
        s.out = stderr;
        if (dir.empty()) return;
        const char* names[] = {"aK22.out", "aK21.out", "ainvK22.out", "aCC.out"};
        for (int role = DUMP_K22; role <= DUMP_CC; ++role) {
            s.filename[role] = dir + "/" + names[role - DUMP_K22];
            s.pFile[role] = std::fopen(s.filename[role].c_str(), "w");
            // The files already opened are closed before the throw, because a constructor that
            // throws never runs its destructor.
            if (!s.pFile[role]) {
                close_all();
                fail(s.filename[role] + ": cannot be created");
            }
        }
    }
    ~DumpFiles() { close_all(); }
    DumpFiles(const DumpFiles&) = delete;
    DumpFiles& operator=(const DumpFiles&) = delete;
    void close_all() {
        for (int role = DUMP_K22; role <= DUMP_CC; ++role)
            if (s.pFile[role]) close_output(s, static_cast<FileRole>(role));
    }
};

} // namespace

void dense_reduce(DenseModel& model, long long node, Reduction& r, const std::string& dumps) {
    const int n = model.n, m = n - 6;
    int iret[6];
    // iret holds the reference node's six 0-based dofs: node 3 gives 12..17.
    for (int i = 0; i < 6; ++i) iret[i] = static_cast<int>(6 * (node - 1)) + i;
    // perm[p]: the dof of the files that the reordering puts at position p.
    std::vector<int> perm(static_cast<size_t>(n));
    std::iota(perm.begin(), perm.end(), 0);
    // For node 3, positions 0..5 then hold dofs 12..17 and positions 12..17 hold dofs 0..5.
    for (int i = 0; i < 6; ++i)
        std::swap(perm[static_cast<size_t>(i)], perm[static_cast<size_t>(iret[i])]);

    DumpFiles files(dumps);
    double* stiff = model.stiff.data();
    reorder_stiffness(stiff, n, iret);
    reorder_mass(model.mass, iret);
    // zero counts from the first dof of K22, the seventh position, so 6 is added before perm gives
    // the file's dof.
    const int zero = first_zero_diagonal(stiff, n);
    if (zero >= 0)
        fail("the stiffness has no diagonal term (below 1e-200) at " +
             dof_name(perm[static_cast<size_t>(zero + 6)]) + ", a dof of K22");
    std::vector<double> K21(static_cast<size_t>(m) * 6);
    extract_blocks(stiff, n, K21.data());
    write_dump(files.s, DUMP_K22, stiff, m, 6, m, m, " %10.4g");
    write_dump(files.s, DUMP_K21, K21.data(), m, 6, 6, 6, " %10.4g");
    std::vector<double> K22inv(static_cast<size_t>(m) * m);
    // pivot is 0-based and is reported 1-based.
    const int pivot = inverse(stiff, K22inv.data(), m);
    if (pivot >= 0)
        fail("K22 is singular: the elimination found no pivot in column " +
             std::to_string(pivot + 1) + " of " + std::to_string(m) +
             " (the model has a mechanism or a dof without stiffness)");
    // The stiffness is released once K22 is inverted, since only K22inv and K21 are used after
    // this.
    model.stiff = big_vector<double>();
    write_dump(files.s, DUMP_INV, K22inv.data(), m, m, m, m, " %10.4g \t");
    std::vector<double> CC(static_cast<size_t>(m) * 6);
    form_cc(K22inv.data(), K21.data(), CC.data(), m);
    K22inv = std::vector<double>();
    write_dump(files.s, DUMP_CC, CC.data(), m, 6, 6, 6, " %10.4g");
    files.close_all();
    std::vector<double> C(static_cast<size_t>(n) * 6), a(static_cast<size_t>(n) * 6);
    form_c(CC.data(), C.data(), m);
    project_mass(model.mass, C.data(), n, a.data(), r.M2);

    r.n = n;
    r.node = node;
    r.engine = "dense";
    r.T.assign(static_cast<size_t>(n) * 6, 0.0);
    // Row p of C belongs to the file dof perm[p], and T is column-major, so for node 3 row 0 of
    // column j lands at j * n + 12.
    for (int p = 0; p < n; ++p)
        for (int j = 0; j < 6; ++j)
            r.T[static_cast<size_t>(j) * n + static_cast<size_t>(perm[static_cast<size_t>(p)])] =
                C[static_cast<size_t>(p) * 6 + j];
}
