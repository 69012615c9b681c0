#!/usr/bin/env python3
"""Writes the expected transcripts, report files and dumps of the 12-dof sample model.

The values come from the model's hand-worked results (the stiffness table, the inverse and the
rigid-body mass matrices below); the texts and conversions are the program's documented ones.
Python's % conversions are C's printf conversions. The inverse for node 2, whose zero signs
depend on the elimination order, comes from an independent transcription of the elimination
into Python floats; it also reproduces the hand-worked inverse for node 1 bit for bit.
"""
import os
import sys

K = [[4, 0, 0, 0, 8, -4, -4, 0, 0, 0, 0, 0],
     [0, 1, 0, -2, 0, 4, 0, -1, 0, 0, 0, -2],
     [0, 0, 1, 1, -4, 0, 0, 0, -1, 0, 2, 0],
     [0, -2, 1, 7, -4, -8, 0, 2, -1, -2, 2, 4],
     [8, 0, -4, -4, 36, -8, -8, 0, 4, 0, -12, 0],
     [-4, 4, 0, -8, -8, 24, 4, -4, 0, 0, 0, -12],
     [-4, 0, 0, 0, -8, 4, 4, 0, 0, 0, 0, 0],
     [0, -1, 0, 2, 0, -4, 0, 1, 0, 0, 0, 2],
     [0, 0, -1, -1, 4, 0, 0, 0, 1, 0, -2, 0],
     [0, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 0],
     [0, 0, 2, 2, -12, 0, 0, 0, -2, 0, 8, 0],
     [0, -2, 0, 4, 0, -12, 0, 2, 0, 0, 0, 8]]
K = [[float(x) for x in row] for row in K]

z = -0.0
INV1 = [[0.25, 0, 0, 0, 0, 0], [0, 2, 0, 0, 0, -0.5], [z, z, 2, z, 0.5, z],
        [0, 0, 0, 0.5, 0, 0], [0, 0, 0.5, 0, 0.25, 0], [z, -0.5, z, z, z, 0.25]]
CC1 = [[-1, 0, 0, 0, -2, 1], [0, -1, 0, 2, 0, -2], [0, 0, -1, -1, 2, 0],
       [0, 0, 0, -1, 0, 0], [0, 0, 0, 0, -1, 0], [0, 0, 0, 0, 0, -1]]
M2_1 = [[4, 0, 0, 0, 6, -3], [0, 4, 0, -6, 0, 6], [0, 0, 4, 3, -6, 0],
        [0, -6, 3, 15.5, -6, -12], [6, 0, -6, -6, 24.5, -6], [-3, 6, 0, -12, -6, 15.5]]
M2_2 = [[4, 0, 0, 0, -2, 1], [0, 4, 0, 2, 0, -2], [0, 0, 4, -1, 2, 0],
        [0, 2, -1, 5.5, -2, -4], [-2, 0, 2, -2, 8.5, -2], [1, -2, 0, -4, -2, 5.5]]
INERTIA = [[4.25, -1.5, -3], [-1.5, 6.5, -1.5], [-3, -1.5, 4.25]]
CG = {1: (1.5, 0.75, 1.5), 2: (-0.5, -0.25, -0.5)}


def elimination_inverse(k22):
    """The elimination with successive row exchanges, in the documented order of operations."""
    m = len(k22)
    a = [row[:] for row in k22]
    inv = [[1.0 if r == c else 0.0 for c in range(m)] for r in range(m)]

    def search(i):
        big = abs(a[i][i])
        for r in range(i + 1, m):
            if abs(a[r][i]) > big:
                big = abs(a[r][i])
                a[r], a[i] = a[i], a[r]
                inv[r], inv[i] = inv[i], inv[r]

    for i in range(m):
        search(i)
    for i in range(m):
        search(i)
        for r in range(i + 1, m):
            f = a[r][i] / a[i][i]
            for c in range(m):
                inv[r][c] = inv[r][c] + (-inv[i][c] * a[r][i]) / a[i][i]
            for c in range(i, m):
                a[r][c] = a[r][c] - f * a[i][c]
                if abs(a[r][c]) < 1e-10:
                    a[r][c] = 0.0
    for c in range(m):
        inv[m - 1][c] = inv[m - 1][c] / a[m - 1][m - 1]
        for i in range(m - 2, -1, -1):
            for j in range(i + 1, m):
                inv[i][c] = inv[i][c] - inv[j][c] * a[i][j]
            inv[i][c] = inv[i][c] / a[i][i]
    return inv


def product(inv, k21):
    out = []
    for i in range(len(inv)):
        row = []
        for j in range(6):
            s = 0.0
            for k in range(len(inv)):
                s = s + inv[i][k] * k21[k][j]
            row.append(s)
        out.append(row)
    return out


def dump(rows, fmt):
    return ''.join(''.join(fmt % float(x) for x in row) + '\n' for row in rows)


def blocks(node):
    order = list(range(12)) if node == 1 else list(range(6, 12)) + list(range(6))
    k = [[K[r][c] for c in order] for r in order]
    k21 = [row[:6] for row in k[6:]]
    k22 = [row[6:] for row in k[6:]]
    return k21, k22


def report_blocks(node, m2):
    xg, yg, zg = CG[node]
    cg = ("\n\n CG coordinates relative to location of selected node \n\n"
          " xg = %8.4g  \n yg = %8.4g  \n zg = %8.4g  \n" % (xg, yg, zg))
    masses = ("\n\n Mass Values \n\n mx= %8.4g \n my= %8.4g \n mz= %8.4g \n"
              "\n Average mass = %8.4g \n" % (m2[0][0], m2[1][1], m2[2][2], 4.0))
    inertia = "\n\n Mass Moments of Inertia Matrix about CG \n\n" + ''.join(
        " %8.4g \t %8.4g \t %8.4g \n" % tuple(row) for row in INERTIA)
    return cg, masses, inertia


def transcript(node, m2):
    cg, masses, inertia = report_blocks(node, m2)
    dofs = range(6 * node - 6, 6 * node)
    return ("\n\n quorvel  ver 1.3  March 24, 2010 \n"
            " This program calculates the mass properties for a dynamic system \n"
            " from its unconstrained mass and stiffness matrices. \n\n"
            " The model must have 6 dof per node. \n\n"
            "\n The maximum matrix size is: (5100 x 5100) \n"
            "\n Enter the units system \n 1=English  2=metric "
            " mass unit = kg  stiffness unit = N/m "
            "\n\n Enter the input mass matrix filename \n"
            "\n\n\n *** Important Note: the input stiffness matrix should be double precision format ***\n"
            "\n Enter the input stiffness matrix filename \n"
            "\n\n Enter the output reduced mass matrix filename \n"
            "\n n=12 \n\n reading mass \n\n\n"
            "\n reading stiffness \n"
            "\n Enter retained node number:  \n"
            "\n Retained dof \n" + " %d %d %d %d %d %d \n" % tuple(dofs) +
            "\n\n Pivot \n\n partition \n\n transformation matrix \n"
            "\n\n Rigid-body Mass Matrix\n\n" +
            ''.join(''.join(" %11.4g \t" % float(x) for x in row) + "\n" for row in m2) +
            cg + masses + inertia +
            "\n\n Output file = report.txt \n\n"
            "\n\n Calculation complete. \n Press any key to exit.")


def report(node, m2):
    cg, masses, inertia = report_blocks(node, m2)
    return ("\n Rigid-body Mass Matrix\n\n" +
            ''.join(''.join("%10.5e \t" % float(x) for x in row) + "\n" for row in m2) +
            cg + masses + inertia)


def main():
    # The files go beside this script unless another folder is named (the check that the
    # committed files are this script's output writes them elsewhere).
    if len(sys.argv) > 2:
        sys.exit('usage: write_golden.py [FOLDER]')
    here = sys.argv[1] if len(sys.argv) == 2 else os.path.dirname(os.path.abspath(__file__))
    for node, m2 in ((1, M2_1), (2, M2_2)):
        k21, k22 = blocks(node)
        inv = elimination_inverse(k22)
        if node == 1:
            assert [[repr(x) for x in r] for r in inv] == [[repr(float(x)) for x in r] for r in INV1]
            assert product(inv, k21) == [[float(x) for x in r] for r in CC1]
        files = {
            'transcript.txt': transcript(node, m2),
            'report.txt': report(node, m2),
            'aK22.out': dump([row[:6] for row in k22], " %10.4g"),
            'aK21.out': dump(k21, " %10.4g"),
            'ainvK22.out': dump(inv, " %10.4g \t"),
            'aCC.out': dump(product(inv, k21), " %10.4g"),
        }
        folder = os.path.join(here, 'node%d' % node)
        os.makedirs(folder, exist_ok=True)
        for name, text in files.items():
            with open(os.path.join(folder, name), 'w', newline='') as f:
                f.write(text)


main()
