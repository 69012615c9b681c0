#!/usr/bin/env python3
"""A CalculiX deck of a solid block of NX x NY x NZ eight-node steel bricks (5 x 4 x 3 cm), its corner
at (3, -1, 2), that asks the solver for its stiffness and mass:
    python3 bench/batch/solid_deck.py FILE NX NY NZ"""
import sys
path, nx, ny, nz = sys.argv[1], *map(int, sys.argv[2:5])
a, b, c = 0.05, 0.04, 0.03
def label(i, j, k): return 1 + i + (nx + 1) * (j + (ny + 1) * k)
with open(path, "w") as f:
    f.write("*NODE\n")
    for k in range(nz + 1):
        for j in range(ny + 1):
            for i in range(nx + 1):
                f.write("%d, %.17g, %.17g, %.17g\n" % (label(i, j, k), i * a + 3, j * b - 1, k * c + 2))
    f.write("*ELEMENT, TYPE=C3D8, ELSET=EALL\n")
    e = 0
    for k in range(nz):
        for j in range(ny):
            for i in range(nx):
                e += 1
                f.write("%d, %d, %d, %d, %d, %d, %d, %d, %d\n" % (e, label(i, j, k), label(i + 1, j, k),
                        label(i + 1, j + 1, k), label(i, j + 1, k), label(i, j, k + 1),
                        label(i + 1, j, k + 1), label(i + 1, j + 1, k + 1), label(i, j + 1, k + 1)))
    f.write("*MATERIAL, NAME=STEEL\n*ELASTIC\n210000000000., 0.3\n*DENSITY\n7850.\n"
            "*SOLID SECTION, ELSET=EALL, MATERIAL=STEEL\n"
            "*STEP\n*FREQUENCY, SOLVER=MATRIXSTORAGE\n*END STEP\n")
