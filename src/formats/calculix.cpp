// CalculiX matrices: JOB.sti (stiffness) and JOB.mas (mass), one entry a line as "row column
// value", 1-based equations, the upper triangle only, explicit zeros listed; the equations are
// named by JOB.dof beside them.
#include "formats/dof_map_file.h"
#include "formats/matrix_formats.h"
#include "formats/text_fields.h"
#include "model/dof_map.h"
#include "model/dof_naming.h"
#include "model/error.h"

#include <algorithm>
#include <sys/stat.h>

namespace matrix_text {

namespace {

// The .dof file that belongs beside a matrix file, whether it is there or not; "" for a name
// that is not JOB.sti or JOB.mas.
std::string dof_name_beside(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    const std::string_view base = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
    if (base.size() <= 4 || !(base.ends_with(".sti") || base.ends_with(".mas"))) return "";
    return std::string(path.substr(0, path.size() - 4)) + ".dof";
}

} // namespace

bool is_calculix_name(std::string_view path) {
    return !dof_name_beside(path).empty();
}

bool looks_like_calculix(std::string_view line) {
    std::vector<std::string_view> f;
    split_fields(line, false, f);
    long long row, col;
    double v;
    return f.size() == 3 && parse_count(f[0], row) && parse_count(f[1], col) && parse_real(f[2], v);
}

void read_calculix(LineReader& in, const std::string& path, double divisor, long long equations,
                   MatrixEntries& m, CalculixEntry& last) {
    const long long top = equations;
    const long long tops[2] = {top, top};
    std::string_view line;
    std::vector<std::string_view> f;
    long long found = 0;
    while (in.next(line)) {
        long long x[2];
        double v;
        if (!plain_entry(line, 2, tops, x, v)) {
            const std::string_view t = trim(line);
            if (t.empty()) continue;
            split_fields(t, false, f);
            const Where where{path, in.line};
            if (f.size() != 3)
                fail(where() + "expected three fields 'ROW COLUMN VALUE', found " +
                     std::to_string(f.size()));
            x[0] = read_index(f[0], top, "a row", where);
            x[1] = read_index(f[1], top, "a column", where);
            v = read_value(f[2], where);
        }
        if (x[0] > x[1])
            fail(at_line(path, in.line) +
                 "expected an entry of the upper triangle (row <= column), found row " +
                 std::to_string(x[0]) + ", column " + std::to_string(x[1]));
        ++found;
        last = {in.line, x[0], x[1]};
        if (v != 0.0)
            m.entries.push_back(
                {static_cast<int32_t>(x[0] - 1), static_cast<int32_t>(x[1] - 1), v / divisor});
    }
    if (found == 0) fail(path + ": expected at least one entry, found none");
    m.n = equations;
    m.size_declared = true;
    m.one_triangle = true;
    m.description = "CalculiX upper triangle, " + std::to_string(m.n) + " equations";
}

void check_calculix_end(const std::string& path, long long equations, const CalculixEntry& last) {
    if (last.row == equations && last.col == equations) return;
    fail(at_line(path, last.line) +
         "expected the last entry on the diagonal of the last equation, " +
         std::to_string(equations) + ", found row " + std::to_string(last.row) + ", column " +
         std::to_string(last.col) + ": is the file cut short?");
}

} // namespace matrix_text

std::string calculix_dof_file(const std::string& matrix_path) {
    const std::string dof = matrix_text::dof_name_beside(matrix_path);
    struct stat st;
    if (dof.empty() || stat(dof.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return "";
    return dof;
}

long long calculix_equations(const std::string& matrix_path) {
    const std::string dof = calculix_dof_file(matrix_path);
    if (dof.empty()) {
        const std::string expected = matrix_text::dof_name_beside(matrix_path);
        fail(matrix_path +
             ": a CalculiX matrix is read with the dof file beside it, which names "
             "the node and component of each equation; " +
             (expected.empty() ? std::string("its name does not end in .sti or .mas")
                               : expected + " is missing"));
    }
    const long long equations = read_dof_map(dof).size();
    if (equations > matrix_text::largest_size)
        fail(dof + ": " + std::to_string(equations) + " equations, more than the " +
             std::to_string(matrix_text::largest_size) + " a matrix may have");
    return equations;
}

MatrixEntries read_calculix_file(const std::string& path, double divisor, long long equations) {
    const matrix_text::InputFile f(path);
    MatrixEntries m;
    matrix_text::LineReader in(f.get(), path, 1 << 18);
    matrix_text::CalculixEntry last;
    matrix_text::read_calculix(in, path, divisor, equations, m, last);
    matrix_text::check_calculix_end(path, equations, last);
    return m;
}

void check_same_dofs(const DofMap& mass, const std::string& mass_dofs,
                     const std::string& stiffness_dofs) {
    const DofMap stiffness = read_dof_map(stiffness_dofs);
    const size_t common = std::min(mass.dofs.size(), stiffness.dofs.size());
    size_t k = 0;
    while (k < common && mass.dofs[k].node == stiffness.dofs[k].node &&
           mass.dofs[k].component == stiffness.dofs[k].component)
        ++k;
    if (k == mass.dofs.size() && k == stiffness.dofs.size()) return;
    const auto dof = [&](const DofMap& map) {
        return k < map.dofs.size()
                   ? dof_label_name(map.dofs[k].node, map.dofs[k].component)
                   : "the end of the file (" + std::to_string(map.dofs.size()) + " equations)";
    };
    fail(mass_dofs + " and " + stiffness_dofs +
         ", the dof files of the mass and of the stiffness, differ at equation " +
         std::to_string(k + 1) + ": " + dof(mass) + " in the first, " + dof(stiffness) +
         " in the second; the matrices come from different solver runs");
}
