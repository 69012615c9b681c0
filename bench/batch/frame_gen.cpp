// quorvel-frame-gen: writes a free-free 3D frame model (mass.mtx, stiffness.mtx, nodes.txt) for
// quorvel-batch. Usage: quorvel-frame-gen NX NY NZ DIR [--tilt RAD] [--ground NODE [K]]
//                                          [--point-mass M] [--exact]
#include "frame_model.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage() {
    std::fputs("usage: quorvel-frame-gen NX NY NZ DIR [--tilt RAD] [--ground NODE [K]]"
               " [--point-mass M] [--exact]\n"
               "  NX NY NZ nodes along x, y, z (bays 5 x 4, storeys 3); writes DIR/mass.mtx,\n"
               "  DIR/stiffness.mtx (Matrix Market, real symmetric, lower triangle) and\n"
               "  DIR/nodes.txt (node x y z), DIR/geometry.txt (the rigid-body mass matrix about\n"
               "  node 1 from the geometry). DIR must exist. --exact: 4 m bays and a section\n"
               "  whose stiffness terms are exact in binary, so that the stiffness of an\n"
               "  untilted frame has the rigid-body motions as an exact null space.\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) return usage();
    FrameShape s;
    s.nx = std::atoi(argv[1]);
    s.ny = std::atoi(argv[2]);
    s.nz = std::atoi(argv[3]);
    const std::string dir = argv[4];
    if (s.nx < 1 || s.ny < 1 || s.nz < 1 || s.nx * s.ny * s.nz < 2) return usage();
    bool exact = false;
    for (int i = 5; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--tilt") && i + 1 < argc)
            s.tilt = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--exact")) {
            make_exact(s);
            exact = true;
        } else if (!std::strcmp(argv[i], "--point-mass") && i + 1 < argc)
            s.point_mass = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--ground") && i + 1 < argc) {
            s.ground_node = std::atoi(argv[++i]);
            if (i + 1 < argc && argv[i + 1][0] != '-') s.ground_stiffness = std::atof(argv[++i]);
        } else
            return usage();
    }
    if (exact && s.tilt != 0.0) return usage();
    const FrameModel f = build_frame(s);
    char comment[200];
    std::snprintf(comment, sizeof comment,
                  "3D frame, %d x %d x %d nodes, tilt %g, grounded node %d", s.nx, s.ny, s.nz,
                  s.tilt, s.ground_node);
    if (!write_matrix_market(f, false, dir + "/stiffness.mtx", comment) ||
        !write_matrix_market(f, true, dir + "/mass.mtx", comment)) {
        std::fprintf(stderr, "quorvel-frame-gen: cannot write the model into %s\n", dir.c_str());
        return 1;
    }
    FILE* nodes = std::fopen((dir + "/nodes.txt").c_str(), "w");
    if (!nodes) return 1;
    for (int k = 0; k < f.nodes; ++k)
        std::fprintf(nodes, "%d %.17g %.17g %.17g\n", k + 1, f.xyz[k][0], f.xyz[k][1], f.xyz[k][2]);
    std::fclose(nodes);
    // The rigid-body mass matrix about node 1 that the geometry gives, to compare results with.
    FILE* geometry = std::fopen((dir + "/geometry.txt").c_str(), "w");
    if (!geometry) return 1;
    double M2[6][6];
    geometric_rigid_mass(f, 1, M2);
    for (const auto& row : M2)
        std::fprintf(geometry, "%.17g %.17g %.17g %.17g %.17g %.17g\n", row[0], row[1], row[2],
                     row[3], row[4], row[5]);
    std::fclose(geometry);
    std::printf("%lld dofs, %d nodes\n", f.dofs(), f.nodes);
    return 0;
}
