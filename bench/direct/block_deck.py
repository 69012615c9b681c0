#!/usr/bin/env python3
"""Writes a CalculiX deck of a steel brick of eight-node bricks (C3D8) whose last step makes the
solver write its free-free stiffness and mass (JOB.sti, JOB.mas, JOB.dof).

    python3 bench/direct/block_deck.py OUT.inp [NX NY NZ]

NX x NY x NZ elements (default 40 x 40 x 36: 41 x 41 x 37 = 62,197 nodes, 186,591 equations),
elements of 50 x 40 x 30 mm, the block's corner at (3, -1, 2) m. Prints the closed-form mass,
centre of gravity (from the corner) and inertia about it as one JSON line.
"""
import json
import sys

SIZE = (0.05, 0.04, 0.03)
CORNER = (3.0, -1.0, 2.0)
DENSITY, YOUNG, POISSON = 7850.0, 210e9, 0.3


def main():
    out = sys.argv[1]
    nx, ny, nz = (int(v) for v in sys.argv[2:5]) if len(sys.argv) >= 5 else (40, 40, 36)
    px, py = nx + 1, ny + 1

    def node(i, j, k):
        return 1 + i + px * (j + py * k)

    lines = ["*NODE"]
    for k in range(nz + 1):
        z = CORNER[2] + k * SIZE[2]
        for j in range(ny + 1):
            y = CORNER[1] + j * SIZE[1]
            lines.extend("%d, %.17g, %.17g, %.17g" % (node(i, j, k), CORNER[0] + i * SIZE[0], y, z)
                         for i in range(nx + 1))
    lines.append("*ELEMENT, TYPE=C3D8, ELSET=BLOCK")
    label = 0
    for k in range(nz):
        for j in range(ny):
            for i in range(nx):
                label += 1
                bottom = (node(i, j, k), node(i + 1, j, k), node(i + 1, j + 1, k), node(i, j + 1, k))
                top = tuple(b + px * py for b in bottom)
                lines.append(", ".join(str(v) for v in (label,) + bottom + top))
    lines += ["*MATERIAL, NAME=STEEL", "*ELASTIC", "%r, %r" % (YOUNG, POISSON), "*DENSITY",
              repr(DENSITY), "*SOLID SECTION, ELSET=BLOCK, MATERIAL=STEEL",
              "*STEP", "*FREQUENCY, SOLVER=MATRIXSTORAGE", "*END STEP"]
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")

    L = (nx * SIZE[0], ny * SIZE[1], nz * SIZE[2])
    m = DENSITY * L[0] * L[1] * L[2]
    inertia = [m / 12 * (L[1] ** 2 + L[2] ** 2), m / 12 * (L[0] ** 2 + L[2] ** 2),
               m / 12 * (L[0] ** 2 + L[1] ** 2)]
    print(json.dumps({"nodes": px * py * (nz + 1), "equations": 3 * px * py * (nz + 1), "mass": m,
                      "cg": [v / 2 for v in L], "inertia_about_cg": inertia, "corner": CORNER}))


if __name__ == "__main__":
    main()
