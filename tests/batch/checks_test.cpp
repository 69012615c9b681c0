// quorvel-batch's model checks and mass properties: generated frames against their geometry, a
// grounded frame, faulty matrices, and the properties of the worked example.
#include "analysis/checks.h"
#include "analysis/geometry_checks.h"
#include "batch_fixtures.h"
#include "model/error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>

namespace {

std::set<std::string> warned(const BatchReport& r) {
    std::set<std::string> keys;
    for (const Check& c : r.checks.list)
        if (c.warning) keys.insert(c.key);
    return keys;
}

const Check& check(const BatchReport& r, const std::string& key) {
    for (const Check& c : r.checks.list)
        if (c.key == key) return c;
    throw std::runtime_error("no check " + key);
}

BatchReport frame_report(const TempDir& dir, const FrameShape& shape, int ref) {
    const FrameModel f = build_frame(shape);
    EXPECT_TRUE(write_matrix_market(f, true, dir / "mass.mtx", "frame"));
    EXPECT_TRUE(write_matrix_market(f, false, dir / "stiffness.mtx", "frame"));
    return compute(dir / "mass.mtx", dir / "stiffness.mtx", ref);
}

struct FrameCase {
    int nx, ny, nz;
    double tilt;
    int ref;
    bool exact; // a section whose stiffness holds the rigid-body motions exactly
    double limit;
};

// Small tilted frames agree with the geometry to the round-off of their stiffness. The exact
// frames (4800 dofs, sparse path) must agree to the round-off of the sums: an unrefined solve is
// off by about 4e-9 there.
TEST(BatchChecks, GeneratedFramesAgreeWithTheirGeometry) {
    TempDir dir;
    for (const FrameCase& c :
         {FrameCase{3, 2, 2, 0.3, 5, false, 1e-9}, FrameCase{2, 2, 2, 0.0, 1, false, 1e-9},
          FrameCase{4, 1, 3, 1.1, 12, false, 1e-9}, FrameCase{2, 3, 2, 0.7, 8, false, 1e-9},
          FrameCase{20, 20, 2, 0.0, 1, true, 1e-12}, FrameCase{20, 20, 2, 0.0, 610, true, 1e-12}}) {
        SCOPED_TRACE(std::to_string(c.nx) + " x " + std::to_string(c.ny) + " x " +
                     std::to_string(c.nz) + ", node " + std::to_string(c.ref));
        FrameShape shape;
        if (c.exact) make_exact(shape);
        shape.nx = c.nx, shape.ny = c.ny, shape.nz = c.nz, shape.tilt = c.tilt;
        shape.point_mass = 150.0;
        const BatchReport r = frame_report(dir, shape, c.ref);
        double geometric[6][6];
        geometric_rigid_mass(build_frame(shape), c.ref, geometric);
        EXPECT_LT(relative_difference(r.computed_M2, geometric), c.limit);
        EXPECT_EQ(r.checks.warnings, 0);
        EXPECT_LT(check(r, "translational_motion").value, c.limit);
        EXPECT_LT(check(r, "rigid_body_stiffness").value, 1e-12);
    }
}

TEST(BatchChecks, GroundedFrameIsFlaggedByTheRigidBodyChecks) {
    TempDir dir;
    FrameShape shape;
    shape.nx = 3, shape.ny = 2, shape.nz = 2, shape.tilt = 0.3;
    shape.ground_node = 7;
    const BatchReport r = frame_report(dir, shape, 5);
    const std::set<std::string> keys = warned(r);
    for (const char* key :
         {"rigid_body_stiffness", "rigid_body_strain_energy", "translational_motion"})
        EXPECT_EQ(keys.count(key), 1u) << key;
    for (const char* key : {"mass_symmetry", "stiffness_symmetry", "mass_semi_definite"})
        EXPECT_EQ(keys.count(key), 0u) << key;
    // The spring carries the rigid-body strain energy.
    EXPECT_GT(r.checks.TKT[0][0], 1e3);
    EXPECT_NE(check(r, "translational_motion").detail.find("node"), std::string::npos);
}

// The worked example with one fault in a matrix, and the check that must then warn.
struct Fault {
    const char* name;
    bool general; // stored with both triangles
    void (*change)(Dense& mass, Dense& stiffness);
    const char* key; // nullptr: no warning at all
    const char* detail;
};

TEST(BatchChecks, FaultyMatricesAreFlagged) {
    const Fault faults[] = {
        {"none", false, [](Dense&, Dense&) {}, nullptr, ""},
        {"asymmetric stiffness", true, [](Dense&, Dense& k) { k.at(0, 4) = 8.001; },
         "stiffness_symmetry", "largest between node 1 Tx (dof 1) and node 1 Ry (dof 5)"},
        {"asymmetric mass", true, [](Dense& m, Dense&) { m.at(7, 6) = 0.01; }, "mass_symmetry",
         "largest between node 2 Tx (dof 7) and node 2 Ty (dof 8)"},
        {"coupled translational masses", false,
         [](Dense& m, Dense&) { m.at(0, 1) = m.at(1, 0) = 0.1; }, "translational_mass_coupling",
         "largest between Tx and Ty"},
        {"negative mass", false, [](Dense& m, Dense&) { m.at(6, 6) = -3.0; }, "mass_semi_definite",
         ""},
    };
    TempDir dir;
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        Dense m = example_mass(), k = example_stiffness();
        f.change(m, k);
        const Triangle t = f.general ? Triangle::both : Triangle::lower;
        write_file(dir / "mass.mtx", mm_coordinate(m, t));
        write_file(dir / "stiffness.mtx", mm_coordinate(k, t));
        const BatchReport r = compute(dir / "mass.mtx", dir / "stiffness.mtx", 1);
        if (!f.key) {
            EXPECT_EQ(r.checks.warnings, 0);
            continue;
        }
        EXPECT_EQ(warned(r).count(f.key), 1u);
        EXPECT_NE(check(r, f.key).detail.find(f.detail), std::string::npos)
            << check(r, f.key).detail;
    }
}

TEST(BatchProperties, PrincipalMomentsAxesAndRadiiOfTheWorkedExample) {
    TempDir dir;
    write_file(dir / "mass", dense_text(example_mass()));
    write_file(dir / "stiffness", dense_text(example_stiffness()));
    const RigidBodyProperties p = compute(dir / "mass", dir / "stiffness", 1).props;
    EXPECT_FALSE(p.masses_differ);
    // The two point masses lie on the line through (2, 1, 2): the smallest moment is the rotary
    // inertia of node 2 about that line.
    const double expected[3] = {0.5, 7.25, 7.25};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(p.principal[k], expected[k], 1e-12);
        EXPECT_NEAR(p.radius_principal[k], std::sqrt(expected[k] / 4.0), 1e-12);
    }
    EXPECT_NEAR(p.axes[0][0], 2.0 / 3, 1e-12);
    EXPECT_NEAR(p.axes[0][1], 1.0 / 3, 1e-12);
    EXPECT_NEAR(p.axes[0][2], 2.0 / 3, 1e-12);
    // Each axis is a unit eigenvector of the inertia, and the three are a right-handed set.
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i) {
            double Iv = 0.0;
            for (int j = 0; j < 3; ++j) Iv += p.p.I[i][j] * p.axes[k][j];
            EXPECT_NEAR(Iv, p.principal[k] * p.axes[k][i], 1e-12);
        }
    const double(*a)[3] = p.axes;
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    EXPECT_NEAR(det, 1.0, 1e-12);
    EXPECT_NEAR(p.radius_cg[0], std::sqrt(4.25 / 4), 1e-12);
    EXPECT_NEAR(p.radius_cg[1], std::sqrt(6.5 / 4), 1e-12);
}

TEST(BatchProperties, CentresOfGravityDirectionByDirection) {
    // 2 more on node 2's x translation only: mx = 6, my = mz = 4.
    Dense m = example_mass();
    m.at(6, 6) = 5.0;
    TempDir dir;
    write_file(dir / "mass.mtx", mm_coordinate(m, Triangle::lower));
    write_file(dir / "stiffness.mtx", mm_coordinate(example_stiffness(), Triangle::lower));
    const RigidBodyProperties p = compute(dir / "mass.mtx", dir / "stiffness.mtx", 1).props;
    ASSERT_TRUE(p.masses_differ);
    EXPECT_NEAR(p.mass[0], 6.0, 1e-12);
    // Node 2 at (2, 1, 2) carries 5 of x's 6 and 3 of the 4 in y and z.
    const double expected[3][3] = {{NAN, 5.0 / 6, 10.0 / 6}, {1.5, NAN, 1.5}, {1.5, 0.75, NAN}};
    for (int d = 0; d < 3; ++d)
        for (int k = 0; k < 3; ++k) {
            if (k == d)
                EXPECT_TRUE(std::isnan(p.direction_cg[d][k]));
            else
                EXPECT_NEAR(p.direction_cg[d][k], expected[d][k], 1e-12) << d << " " << k;
        }
}

// The checks judge the figures as they are reported: a model without mass, a negative moment of
// inertia, or masses so small that the dense engine prints them as zero all fail a check.
TEST(BatchChecks, ReportedFiguresThatMakeNoSenseFailACheck) {
    struct Case {
        const char* name;
        double scale;      // of the example's mass
        double node1_mass; // 1 in the example
        double rotary;     // rotary inertia of node 2 about x, y and z (0.5 in the example)
        const char* key;
        bool exact = false; // the interactive program's core
    };
    const Case cases[] = {
        {"no mass", 0.0, 1.0, 0.5, "mass_positive"},
        {"exact core, masses printed as zero", 2e-11, 1.0, 0.5, "mass_positive", true},
        {"negative rotary inertia", 1.0, 1.0, -40.0, "inertia_not_negative"},
        // All the mass at node 2, 3 m from the reference node: the inertia about the CG is the
        // rotary 1e-7 left of about 15 about the reference node.
        {"reference point far from the mass", 1.0, 0.0, 1e-7, "inertia_digits_lost"},
    };
    TempDir dir;
    write_file(dir / "stiffness.txt", dense_text(example_stiffness()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dense m = example_mass();
        for (int d = 0; d < 3; ++d) {
            m.at(d, d) = c.node1_mass;
            m.at(9 + d, 9 + d) = c.rotary;
        }
        for (double& v : m.a) v *= c.scale;
        write_file(dir / "mass.txt", dense_text(m));
        const BatchReport r = compute(dir / "mass.txt", dir / "stiffness.txt", 1, "kg", c.exact);
        EXPECT_EQ(warned(r).count(c.key), 1u) << check(r, c.key).value;
    }
    // The example itself passes them all.
    write_file(dir / "mass.txt", dense_text(example_mass()));
    const BatchReport good = compute(dir / "mass.txt", dir / "stiffness.txt", 1);
    EXPECT_TRUE(warned(good).empty());
    EXPECT_DOUBLE_EQ(check(good, "mass_positive").value, 1.0);
}

// Multiplying K or M by a positive constant (another unit) changes the results by round-off
// only, whatever the scale: a small part in SI units must not lose its inertia.
TEST(BatchChecks, ResultsDoNotDependOnTheUnits) {
    FrameShape shape;
    shape.nx = 3, shape.ny = 2, shape.nz = 2, shape.tilt = 0.3;
    shape.point_mass = 150.0;
    const FrameModel f = build_frame(shape);
    const Dense K = frame_dense(f, false), M = frame_dense(f, true);
    TempDir dir;
    auto report_for = [&](double k_scale, double m_scale) {
        Dense k = K, m = M;
        for (double& v : k.a) v *= k_scale;
        for (double& v : m.a) v *= m_scale;
        write_file(dir / "k.txt", dense_text(k));
        write_file(dir / "m.txt", dense_text(m));
        return compute(dir / "m.txt", dir / "k.txt", 5);
    };
    const BatchReport base = report_for(1.0, 1.0);
    ASSERT_EQ(base.checks.warnings, 0);
    for (double k_scale : {1e-14, 1e-10, 1e10})
        for (double m_scale : {1e-12, 1.0, 1e6}) {
            SCOPED_TRACE("K x " + std::to_string(k_scale) + ", M x " + std::to_string(m_scale));
            const BatchReport r = report_for(k_scale, m_scale);
            double M2[6][6];
            for (int i = 0; i < 6; ++i)
                for (int j = 0; j < 6; ++j) M2[i][j] = r.computed_M2[i][j] / m_scale;
            EXPECT_LT(relative_difference(M2, base.computed_M2), 1e-12);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(r.props.principal[k] / m_scale, base.props.principal[k],
                            1e-12 * base.props.principal[2]);
            EXPECT_NEAR(r.props.p.xg, base.props.p.xg, 1e-12);
            EXPECT_TRUE(warned(r).empty());
        }
}

// One model, one outcome, whatever its format: a part that nothing connects to the reference
// node is refused in every format.
TEST(BatchChecks, AnUnconnectedPartIsRefusedInEveryFormat) {
    FrameShape shape;
    shape.nx = shape.ny = shape.nz = 2, shape.tilt = 0.4;
    const FrameModel f = build_frame(shape);
    const Dense K1 = frame_dense(f, false), M1 = frame_dense(f, true);
    const int h = K1.n;
    Dense K(2 * h), M(2 * h); // the frame twice, the second copy joined to nothing
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < h; ++c) {
            K.at(r, c) = K.at(r + h, c + h) = K1.at(r, c);
            M.at(r, c) = M.at(r + h, c + h) = M1.at(r, c);
        }
    TempDir dir;
    write_file(dir / "k.txt", dense_text(K));
    write_file(dir / "m.txt", dense_text(M));
    write_file(dir / "k.mtx", mm_coordinate(K, Triangle::lower));
    write_file(dir / "m.mtx", mm_coordinate(M, Triangle::upper));
    write_file(dir / "k.coo", coordinate_text(K, " ", Triangle::both));
    std::string first;
    for (const char* ext : {".txt", ".mtx", ".coo"}) {
        SCOPED_TRACE(ext);
        try {
            compute(dir / (std::string("m") + (ext == std::string(".coo") ? ".txt" : ext)),
                    dir / (std::string("k") + ext), 1);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind, ErrorKind::model);
            EXPECT_EQ(e.message.rfind("K22 is singular: an unconnected part of " +
                                          std::to_string(h) + " dofs is joined to nothing",
                                      0),
                      0u)
                << e.message;
            if (first.empty()) first = e.message;
            EXPECT_EQ(e.message, first);
        }
    }
}

// A dof held by a solver's penalty diagonal is flagged, not silently used, whatever the units:
// K in N/m with a 1e30 penalty, the same in kN/mm (all x 1e-3) or in N/mm x 1e3, and a sound
// model is never flagged, however large its numbers or however the units of its rotations differ
// from those of its translations.
TEST(BatchChecks, PenaltyDiagonalsAreFlaggedWhateverTheUnits) {
    struct Case {
        const char* name;
        double scale;         // on all of K and M
        double rotation_unit; // on the rotation dofs (K and M as D K D, D M D)
        bool penalty;         // node 2 Rz held by a penalty of 1e30 before scaling
    };
    const Case cases[] = {
        {"N/m", 1.0, 1.0, true},
        {"kN/mm", 1e-3, 1.0, true},
        {"x 1e3", 1e3, 1.0, true},
        {"sound, large numbers", 1e29, 1.0, false},
        {"sound, rotations in other units", 1.0, 1e7, false},
        {"rotations in other units, held", 1.0, 1e7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Dense K = example_stiffness(), M = example_mass();
        if (c.penalty) K.at(11, 11) += 1e30;
        for (int i = 0; i < 12; ++i)
            for (int j = 0; j < 12; ++j) {
                const double d = (i % 6 > 2 ? c.rotation_unit : 1.0) *
                                 (j % 6 > 2 ? c.rotation_unit : 1.0) * c.scale;
                K.at(i, j) *= d;
                M.at(i, j) *= d;
            }
        write_file(dir / "k.txt", dense_text(K));
        write_file(dir / "m.txt", dense_text(M));
        const BatchReport r = compute(dir / "m.txt", dir / "k.txt", 1);
        EXPECT_EQ(warned(r).count("penalty_diagonals"), c.penalty ? 1u : 0u);
        EXPECT_EQ(check(r, "penalty_diagonals").value, c.penalty ? 1.0 : 0.0);
        EXPECT_EQ(check(r, "penalty_diagonals").detail,
                  c.penalty ? "constrained dofs held by a penalty, the first at node 2 Rz (dof 12)"
                            : "");
    }
}

// A K22 too ill-conditioned for the refinement to converge gives a T whose rotations are far
// from a rigid rotation while K T stays at round-off (its pivots, 3e-11 of their diagonals and
// more, are no zeros of round-off): the rotation rows of T, which need no coordinates, and the
// estimated error of the solution fail their checks, instead of an inertia some hundred times too
// large passed as sound. A chain short enough to be solved stays clean.
TEST(BatchChecks, ASolutionThatRefinementCannotMendFailsItsChecks) {
    struct Case {
        int nodes;
        double g;
        bool sound;
    };
    for (const Case& c : {Case{4, 3.0, true}, Case{12, 10.0, false}}) {
        SCOPED_TRACE(std::to_string(c.nodes) + " nodes");
        const IllConditionedChain chain = ill_conditioned_chain(c.nodes, c.g);
        TempDir dir;
        write_file(dir / "k.mtx", mm_coordinate(chain.K, Triangle::lower));
        write_file(dir / "m.mtx", mm_coordinate(chain.M, Triangle::lower));
        const BatchReport r = compute(dir / "m.mtx", dir / "k.mtx", 1);
        EXPECT_EQ(warned(r).count("solution_accuracy"), c.sound ? 0u : 1u)
            << check(r, "solution_accuracy").value;
        EXPECT_EQ(warned(r).count("rotational_motion"), c.sound ? 0u : 1u)
            << check(r, "rotational_motion").value;
        EXPECT_EQ(warned(r).count("translational_motion"), 0u);
        EXPECT_EQ(warned(r).count("rigid_body_stiffness"), 0u);
        if (c.sound) {
            EXPECT_TRUE(warned(r).empty());
            EXPECT_LT(check(r, "solution_accuracy").value, 1e-14);
            for (int i = 0; i < 6; ++i)
                EXPECT_NEAR(r.computed_M2[i][i], c.nodes * (i < 3 ? 1.0 : 0.5), 1e-9 * c.nodes);
        }
    }
}

// ---- the checks against the geometry ----

// A frame's files in `dir`: mass.mtx, stiffness.mtx and xyz.txt (its node coordinates).
void write_frame(const TempDir& dir, const FrameModel& f) {
    EXPECT_TRUE(write_matrix_market(f, true, dir / "mass.mtx", "frame"));
    EXPECT_TRUE(write_matrix_market(f, false, dir / "stiffness.mtx", "frame"));
    write_file(dir / "xyz.txt", frame_coordinates(f));
}

// The frame in `dir` about node `node` with its coordinates, by `method`.
BatchReport frame_with_geometry(const TempDir& dir, long long node, RunRequest::Method method,
                                const std::string& dof_map = "") {
    RunRequest o;
    o.mass = dir / "mass.mtx";
    o.stiffness = dir / "stiffness.mtx";
    o.node = node;
    o.coordinates = dir / "xyz.txt";
    o.method = method;
    o.dof_map = dof_map;
    BatchReport report;
    compute_report(o, report);
    return report;
}

FrameShape small_frame() {
    FrameShape shape;
    shape.nx = 3, shape.ny = 2, shape.nz = 2, shape.tilt = 0.3;
    shape.point_mass = 150.0;
    return shape;
}

// A free frame leaves round-off in K D; springs to the ground at one node leave a force there,
// which names that node first, whatever node the stiffness is condensed onto.
TEST(BatchChecks, GroundingIsNamedNodeByNode) {
    const struct {
        int ground_node, ref;
        double stiffness;
    } cases[] = {{0, 5, 0.0}, {7, 5, 1e6}, {7, 1, 1e6}, {11, 2, 1e3}};
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE("ground " + std::to_string(c.ground_node) + ", node " + std::to_string(c.ref));
        FrameShape shape = small_frame();
        shape.ground_node = c.ground_node;
        shape.ground_stiffness = c.stiffness;
        write_frame(dir, build_frame(shape));
        const BatchReport r = frame_with_geometry(dir, c.ref, RunRequest::side_by_side);
        const Check& g = check(r, "grounding");
        const Grounding& nodes = r.checks.grounding;
        ASSERT_TRUE(nodes.done);
        ASSERT_EQ(nodes.largest.size(), 10u);
        EXPECT_EQ(nodes.left_out, 0);
        for (size_t k = 1; k < nodes.largest.size(); ++k)
            EXPECT_GE(nodes.largest[k - 1].value, nodes.largest[k].value);
        EXPECT_EQ(g.value, nodes.largest[0].value);
        if (c.ground_node == 0) {
            EXPECT_FALSE(g.warning) << g.value;
            EXPECT_EQ(r.checks.warnings, 0);
            continue;
        }
        EXPECT_TRUE(g.warning) << g.value;
        EXPECT_EQ(nodes.largest[0].node, c.ground_node);
        EXPECT_LT(nodes.largest[1].value, g.limit);
        EXPECT_EQ(g.detail.rfind("largest at node " + std::to_string(c.ground_node) + " ", 0), 0u)
            << g.detail;
    }
}

// A node the solver generated carries its original's label (here frame node 9 is labelled 3):
// neither has a true row of D. With the stiffness method T's rows stand in for them, so the free
// frame shows no force; with the geometric method alone their neighbours are marked and kept out
// of the figure. The report names the label.
TEST(BatchChecks, RepeatedLabelsHaveNoRowOfTheGeometry) {
    const FrameModel f = build_frame(small_frame());
    TempDir dir;
    write_frame(dir, f);
    std::string map;
    for (int node = 1; node <= f.nodes; ++node)
        for (int c = 1; c <= 6; ++c)
            map += std::to_string(node == 9 ? 3 : node) + "." + std::to_string(c) + "\n";
    write_file(dir / "frame.dof", map);
    // The frame's nodes joined to node 3 or 9 by a beam.
    std::set<long long> neighbours;
    for (int a = 1; a <= f.nodes; ++a)
        for (int b : f.rows[static_cast<size_t>(a) - 1].other) {
            if (a == 3 || a == 9) neighbours.insert(b);
            if (b == 3 || b == 9) neighbours.insert(a);
        }
    neighbours.erase(3), neighbours.erase(9);
    ASSERT_FALSE(neighbours.empty());

    for (const auto method : {RunRequest::side_by_side, RunRequest::by_geometry}) {
        SCOPED_TRACE(method == RunRequest::by_geometry ? "geometry" : "both");
        const BatchReport r = frame_with_geometry(dir, 1, method, dir / "frame.dof");
        ASSERT_TRUE(r.surveyed);
        EXPECT_EQ(r.survey.repeated_labels, 1);
        EXPECT_EQ(r.survey.first_repeated, (std::vector<std::pair<long long, long long>>{{3, 2}}));
        EXPECT_EQ(r.survey.equations_without_position, 0);
        // Both nodes of label 3 are placed at node 3's position: their mass fails the check.
        const Check& unplaced = check(r, "mass_without_position");
        EXPECT_TRUE(unplaced.warning) << unplaced.value;
        EXPECT_TRUE(unplaced.detail.ends_with(": node 3")) << unplaced.detail;
        const Grounding& g = r.checks.grounding;
        EXPECT_EQ(g.left_out, 12);
        EXPECT_EQ(g.left_out_nodes, 1);
        EXPECT_EQ(g.rows_from_T, method != RunRequest::by_geometry);
        EXPECT_FALSE(check(r, "grounding").warning) << check(r, "grounding").value;
        std::set<long long> marked;
        for (const NodeForce& n : g.largest) {
            EXPECT_NE(n.node, 3);
            if (n.beside_left_out) {
                marked.insert(n.node);
                EXPECT_GT(n.value, 1e-6) << n.node; // the coupling that is missing
            } else {
                EXPECT_LT(n.value, check(r, "grounding").limit) << n.node;
            }
        }
        EXPECT_EQ(marked, method == RunRequest::by_geometry ? neighbours : std::set<long long>{});
        EXPECT_EQ(g.beside_left_out, static_cast<long long>(marked.size()));
        if (method != RunRequest::by_geometry) {
            EXPECT_FALSE(check(r, "rigid_motion").warning) << check(r, "rigid_motion").value;
        }
    }
}

// Coordinate text of a frame matrix with node `internal`'s label made negative: a solver's
// internal node, which has no position.
std::string with_internal_node(const Dense& m, int internal) {
    std::istringstream in(coordinate_text(m, " ", Triangle::both));
    std::string out, a, b, c, d, v;
    const std::string label = std::to_string(internal);
    while (in >> a >> b >> c >> d >> v)
        out += (a == label ? "-" + a : a) + " " + b + " " + (c == label ? "-" + c : c) + " " + d +
               " " + v + "\n";
    return out;
}

// The geometric method cannot place mass on a node without coordinates or on a solver's internal
// node (it leaves it out), nor on nodes that share a label (it puts them at their original's
// position): such mass fails a check whose figure is its share of M's diagonal (translations and
// rotations apart) and which names the nodes, with the geometric method alone and beside the
// stiffness method. A model whose every node is placed passes it with a figure of 0.
TEST(BatchChecks, MassTheGeometryCannotPlaceFailsACheck) {
    FrameShape shape = small_frame();
    shape.nx = 5, shape.ny = 3, shape.nz = 2;
    const FrameModel f = build_frame(shape);
    const Dense M = frame_dense(f, true);
    TempDir dir;
    write_frame(dir, f);
    // A tenth of the nodes without coordinates.
    const std::set<int> dropped = {10, 20, 30};
    ASSERT_EQ(f.nodes, 30);
    std::string xyz;
    for (int a = 1; a <= f.nodes; ++a) {
        if (dropped.count(a)) continue;
        const auto& x = f.xyz[static_cast<size_t>(a) - 1];
        char line[120];
        std::snprintf(line, sizeof line, "%d %.17g %.17g %.17g\n", a, x[0], x[1], x[2]);
        xyz += line;
    }
    write_file(dir / "partial.txt", xyz);
    write_file(dir / "mass.ct", with_internal_node(M, 9));
    write_file(dir / "stiffness.ct", with_internal_node(frame_dense(f, false), 9));

    // The share of the diagonal on the given nodes' translations and rotations, the larger.
    auto share = [&](const std::set<int>& nodes) {
        double total[2] = {0, 0}, part[2] = {0, 0};
        for (int k = 0; k < M.n; ++k) {
            const int kind = k % 6 < 3 ? 0 : 1;
            total[kind] += M.at(k, k);
            if (nodes.count(k / 6 + 1)) part[kind] += M.at(k, k);
        }
        return std::max(part[0] / total[0], part[1] / total[1]);
    };
    struct Case {
        const char* name;
        std::string mass, stiffness, coordinates;
        double figure;
        std::string nodes; // the end of the check's detail
    };
    const Case cases[] = {
        {"every node placed", dir / "mass.mtx", dir / "stiffness.mtx", dir / "xyz.txt", 0.0, ""},
        {"a tenth of the nodes without coordinates", dir / "mass.mtx", dir / "stiffness.mtx",
         dir / "partial.txt", share(dropped), ": node 10, node 20, node 30"},
        {"an internal node", dir / "mass.ct", dir / "stiffness.ct", dir / "xyz.txt", share({9}),
         ": internal node -9"},
    };
    for (const Case& c : cases)
        for (const auto method : {RunRequest::side_by_side, RunRequest::by_geometry}) {
            SCOPED_TRACE(std::string(c.name) +
                         (method == RunRequest::by_geometry ? ", geometry" : ", both"));
            RunRequest o;
            o.mass = c.mass;
            o.stiffness = c.stiffness;
            o.coordinates = c.coordinates;
            o.node = 1;
            o.method = method;
            BatchReport r;
            compute_report(o, r);
            const Check& k = check(r, "mass_without_position");
            EXPECT_NEAR(k.value, c.figure, 1e-15);
            EXPECT_EQ(k.warning, c.figure > 0.0) << k.value;
            if (c.figure > 0.0) {
                EXPECT_GT(c.figure, 0.01); // the mass left out is no round-off
                EXPECT_TRUE(k.detail.ends_with(c.nodes)) << k.detail;
                EXPECT_GT(r.checks.warnings, 0);
            } else {
                EXPECT_EQ(r.checks.warnings, 0) << k.detail;
            }
        }
}

// T that is not the geometry's rigid-body motion at one node, in a rotation only (which the
// translations alone would not show), is named there.
TEST(BatchChecks, ARigidMotionOffTheGeometryIsNamedAtItsNode) {
    const FrameModel f = build_frame(small_frame());
    const DofMap map = six_per_node(f.dofs());
    NodeCoordinates xyz;
    for (int k = 0; k < f.nodes; ++k) {
        NodePoint q;
        q.label = k + 1;
        for (int i = 0; i < 3; ++i) q.x[i] = f.xyz[static_cast<size_t>(k)][static_cast<size_t>(i)];
        xyz.points.push_back(q);
    }
    const double* p = xyz.find(1);
    const NodeSurvey survey = survey_nodes(map, &xyz);
    const ModelGeometry geometry{map, xyz, p, survey};
    const size_t n = static_cast<size_t>(f.dofs());
    Reduction r;
    r.n = f.dofs();
    r.T.assign(6 * n, 0.0);
    for (size_t k = 0; k < n; ++k) {
        double d[6];
        rigid_row(map.dofs[k].component, xyz.find(map.dofs[k].node), p, d);
        for (size_t j = 0; j < 6; ++j) r.T[j * n + k] = d[j];
    }
    // The frame spans about 11 m: 0.1 m off in a unit rotation is 1e-2 of it.
    const struct {
        long long equation; // 0-based
        size_t motion;
        double error;
        const char* where;
    } cases[] = {{0, 0, 0.0, ""},
                 {6 * 4 + 0, 4, 0.1, "node 5 Tx (dof 25) in the rotation about y"},
                 {6 * 9 + 5, 5, 1e-2, "node 10 Rz (dof 60) in the rotation about z"},
                 {6 * 10 + 3, 1, 1e-3, "node 11 Rx (dof 64) in the translation along y"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        Reduction wrong = r;
        wrong.T[c.motion * n + static_cast<size_t>(c.equation)] += c.error;
        ModelChecks checks;
        check_rigid_motion(wrong, geometry, checks);
        ASSERT_EQ(checks.list.size(), 1u);
        const Check& m = checks.list[0];
        EXPECT_EQ(m.key, "rigid_motion");
        EXPECT_EQ(m.warning, c.error > 0.0) << m.value;
        if (c.error > 0.0) {
            EXPECT_EQ(m.detail, std::string("largest at ") + c.where);
        }
    }
}

} // namespace
