// The .vtu writer's bytes on a small example written out by hand, and the solver's element types
// as VTK cells.
#include "model/error.h"
#include "results/vtk_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

std::string written(const NodeFields& f, const std::vector<VtkCell>& cells) {
    FILE* file = std::tmpfile();
    write_vtu(file, "picture.vtu", f, cells);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

NodeFields two_nodes() {
    NodeFields f;
    f.done = true;
    f.labels = {3, 7};
    f.points = {{0.0, 0.0, 0.0}, {1.5, -2.0, 0.25}};
    f.fields = {{"mass", 1, {2.0, 0.1}}, {"mechanism", 3, {0.0, 0.0, 0.0, 1.0, -0.5, 0.0}}};
    return f;
}

TEST(VtkFile, ElementsBecomeCellsAndTheOtherNodesVertices) {
    // Nodes 1..9; the elements name nodes by label, 50 being no node of the model.
    NodeFields f;
    for (long long label = 1; label <= 9; ++label) {
        f.labels.push_back(label);
        f.points.push_back({static_cast<double>(label), 0.0, 0.0});
    }
    f.elements = {
        {"C3D4", {1, 2, 3, 4}},       // a tetrahedron, in the deck's order
        {"B32R", {4, 5, 6}},          // the middle node goes last: VTK's quadratic edge
        {"C3D4", {5, 6, 7, 50}},      // a node not in the model: left out
        {"USER1", {7, 8}},            // a type without a cell: left out
        {"T3D2", {1, 2, 3}},          // the wrong count of nodes for the type: left out
    };
    const std::vector<VtkCell> cells = model_cells(f);
    const std::vector<std::pair<int, std::vector<long long>>> expected = {
        {vtk_tetra, {1, 2, 3, 4}}, {vtk_quadratic_edge, {4, 6, 5}},
        {vtk_vertex, {7}}, {vtk_vertex, {8}}, {vtk_vertex, {9}}};
    ASSERT_EQ(cells.size(), expected.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(cells[i].type, expected[i].first) << i;
        EXPECT_EQ(cells[i].nodes, expected[i].second) << i;
    }
}

TEST(VtkFile, TwoNodesWrittenByteForByte) {
    const NodeFields f = two_nodes();
    EXPECT_EQ(written(f, model_cells(f)),
              R"(<?xml version="1.0"?>
<VTKFile type="UnstructuredGrid" version="0.1" byte_order="LittleEndian">
  <UnstructuredGrid>
    <Piece NumberOfPoints="2" NumberOfCells="2">
      <PointData>
        <DataArray type="Int64" Name="node" format="ascii">
          3
          7
        </DataArray>
        <DataArray type="Float64" Name="mass" format="ascii">
          2
          0.10000000000000001
        </DataArray>
        <DataArray type="Float64" Name="mechanism" NumberOfComponents="3" format="ascii">
          0 0 0
          1 -0.5 0
        </DataArray>
      </PointData>
      <Points>
        <DataArray type="Float64" NumberOfComponents="3" format="ascii">
          0 0 0
          1.5 -2 0.25
        </DataArray>
      </Points>
      <Cells>
        <DataArray type="Int64" Name="connectivity" format="ascii">
          0
          1
        </DataArray>
        <DataArray type="Int64" Name="offsets" format="ascii">
          1
          2
        </DataArray>
        <DataArray type="UInt8" Name="types" format="ascii">
          1
          1
        </DataArray>
      </Cells>
    </Piece>
  </UnstructuredGrid>
</VTKFile>
)");
}

TEST(VtkFile, ElementCellsAreNumberedByPlaceAndRefusedOffTheNodes) {
    NodeFields f = two_nodes();
    f.labels = {1, 2, 5};
    f.points.push_back({4.0, 0.0, 0.0});
    f.fields.clear();
    // A three-node beam lists its middle node second; VTK wants it last.
    const auto beam = vtk_shape_of("b32r");
    ASSERT_TRUE(beam);
    const std::string text = written(f, {vtk_cell_of(*beam, {1, 2, 5}), {vtk_vertex, {5}}});
    EXPECT_NE(text.find("Name=\"connectivity\" format=\"ascii\">\n          0 2 1\n          2\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Name=\"offsets\" format=\"ascii\">\n          3\n          4\n"),
              std::string::npos);
    EXPECT_NE(text.find("Name=\"types\" format=\"ascii\">\n          21\n          1\n"),
              std::string::npos);
    try {
        written(f, {{vtk_line, {1, 9}}});
        FAIL() << "a cell on a node without coordinates was written";
    } catch (const Error& e) {
        EXPECT_EQ(e.message, "picture.vtu: a cell's node 9 has no coordinates");
    }
    f.fields = {{"mass", 1, {1.0}}};
    EXPECT_THROW(written(f, {}), Error); // a value short
}

TEST(VtkFile, SolverElementTypesAsVtkCells) {
    // VTK's types and orders (VTK's cell documentation) against the solver's node numbering (its
    // manual's element figures): corners first, then the mid-side nodes edge by edge.
    const std::vector<int> same8{0, 1, 2, 3, 4, 5, 6, 7};
    struct Case {
        const char* type;
        int vtk;
        std::vector<int> order;
    };
    const Case cases[] = {
        {"C3D4", 10, {0, 1, 2, 3}},
        {"C3D10", 24, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"C3D8", 12, same8},
        {"c3d8r", 12, same8},
        {"C3D20R", 25, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {"C3D6", 13, {0, 2, 1, 3, 5, 4}},
        {"C3D15", 26, {0, 2, 1, 3, 5, 4, 8, 7, 6, 11, 10, 9, 12, 14, 13}},
        {"S3", 5, {0, 1, 2}},
        {"S4R", 9, {0, 1, 2, 3}},
        {"CPS4", 9, {0, 1, 2, 3}},
        {"S6", 22, {0, 1, 2, 3, 4, 5}},
        {"S8R", 23, same8},
        {"B31", 3, {0, 1}},
        {"T3D2", 3, {0, 1}},
        {"B32", 21, {0, 2, 1}},
        {"MASS", 1, {0}},
    };
    for (const Case& c : cases) {
        const auto shape = vtk_shape_of(c.type);
        ASSERT_TRUE(shape) << c.type;
        EXPECT_EQ(shape->type, c.vtk) << c.type;
        EXPECT_EQ(shape->order, c.order) << c.type;
    }
    EXPECT_FALSE(vtk_shape_of("DCOUP3D"));
    EXPECT_FALSE(vtk_shape_of("C3D8X"));
    const VtkCell hex = vtk_cell_of(*vtk_shape_of("C3D8"), {11, 12, 13, 14, 15, 16, 17, 18});
    EXPECT_EQ(hex.nodes, (std::vector<long long>{11, 12, 13, 14, 15, 16, 17, 18}));
    EXPECT_THROW(vtk_cell_of(*vtk_shape_of("C3D8"), {1, 2, 3, 4}), Error);
}

TEST(VtkFile, MechanismDrawnAlongTheBasicAxes) {
    // Node 2 is displaced along axes of its own: its x along basic y, its y along basic -x.
    NodeCoordinates xyz;
    xyz.points = {{1, {0.0, 0.0, 0.0}}, {2, {1.0, 0.0, 0.0}}, {3, {2.0, 0.0, 0.0}}};
    NodeAxes turned;
    turned.frame = 5;
    turned.e[0][0] = 0.0, turned.e[0][1] = 1.0;
    turned.e[1][0] = -1.0, turned.e[1][1] = 0.0;
    xyz.axes = {NodeAxes(), turned, NodeAxes()};
    // Node 4 has no coordinates: not drawn.
    const DofMap map({{1, 3}, {2, 1}, {2, 2}, {2, 6}, {4, 1}});
    MechanismFound m;
    m.mechanisms = 1;
    m.motions = {1.0, -2.0, 0.5, 7.0, 9.0};
    NodeFields f = model_nodes(map, xyz);
    add_mechanisms(f, m, map, xyz);
    ASSERT_EQ(f.labels, (std::vector<long long>{1, 2}));
    ASSERT_EQ(f.fields.size(), 1u);
    EXPECT_EQ(f.fields[0].name, "mechanism");
    // Node 2 moves by (-0.5, -2, 0), length sqrt(4.25), the most: scaled by -1 / that length so
    // that its largest component is positive; the rotation (component 6) is not drawn.
    const double s = -1.0 / std::sqrt(4.25);
    const std::vector<double> expected{0.0, 0.0, s, -0.5 * s, -2.0 * s, 0.0};
    ASSERT_EQ(f.fields[0].values.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_DOUBLE_EQ(f.fields[0].values[i], expected[i]) << i;
}

} // namespace
