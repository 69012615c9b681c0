// The mass-properties report.
#pragma once

#include "model/store.h"

struct MassProperties {
    double mbar;       // average of the three translational masses
    double xg, yg, zg; // centre of gravity relative to the retained node
    double I[3][3];    // inertia matrix about the centre of gravity
};

// Sets the elements of M2 below 1e-10 in magnitude to zero.
void flush_small(double M2[6][6]);

// Centre of gravity, average mass and inertia about the centre of gravity from M2.
MassProperties mass_properties(const double M2[6][6]);

// Writes the report to the console and to the report file, then closes the file.
void output(ModelStore& s);
