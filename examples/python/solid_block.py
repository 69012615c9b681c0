#!/usr/bin/env python3
"""The solid block of ../solid through the Python module, with the matrices in SciPy.

How to run it:  python3 solid_block.py [--json FILE]
  (needs ccx, the Debian package calculix-ccx, and the quorvel module on the Python path:
  installed, or PYTHONPATH=build/release/src/python in a build tree)

What it shows: an engineer's script that already holds a model's matrices as SciPy sparse
matrices (here read from the files the FE solver writes for ../solid/block.inp) hands them to
quorvel.mass_properties with the dof map and the node coordinates, and gets the rigid-body mass
properties and the model checks back as Python objects, with no file written for quorvel. The
figures are those of ../solid/README.md. With --json FILE the whole result is also written there
as quorvel-batch's JSON report.
"""

import json
import os
import subprocess
import sys
import tempfile

import numpy as np
import scipy.sparse as sp

import quorvel

HERE = os.path.dirname(os.path.abspath(__file__))
DECK = os.path.join(HERE, "..", "solid", "block.inp")


def solver_matrices(folder):
    """Runs the solver on the deck in `folder`; returns K, M (upper triangles, SciPy COO) and the
    dof map [(node, component), ...] of their equations."""
    with open(DECK) as src, open(os.path.join(folder, "block.inp"), "w") as dst:
        dst.write(src.read())
    subprocess.run(["ccx", "-i", "block"], cwd=folder, check=True, stdout=subprocess.DEVNULL)
    dofs = []
    with open(os.path.join(folder, "block.dof")) as f:
        for line in f:
            node, component = line.split(".")
            dofs.append((int(node), int(component)))
    n = len(dofs)

    def upper(name):
        rows, cols, values = np.loadtxt(os.path.join(folder, name), unpack=True, ndmin=2)
        return sp.coo_matrix((values, (rows.astype(int) - 1, cols.astype(int) - 1)), shape=(n, n))

    return upper("block.sti"), upper("block.mas"), dofs


def main():
    json_path = None
    if len(sys.argv) == 3 and sys.argv[1] == "--json":
        json_path = sys.argv[2]
    elif len(sys.argv) != 1:
        sys.exit("usage: solid_block.py [--json FILE]")
    with tempfile.TemporaryDirectory() as folder:
        K, M, dofs = solver_matrices(folder)
    r = quorvel.mass_properties(M.tocsr(), K.tocsr(), dof_map=dofs, coordinates=DECK,
                                ref_point=(0.0, 0.0, 0.0))
    np.set_printoptions(precision=6, suppress=True, linewidth=100)
    print(f"equations {len(dofs)}, support chosen: {r.model.support}")
    print(f"mass {r.masses.average:.9g}")
    cg = r.centre_of_gravity
    print(f"centre of gravity ({cg.x:.9g}, {cg.y:.9g}, {cg.z:.9g})")
    print("inertia about the centre of gravity")
    print(r.inertia_about_cg)
    print(f"methods differ by {r.methods_difference:.2e}")
    for c in r.checks:
        print(f"  {'WARNING' if c.warning else 'ok     '} {c.title}: {c.value:.3e}")
    if json_path:
        with open(json_path, "w") as f:
            json.dump(r.json, f, indent=1)
    return 3 if r.warnings else 0


if __name__ == "__main__":
    sys.exit(main())
