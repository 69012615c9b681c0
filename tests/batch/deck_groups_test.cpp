// Mass properties by the sets of a solver input deck: a block of two materials through the real
// solver against the closed form of the sharing rule, element sets sharing the nodes of their
// boundaries by hand-worked weights, node sets, the choice of sets, and the refusals.
#include "batch_fixtures.h"
#include "formats/deck_groups.h"
#include "formats/deck_sets.h"
#include "model/error.h"
#include "support/run_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>

namespace {

using json = nlohmann::json;

// A block of nx x ny x nz eight-node bricks of a x b x c with its corner at (1, 2, 3); the bricks
// with i < nx / 2 steel (set Steel), the others aluminium (set alu), both in EALL.
struct TwoMaterials {
    static constexpr int nx = 4, ny = 2, nz = 2;
    static constexpr double a = 0.1, b = 0.15, c = 0.2;
    static constexpr double rho_steel = 7800.0, rho_alu = 2700.0;
    static constexpr double corner[3] = {1.0, 2.0, 3.0};
    static long long node(int i, int j, int k) { return 1 + i + (nx + 1) * (j + (ny + 1) * k); }

    static std::string deck() {
        std::string s = "** two materials, one brick set each\n*NODE, NSET=NALL\n";
        char line[160];
        for (int k = 0; k <= nz; ++k)
            for (int j = 0; j <= ny; ++j)
                for (int i = 0; i <= nx; ++i) {
                    std::snprintf(line, sizeof line, "%lld, %.17g, %.17g, %.17g\n", node(i, j, k),
                                  corner[0] + i * a, corner[1] + j * b, corner[2] + k * c);
                    s += line;
                }
        for (const bool steel : {true, false}) {
            s += steel ? "*Element, type=C3D8, elset=Steel\n" : "*ELEMENT, TYPE=C3D8, ELSET=alu\n";
            for (int k = 0; k < nz; ++k)
                for (int j = 0; j < ny; ++j)
                    for (int i = steel ? 0 : nx / 2; i < (steel ? nx / 2 : nx); ++i) {
                        std::snprintf(line, sizeof line,
                                      "%d, %lld, %lld, %lld, %lld,\n%lld, %lld, %lld, %lld\n",
                                      1 + i + nx * (j + ny * k), node(i, j, k), node(i + 1, j, k),
                                      node(i + 1, j + 1, k), node(i, j + 1, k),
                                      node(i, j, k + 1), node(i + 1, j, k + 1),
                                      node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1));
                        s += line;
                    }
        }
        return s + "*ELSET, ELSET=EALL\nSTEEL, ALU\n"
                   "*MATERIAL, NAME=ST\n*ELASTIC\n210000000000., 0.3\n*DENSITY\n7800.\n"
                   "*MATERIAL, NAME=AL\n*ELASTIC\n70000000000., 0.33\n*DENSITY\n2700.\n"
                   "*SOLID SECTION, ELSET=STEEL, MATERIAL=ST\n"
                   "*SOLID SECTION, ELSET=Alu, MATERIAL=AL\n"
                   "*STEP\n*FREQUENCY, SOLVER=MATRIXSTORAGE\n*END STEP\n";
    }
};

// The test of record. Closed forms, the block's length L = nx a along x, its section A = ny b nz c:
// steel and aluminium each hold half the length, masses m_S = rho_S A L / 2, m_A = rho_A A L / 2,
// centres at x_S = x0 + L / 4 and x_A = x0 + 3 L / 4; the whole m = m_S + m_A at
// (m_S x_S + m_A x_A) / m, and y0 + ny b / 2, z0 + nz c / 2.
//
// The sharing rule. Every node of the interface plane x_i = x0 + L / 2 has as many steel bricks
// around it as aluminium ones (4 and 4 inside, 2 and 2 on a face, 1 and 1 on an edge): each set
// takes half of it. An eight-node brick's consistent mass M_e = rho int N_i N_j has the row sums
// m_e / 8 (the shape functions add up to 1 and each integrates to V / 8), so the interface nodes
// carry half of each layer of bricks beside the plane, m_LS / 2 and m_LA / 2 with
// m_LS = rho_S a A, and the steel group's mass is m_S - m_LS / 4 + m_LA / 4.
// Its first moment about x: the share of a node p of x_G m is (1/2) w_p ((M x)_p + x_p (M 1)_p)
// (the rows of Ty times those of Rz, symmetrised). A brick from x0' to x0' + a gives
// (M_e x)_p = rho int N_p x = (m_e / 8) (x0' + a / 3) at its nodes on x0' and (x0' + 2a / 3) on
// x0' + a (int_0^a (1 - s/a) s ds = a^2 / 6, int_0^a (s/a) s ds = a^2 / 3), so the node's share
// is (m_e / 8) (x_p + (x_c - x_p) / 3), a sixth of a brick towards the brick's centre x_c. The
// steel layer's nodes on the plane so carry (m_LS / 2) (x_i - a / 6), the aluminium layer's
// (m_LA / 2) (x_i + a / 6), half of each changing sides: the steel group's first moment is
// m_S x_S - (m_LS / 4) (x_i - a / 6) + (m_LA / 4) (x_i + a / 6), the aluminium group's the rest.
// By symmetry both groups' centres lie on the block's mid-planes in y and z. The mass on the
// shared nodes is (m_LS + m_LA) / 2, each group's part of it half that.
TEST(DeckGroups, TwoMaterialsFromTheSolverShareTheirInterfaceAsWorkedByHand) {
    using B = TwoMaterials;
    TempDir dir;
    if (!solve(dir, B::deck())) GTEST_SKIP() << no_solver;
    const double L = B::nx * B::a, A = B::ny * B::b * B::nz * B::c;
    const double m_S = B::rho_steel * A * L / 2, m_A = B::rho_alu * A * L / 2;
    const double x_S = B::corner[0] + L / 4, x_A = B::corner[0] + 3 * L / 4;
    const double x_i = B::corner[0] + L / 2;
    const double m_LS = B::rho_steel * B::a * A, m_LA = B::rho_alu * B::a * A;
    const double steel_mass = m_S - m_LS / 4 + m_LA / 4;
    const double steel_moment = m_S * x_S - m_LS / 4 * (x_i - B::a / 6) + m_LA / 4 * (x_i + B::a / 6);
    const double m = m_S + m_A, moment = m_S * x_S + m_A * x_A;
    const double mid[2] = {B::corner[1] + B::ny * B::b / 2, B::corner[2] + B::nz * B::c / 2};
    const double expected[2][2] = {{steel_mass, steel_moment / steel_mass},
                                   {m - steel_mass, (moment - steel_moment) / (m - steel_mass)}};
    const double tolerance = 1e-9; // the solver's 14 digits through the condensation
    // Alone: the sets given sections; ELSET: every element set but EALL, which holds them all.
    for (const char* groups : {"job.inp", "job.inp:ELSET", "job.inp:steel , ALU"}) {
        SCOPED_TRACE(groups);
        const RunResult r =
            run_batch({"--mass", "job.mas", "--stiffness", "job.sti", "--coordinates", "job.inp",
                       "--ref-point", "0,0,0", "--groups", groups, "--json", "out.json", "--report",
                       "out.txt"},
                      dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const json j = json::parse(read_file(dir / "out.json"));
        EXPECT_NEAR(j.at("masses").at("average").get<double>(), m, tolerance * m);
        EXPECT_NEAR(j.at("centre_of_gravity").at("x").get<double>(), moment / m, tolerance);
        const json& g = j.at("groups");
        ASSERT_EQ(g.at("groups").size(), 2u); // every node in a set: no group of the rest
        EXPECT_LT(g.at("sum_difference").get<double>(), 1e-13);
        EXPECT_EQ(g.at("shared_nodes"), (B::ny + 1) * (B::nz + 1));
        EXPECT_NEAR(g.at("mass_on_shared_nodes").get<double>(), (m_LS + m_LA) / 2, tolerance * m);
        double mass_sum = 0.0;
        for (int s = 0; s < 2; ++s) {
            const json& p = g.at("groups")[static_cast<size_t>(s)];
            EXPECT_EQ(p.at("name"), s == 0 ? "Steel" : "alu"); // as the deck first spells them
            EXPECT_NEAR(p.at("mass").get<double>(), expected[s][0], tolerance * m);
            EXPECT_NEAR(p.at("centre_of_gravity").at("x").get<double>(), expected[s][1],
                        tolerance);
            EXPECT_NEAR(p.at("centre_of_gravity").at("y").get<double>(), mid[0], tolerance);
            EXPECT_NEAR(p.at("centre_of_gravity").at("z").get<double>(), mid[1], tolerance);
            EXPECT_EQ(p.at("shared_nodes"), (B::ny + 1) * (B::nz + 1));
            EXPECT_NEAR(p.at("mass_from_shared_nodes").get<double>(), (m_LS + m_LA) / 4,
                        tolerance * m);
            EXPECT_NEAR(p.at("mass_on_shared_nodes").get<double>(), (m_LS + m_LA) / 2,
                        tolerance * m);
            mass_sum += p.at("mass").get<double>();
        }
        // The parts add up to the whole to round-off, not to the files' digits.
        EXPECT_NEAR(mass_sum, j.at("masses").at("average").get<double>(), 1e-13 * m);
        const std::string text = read_file(dir / "out.txt");
        EXPECT_NE(text.find("\nShared nodes: 9 on the boundaries of element sets"),
                  std::string::npos)
            << text;
    }
}

// Elements over continuation lines (a known type's count of nodes, else the closing commas),
// GENERATE taking the labels defined, sets of sets, names in any case kept as first spelt, cards
// adding to a set, an included file relative to the deck, the sets that sections name.
TEST(DeckGroups, TheReaderTakesTheDecksElementsAndSets) {
    TempDir dir;
    std::filesystem::create_directories(dir / "mesh");
    std::string nodes = "** the nodes\n*Node, nset=Nall\n";
    for (int k = 1; k <= 20; ++k) nodes += std::to_string(k) + ", 0, 0, 0\n";
    write_file(dir / "mesh/elements.inp",
               "*ELEMENT, TYPE=C3D20R, ELSET=Bricks\n"
               "1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15\n16, 17, 18, 19, 20\n"
               "*element, type=U1, elset=Quad\n2, 1, 2,\n3, 4\n*ELEMENT,TYPE=S4\n3, 5, 6, 7, 8\n");
    write_file(dir / "job.inp",
               nodes + "30, 1, 1, 1\n*INCLUDE, INPUT=mesh/elements.inp\n"
                       "*NSET, NSET=Ends, GENERATE\n1, 30, 29\n*nset, nset=ENDS\n2,\n"
                       "*ELSET, ELSET=Both\nBricks, QUAD\n*NSET,NSET=Copy\nends, 3\n"
                       "*NSET, NSET=Nothing\n*SHELL SECTION, ELSET=quad, MATERIAL=M\n0.1\n"
                       "*SOLID SECTION, ELSET=BRICKS, MATERIAL=M\n");
    DeckExtras extras;
    const DeckSets d = read_deck_sets(dir / "job.inp", extras);
    ASSERT_EQ(d.elements.size(), 3u);
    std::vector<long long> twenty;
    for (long long k = 1; k <= 20; ++k) twenty.push_back(k);
    EXPECT_EQ(d.elements[0].type, "C3D20R");
    EXPECT_EQ(d.elements[0].nodes, twenty);
    EXPECT_EQ(d.elements[1].type, "U1");
    EXPECT_EQ(d.elements[1].nodes, (std::vector<long long>{1, 2, 3, 4}));
    EXPECT_EQ(d.elements[2].label, 3);
    EXPECT_EQ(d.elements[2].nodes, (std::vector<long long>{5, 6, 7, 8}));
    twenty.push_back(30);
    using Sets = std::vector<std::pair<std::string, std::vector<long long>>>;
    EXPECT_EQ(d.node_sets,
              (Sets{{"Nall", twenty}, {"Ends", {1, 2, 30}}, {"Copy", {1, 2, 3, 30}}}));
    EXPECT_EQ(d.element_sets, (Sets{{"Bricks", {1}}, {"Quad", {2}}, {"Both", {1, 2}}}));
    EXPECT_EQ(extras.nodes, twenty);
    EXPECT_EQ(extras.property_sets, (std::vector<std::string>{"Quad", "Bricks"}));
}

TEST(DeckGroups, ADeckThatCannotBeReadIsRefusedWhere) {
    const struct {
        const char* deck;
        const char* message;
    } cases[] = {
        {"*ELEMENT\n1, 1\n", "d.inp:1: expected '*ELEMENT, TYPE=T', found '*ELEMENT'"},
        {"*ELEMENT, TYPE=C3D8\n1, 1, 2, 3\n*NSET, NSET=A\n1\n",
         "d.inp:2: expected 8 nodes of C3D8 element 1, found 3"},
        {"*ELEMENT, TYPE=C3D20\n1, 1, 2, 3\n", "d.inp:2: expected 20 nodes of C3D20 element 1, found 3"},
        {"*ELEMENT, TYPE=U1\n1, 1, 2,\n** a comment\n*NSET, NSET=A\n1\n",
         "d.inp:2: expected more nodes of U1 element 1 after its line ending with a comma, found "
         "none"},
        {"*ELEMENT, TYPE=T3D2\n1, 1, 2, 3\n",
         "d.inp:2: expected 2 nodes of T3D2 element 1, found 3 in '1, 1, 2, 3'"},
        {"*ELEMENT, TYPE=T3D2\n1, 1, 2\n1, 2, 3\n",
         "d.inp:3: expected an element label not given before, found '1'"},
        {"*ELEMENT, TYPE=T3D2\n1, 1, x\n",
         "d.inp:2: expected a node label (a whole number from 1), found 'x'"},
        {"*NSET\n1\n", "d.inp:1: expected '*NSET, NSET=NAME', found '*NSET'"},
        {"*ELSET, ELSET=\n1\n", "d.inp:1: expected '*ELSET, ELSET=NAME', found '*ELSET, ELSET='"},
        {"*NSET, NSET=A\nB\n", "d.inp:2: expected a label or a node set defined above, found 'B'"},
        {"*ELSET, ELSET=A\nB\n*ELSET, ELSET=B\n1\n",
         "d.inp:2: expected a label or an element set defined above, found 'B'"},
        // A set whose card gave it nothing is not defined, as the solver takes it.
        {"*NSET, NSET=E\n*NSET, NSET=F\nE\n",
         "d.inp:3: expected a label or a node set defined above, found 'E'"},
        {"*NSET, NSET=A, GENERATE\n1\n",
         "d.inp:2: expected 'first, last[, step]' of a GENERATE line, found '1'"},
        {"*NODE\n1\n5\n*NSET, NSET=A, GENERATE\n5, 1\n",
         "d.inp:5: expected a last label not below the first, found '5, 1'"},
        {"*NODE\n1\n5\n*NSET, NSET=A, GENERATE\n1, 5, 0\n",
         "d.inp:5: expected a step (a whole number from 1), found '0'"},
        {"*SOLID SECTION, ELSET=X, MATERIAL=M\n",
         "d.inp:1: expected an element set defined above, found 'X'"},
        {"*INCLUDE\n", "d.inp:1: expected '*INCLUDE, INPUT=FILE', found '*INCLUDE'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deck);
        TempDir dir;
        write_file(dir / "d.inp", c.deck);
        const std::string message = refusal([&] { read_deck_sets(dir / "d.inp"); });
        EXPECT_EQ(message.substr(std::min(message.find("d.inp"), message.size())), c.message);
    }
}

// Nodes 1 to 6 (node 6 on no element), two-node elements 1-2 and 2-3 in A, 2-4 in B, 4-5 in C;
// EALL holds them all. Node 2 has three elements around it, two of A.
const char* const chain =
    "*NODE, NSET=NALL\n1, 0, 0, 0\n2, 1, 0, 0\n3, 2, 0, 0\n4, 1, 2, 0\n5, 1, 4, 0\n6, 0, 0, 3\n"
    "*ELEMENT, TYPE=T3D2, ELSET=A\n1, 1, 2\n2, 2, 3\n*ELEMENT, TYPE=T3D2, ELSET=B\n3, 2, 4\n"
    "*ELEMENT, TYPE=T3D2, ELSET=C\n4, 4, 5\n*ELSET, ELSET=EALL\nA, B, C\n"
    "*NSET, NSET=ENDS\n4\n*NSET, NSET=TIP\n5\n";

// Point masses 1, 3, 2, 4, 5, 6 on nodes 1 to 6 (their translations), by the geometric method.
// Sets A and B chosen: node 2 is 2/3 A's and 1/3 B's, node 4 half B's and half in no group. A:
// mass 1 + 2/3 3 + 2 = 5, first moments x 2/3 3 + 2 2 = 6, y 0: centre (1.2, 0, 0). B: mass
// 1/3 3 + 1/2 4 = 3, x 1 + 2 = 3, y 1/2 4 2 = 4: (1, 4/3, 0). The rest: nodes 4 (half), 5 and 6,
// mass 2 + 5 + 6 = 13, x 2 + 5 = 7, y 4 + 20 = 24, z 18. Shared: nodes 2 and 4, mass 7 on them;
// A's part 2 of 3 on node 2, B's 1 + 2 of 3 + 4, the rest's 2 of 4.
TEST(DeckGroups, ANodeIsSharedByTheElementsAroundIt) {
    TempDir dir;
    write_file(dir / "job.inp", chain);
    Dense mass(36);
    const double m[6] = {1, 3, 2, 4, 5, 6};
    for (int p = 0; p < 6; ++p)
        for (int c = 0; c < 3; ++c) mass.at(6 * p + c, 6 * p + c) = m[p];
    write_file(dir / "m.txt", dense_text(mass));
    const RunResult r = run_batch({"--method", "geometry", "--mass", "m.txt", "--coordinates",
                                   "job.inp", "--ref-point", "0,0,0", "--groups", "job.inp:A,b",
                                   "--json", "out.json"},
                                  dir.path);
    ASSERT_TRUE(r.status == 0 || r.status == 3) << r.err; // (no rotary inertia)
    const json g = json::parse(read_file(dir / "out.json")).at("groups");
    const struct {
        const char* name;
        double mass, cg[3];
        long long shared;
        double from_shared, on_shared;
    } expected[] = {{"A", 5, {1.2, 0, 0}, 1, 2, 3},
                    {"B", 3, {1, 4.0 / 3, 0}, 2, 3, 7},
                    {"(in no group)", 13, {7.0 / 13, 24.0 / 13, 18.0 / 13}, 1, 2, 4}};
    ASSERT_EQ(g.at("groups").size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        const json& p = g.at("groups")[k];
        SCOPED_TRACE(expected[k].name);
        EXPECT_EQ(p.at("name"), expected[k].name);
        EXPECT_NEAR(p.at("mass").get<double>(), expected[k].mass, 1e-13);
        const char* axes[3] = {"x", "y", "z"};
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(p.at("centre_of_gravity").at(axes[i]).get<double>(), expected[k].cg[i],
                        1e-13);
        EXPECT_EQ(p.at("shared_nodes"), expected[k].shared);
        EXPECT_NEAR(p.at("mass_from_shared_nodes").get<double>(), expected[k].from_shared, 1e-13);
        EXPECT_NEAR(p.at("mass_on_shared_nodes").get<double>(), expected[k].on_shared, 1e-13);
    }
    EXPECT_EQ(g.at("shared_nodes"), 2);
    EXPECT_NEAR(g.at("mass_on_shared_nodes").get<double>(), 7.0, 1e-13);
    EXPECT_LT(g.at("sum_difference").get<double>(), 1e-15);
}

// Which sets a choice takes, and the choices refused.
TEST(DeckGroups, TheSetsChosen) {
    TempDir dir;
    write_file(dir / "job.inp", chain);
    write_file(dir / "g.txt", "a: 1\n");
    const std::string deck = dir / "job.inp";
    const struct {
        const char* choice;
        const char* names; // or the refusal, after the deck's name
    } cases[] = {
        {"", "A B C"}, // no sections: every element set but EALL, which holds them all
        {":ELSET", "A B C"},
        {":nset", "ENDS TIP"}, // not NALL, which holds every node
        {":B, a,TIP", "B A TIP"}, // a node set beside element sets it shares no node with
        {":NSET=tip", "TIP"},
        {":X", ": expected the name of a set of the deck, found 'X'"},
        {":NSET=A", ": expected the name of a node set of the deck, found 'A'"},
        {":ELSET=TIP", ": expected the name of an element set of the deck, found 'TIP'"},
        {":A,a", ": expected each set named once, found 'a' twice"},
        {":A,", ": expected set names separated by commas after ':', found 'A,'"},
        {":EALL,B", ": expected element sets that share no element, found element 3 in 'EALL' "
                    "and 'B': name the sets to report, "},
        {":B,ENDS", ": expected sets that share no node but on the boundaries of element sets, "
                    "found node 4 in 'B' and 'ENDS'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        std::string got;
        try {
            for (const NodeGroup& g : read_node_groups(deck + c.choice))
                got += (got.empty() ? "" : " ") + g.name;
        } catch (const Error& e) {
            got = e.message.substr(std::min(deck.size(), e.message.size()));
        }
        const bool refused = c.names[0] == ':'; // (a refusal's end names the deck again)
        EXPECT_EQ(refused ? got.substr(0, std::string(c.names).size()) : got, c.names) << got;
    }
    EXPECT_EQ(refusal([&] { read_node_groups(dir / "g.txt:A"); }),
              dir / "g.txt" + ": expected a solver input deck, whose sets ':A' chooses, found a "
                              "groups file (its first line does not start with '*')");
}

} // namespace
