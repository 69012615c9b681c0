// The model drawn with its figures for ParaView and other VTK readers: a VTK XML UnstructuredGrid
// file (.vtu) of the nodes with coordinates and their point data (analysis/node_fields.h), and the
// cells of the solver's elements as VTK numbers and orders their nodes.
//
// The file is written here rather than with VTK's own library: the file is a few lines of XML,
// while Debian's libvtk9-dev would pull hundreds of packages into every build.
#pragma once

#include "analysis/node_fields.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// VTK's numbers of the cell types the solver's elements become.
enum VtkCellType : int {
    vtk_vertex = 1,
    vtk_line = 3,
    vtk_triangle = 5,
    vtk_quad = 9,
    vtk_tetra = 10,
    vtk_hexahedron = 12,
    vtk_wedge = 13,
    vtk_pyramid = 14,
    vtk_quadratic_edge = 21,
    vtk_quadratic_triangle = 22,
    vtk_quadratic_quad = 23,
    vtk_quadratic_tetra = 24,
    vtk_quadratic_hexahedron = 25,
    vtk_quadratic_wedge = 26,
};

// A cell: its VTK type and its nodes by label, in VTK's order.
struct VtkCell {
    int type = vtk_vertex;
    std::vector<long long> nodes;
};

// How an element type of the solver becomes a VTK cell: VTK node i is the element's node
// order[i] (0-based), order's size the element's node count.
struct VtkCellShape {
    int type = vtk_vertex;
    std::vector<int> order;
};

// The shape of a CalculiX element type (C3D8, C3D20R, S4, B32R, ...; any case), or none for a type
// without a VTK cell.
std::optional<VtkCellShape> vtk_shape_of(const std::string& element_type);

// An element's cell from its type's shape and its nodes as the deck lists them. Throws Error when
// the count of nodes is not the shape's.
VtkCell vtk_cell_of(const VtkCellShape& shape, const std::vector<long long>& nodes);

// The cells of `f`: each element of f.elements whose type has a VTK cell and whose nodes are all
// among f's nodes, then a vertex for each node that no such cell holds (a model without elements
// is drawn as its nodes). Elements of other types (and the solver's elements whose nodes it
// replaced by nodes of its own, as it does for shells and beams) are left out.
std::vector<VtkCell> model_cells(const NodeFields& f);

// Writes `f` to `file` as a VTK XML UnstructuredGrid in ASCII, every double with the 17 digits
// that give it back: the nodes as points, their labels as the Int64 point data "node", each field
// as Float64 point data, and `cells` (their nodes by label; one not among the points is refused,
// an Error). `path` names the file in messages.
void write_vtu(FILE* file, const std::string& path, const NodeFields& f,
               const std::vector<VtkCell>& cells);

// `f` with its cells (model_cells) written to `path` as write_vtu writes it: beside it under a temporary
// name, then renamed into place, so that a failed writing leaves what was there. Throws Error.
void write_vtu_file(const std::string& path, const NodeFields& f);
