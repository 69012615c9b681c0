#!/usr/bin/env python3
"""The same job as the program, done with NumPy and LAPACK, for timing side by side.

Reads both matrix files, moves the retained node's dofs to the front, inverts K22 with LAPACK,
forms CC = K22^-1 K21 and the rigid-body mass matrix M2 = C^T M C, and writes the inverse dump
with the program's value format.

    peer.py MASS STIFF NODE [DUMP]
"""
import sys

import numpy as np


def main():
    mass_file, stiff_file, node = sys.argv[1], sys.argv[2], int(sys.argv[3])
    dump = sys.argv[4] if len(sys.argv) > 4 else "ainvK22.out"
    mass = np.fromfile(mass_file, sep=" ")
    n = int(np.sqrt(mass.size))
    M = mass[: n * n].reshape(n, n)
    K = np.fromfile(stiff_file, sep=" ")[: n * n].reshape(n, n)
    # Dof i exchanged with dof 6 (node - 1) + i, for i = 0 .. 5 in turn.
    order = np.arange(n)
    for i in range(6):
        k = 6 * (node - 1) + i
        order[i], order[k] = order[k], order[i]
    K = K[np.ix_(order, order)]
    M = M[np.ix_(order, order)]
    K21, K22 = K[6:, :6], K[6:, 6:]
    K22inv = np.linalg.inv(K22)
    np.savetxt(dump, K22inv, fmt=" %10.4g \t", delimiter="")
    CC = K22inv @ K21
    C = np.vstack([np.eye(6), -CC])
    M2 = C.T @ (M @ C)
    np.set_printoptions(precision=4, linewidth=120)
    print(M2)


if __name__ == "__main__":
    main()
