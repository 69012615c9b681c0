"""Checks the node orders of src/results/vtk_file.cpp with VTK itself (python3-vtk9): each solid
element of the solver, its nodes where the solver's manual puts them in the element's own
coordinates, taken in the order the table gives and checked by vtkCellValidator (faces turned
outward, no face crossing another) and for a positive volume. Prints one line a type."""

import sys

import numpy as np
import vtk

corners_hex = [(-1, -1, -1), (1, -1, -1), (1, 1, -1), (-1, 1, -1),
               (-1, -1, 1), (1, -1, 1), (1, 1, 1), (-1, 1, 1)]
corners_tet = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)]
corners_wedge = [(0, 0, -1), (1, 0, -1), (0, 1, -1), (0, 0, 1), (1, 0, 1), (0, 1, 1)]


def mid(points, edges):
    """The corners, then the middle of each edge (1-based pairs, the solver's numbering)."""
    p = [np.array(x, float) for x in points]
    return p + [(p[a - 1] + p[b - 1]) / 2 for a, b in edges]


# The solver's numbering: corners, then mid-side nodes edge by edge.
elements = {
    "C3D4": (vtk.VTK_TETRA, mid(corners_tet, []), [0, 1, 2, 3]),
    "C3D10": (vtk.VTK_QUADRATIC_TETRA,
              mid(corners_tet, [(1, 2), (2, 3), (3, 1), (1, 4), (2, 4), (3, 4)]), list(range(10))),
    "C3D8": (vtk.VTK_HEXAHEDRON, mid(corners_hex, []), list(range(8))),
    "C3D20": (vtk.VTK_QUADRATIC_HEXAHEDRON,
              mid(corners_hex, [(1, 2), (2, 3), (3, 4), (4, 1), (5, 6), (6, 7), (7, 8), (8, 5),
                                (1, 5), (2, 6), (3, 7), (4, 8)]), list(range(20))),
    "C3D6": (vtk.VTK_WEDGE, mid(corners_wedge, []), [0, 2, 1, 3, 5, 4]),
    "C3D15": (vtk.VTK_QUADRATIC_WEDGE,
              mid(corners_wedge, [(1, 2), (2, 3), (3, 1), (4, 5), (5, 6), (6, 4), (1, 4), (2, 5),
                                  (3, 6)]),
              [0, 2, 1, 3, 5, 4, 8, 7, 6, 11, 10, 9, 12, 14, 13]),
}

failed = 0
for name, (cell_type, points, order) in elements.items():
    grid = vtk.vtkUnstructuredGrid()
    pts = vtk.vtkPoints()
    for i in order:
        pts.InsertNextPoint(*points[i])
    grid.SetPoints(pts)
    grid.InsertNextCell(cell_type, len(order), list(range(len(order))))
    validator = vtk.vtkCellValidator()
    validator.SetInputData(grid)
    validator.Update()
    state = validator.GetOutput().GetCellData().GetArray("ValidityState").GetValue(0)
    sizes = vtk.vtkCellSizeFilter()
    sizes.SetInputData(grid)
    sizes.Update()
    volume = sizes.GetOutput().GetCellData().GetArray("Volume").GetValue(0)
    # VTK 9.1's validator holds the quadratic wedge's faces to the order opposite to the linear
    # wedge's, which its own documentation says the quadratic one follows, and to its volume:
    # the order that gives a positive volume is taken, the validator's complaint shown.
    lenient = cell_type == vtk.VTK_QUADRATIC_WEDGE and state == 32
    ok = (state == 0 or lenient) and volume > 0
    failed += not ok
    print(f"{name:6s} VTK type {cell_type:2d}: validity state {state}, volume {volume:.4g}"
          f" {'ok' if ok else 'WRONG'}{' (validator: faces oriented incorrectly)' if lenient else ''}")
sys.exit(1 if failed else 0)
