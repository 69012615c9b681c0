// Rigid-body mass properties from the 6 x 6 rigid-body mass matrix: the interactive program's
// figures (average mass, centre of gravity, inertia about it) and more.
#pragma once

#include "report/report.h"

struct RigidBodyProperties {
    double M2[6][6];    // as reported: small elements flushed to zero
    MassProperties p;   // average mass, centre of gravity, inertia about it
    double mass[3];     // mx, my, mz
    bool masses_differ; // the translational masses differ by more than 1e-6 of the largest
    // Centre of gravity that each direction's mass gives: row d holds the two coordinates that
    // M2's row d determines, and NaN for the third.
    double direction_cg[3][3];
    double principal[3];        // principal moments of inertia, ascending
    double axes[3][3];          // axes[k]: unit vector of principal axis k (right-handed set)
    double radius_cg[3];        // radii of gyration about the x, y, z axes through the CG
    double radius_principal[3]; // about the principal axes
};

// M2 from the dense engine is flushed as the interactive program does (below 1e-10); from the
// sparse engine, elements below 1e-12 sqrt(M2_ii M2_jj) are.
RigidBodyProperties rigid_body_properties(const double M2[6][6], bool interactive_flush);
