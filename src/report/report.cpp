// The interactive program's mass-properties report.
#include "report/report.h"

#include "report/dumps.h"

#include <cmath>

void flush_small(double M2[6][6]) {
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            if (std::fabs(M2[i][j]) < 1e-10) M2[i][j] = 0.0;
}

MassProperties mass_properties(const double M2[6][6]) {
    MassProperties p;
    p.mbar = (M2[0][0] + M2[1][1] + M2[2][2]) / 3.0;
    p.xg = M2[1][5] / p.mbar;
    p.yg = -M2[0][5] / p.mbar;
    p.zg = M2[0][4] / p.mbar;
    const double xx = p.xg * p.xg, yy = p.yg * p.yg, zz = p.zg * p.zg;
    p.I[0][0] = M2[3][3] - p.mbar * (yy + zz);
    p.I[1][1] = M2[4][4] - p.mbar * (xx + zz);
    p.I[2][2] = M2[5][5] - p.mbar * (xx + yy);
    p.I[0][1] = p.I[1][0] = M2[3][4] + p.mbar * p.xg * p.yg;
    p.I[0][2] = p.I[2][0] = M2[3][5] + p.mbar * p.xg * p.zg;
    p.I[1][2] = p.I[2][1] = M2[4][5] + p.mbar * p.yg * p.zg;
    return p;
}

namespace {

void cg_block(FILE* f, const MassProperties& p) {
    std::fputs("\n\n CG coordinates relative to location of selected node \n\n", f);
    std::fprintf(f, " xg = %8.4g  \n", p.xg);
    std::fprintf(f, " yg = %8.4g  \n", p.yg);
    std::fprintf(f, " zg = %8.4g  \n", p.zg);
}

void mass_block(FILE* f, const double M2[6][6], const MassProperties& p) {
    std::fputs("\n\n Mass Values \n\n", f);
    std::fprintf(f, " mx= %8.4g \n", M2[0][0]);
    std::fprintf(f, " my= %8.4g \n", M2[1][1]);
    std::fprintf(f, " mz= %8.4g \n", M2[2][2]);
    std::fprintf(f, "\n Average mass = %8.4g \n", p.mbar);
}

void inertia_block(FILE* f, const MassProperties& p) {
    std::fputs("\n\n Mass Moments of Inertia Matrix about CG \n\n", f);
    for (const auto& row : p.I)
        std::fprintf(f, " %8.4g \t %8.4g \t %8.4g \n", row[0], row[1], row[2]);
}

} // namespace

void output(ModelStore& s) {
    FILE* file = s.pFile[REPORT_OUT];
    std::fputs("\n Rigid-body Mass Matrix\n\n", file);
    flush_small(s.M2);
    for (const auto& row : s.M2) {
        for (double x : row) std::fprintf(file, "%10.5e \t", x);
        std::fputs("\n", file);
    }
    std::fputs("\n\n Rigid-body Mass Matrix\n\n", s.out);
    for (const auto& row : s.M2) {
        for (double x : row) std::fprintf(s.out, " %11.4g \t", x);
        std::fputs("\n", s.out);
    }
    const MassProperties p = mass_properties(s.M2);
    cg_block(s.out, p);
    cg_block(file, p);
    mass_block(s.out, s.M2, p);
    mass_block(file, s.M2, p);
    inertia_block(s.out, p);
    inertia_block(file, p);
    close_output(s.pFile[REPORT_OUT], s.filename[REPORT_OUT]);
    std::fprintf(s.out, "\n\n Output file = %s \n\n", s.filename[REPORT_OUT].c_str());
}
