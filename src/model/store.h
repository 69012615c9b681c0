// The one store every stage of a run reads and writes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// One non-zero of the mass matrix, in the order it was read (row-major over the file).
struct MassEntry {
    int row;     // 0-based row dof
    int column;  // 0-based column dof
    float value; // mass value divided by mass_scale, single precision
};

// File roles: the three files named in the dialogue and the four dumps.
enum FileRole { MASS_IN, STIFF_IN, REPORT_OUT, DUMP_K22, DUMP_K21, DUMP_INV, DUMP_CC, FILE_ROLES };

constexpr int nmn = 5100;          // largest model, in dofs
constexpr int name_capacity = 259; // longest file name a slot holds

struct ModelStore {
    // Console streams: standard input and output in a real run.
    FILE* in = stdin;
    FILE* out = stdout;
    // How an error stop ends the process; std::exit when empty.
    void (*end_process)(int status) = nullptr;

    int n = 0;    // dofs of the model
    int nrg = 0;  // retained dofs, always 6 once the model is read
    int d2 = 0;   // row/column offset of the omitted block
    int nmds = 0; // omitted dofs, n - 6
    int mnz = 0;  // index of the last mass entry (-1 when the list is empty)

    int iu = 0;              // units: 1 English, anything else metric
    int imu = 0;             // English mass unit: 1 lbm, 2 lbf sec^2/in
    double mass_scale = 0.0; // divisor of every mass value
    int rnn = 0;             // retained node, 1-based
    int iret[6] = {};        // retained dofs, 0-based

    std::vector<MassEntry> mass; // sparse mass list
    // stiff holds the n x n stiffness as read and reordered; partitioning compacts K22 into the
    // same storage, and the inverse reduces it there in place (it is the working copy `a`).
    std::vector<double> stiff;
    double* K22 = nullptr;      // m x m, inside stiff
    std::vector<double> K21;    // m x 6
    std::vector<double> K22inv; // m x m
    std::vector<double> CC;     // m x 6
    std::vector<double> C;      // n x 6 transformation
    std::vector<double> a;      // n x 6 scratch: M times C
    double M2[6][6] = {};       // rigid-body mass matrix about the retained node

    FILE* pFile[FILE_ROLES] = {};
    std::string filename[FILE_ROLES];
};
