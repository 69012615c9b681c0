"""The cost of handing a model to quorvel: the Python module's call against what a user does
without it, writing the two matrices to files and running quorvel-batch on them.

    PYTHONPATH=build/release/src/python python3 bench/python/handoff.py [--runs 3] [--grid 26 26 25]

The model is the tests' free-free frame (tests/python/models.py) of 6 x nx x ny x nz dofs, about
10^5 by default. Each way is timed `runs` times; the medians are printed side by side, with the
largest difference of the rigid-body mass matrices between the ways.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import scipy.io
import scipy.sparse as sp

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
import models  # noqa: E402
import quorvel  # noqa: E402


def plain_write(path, A):
    """Matrix Market coordinate, the lower triangle, values with 17 digits, by numpy.savetxt."""
    L = sp.tril(A, format="coo")
    with open(path, "w") as f:
        f.write("%%MatrixMarket matrix coordinate real symmetric\n")
        f.write(f"{L.shape[0]} {L.shape[1]} {L.nnz}\n")
        np.savetxt(f, np.column_stack([L.row + 1, L.col + 1, L.data]), fmt="%d %d %.17g")


def run_batch(exe, folder, suffix):
    out = subprocess.run([exe, "--mass", os.path.join(folder, "M" + suffix), "--stiffness",
                          os.path.join(folder, "K" + suffix), "--node", "1", "--json", "-"],
                         capture_output=True, text=True, check=True)
    import json
    return np.array(json.loads(out.stdout)["rigid_body_mass_matrix"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--grid", type=int, nargs=3, default=[26, 26, 25])
    parser.add_argument("--batch", default=os.path.join(ROOT, "build/release/src/batch/quorvel-batch"))
    a = parser.parse_args()
    M, K, _ = models.frame(*a.grid)
    print(f"model: {M.shape[0]} dofs, {K.nnz} stiffness and {M.nnz} mass entries (both "
          f"triangles); {a.runs} runs each; medians in seconds")
    times = {k: [] for k in ("module", "mmwrite", "batch on mmwrite files", "plain write",
                             "batch on plain files")}
    results = {}
    with tempfile.TemporaryDirectory() as folder:
        for _ in range(a.runs):
            t = time.perf_counter()
            results["module"] = quorvel.mass_properties(M, K, node=1).rigid_body_mass_matrix
            times["module"].append(time.perf_counter() - t)

            t = time.perf_counter()
            scipy.io.mmwrite(os.path.join(folder, "M.mtx"), M)
            scipy.io.mmwrite(os.path.join(folder, "K.mtx"), K)
            times["mmwrite"].append(time.perf_counter() - t)
            t = time.perf_counter()
            results["mmwrite"] = run_batch(a.batch, folder, ".mtx")
            times["batch on mmwrite files"].append(time.perf_counter() - t)

            t = time.perf_counter()
            plain_write(os.path.join(folder, "M.txt"), M)
            plain_write(os.path.join(folder, "K.txt"), K)
            times["plain write"].append(time.perf_counter() - t)
            t = time.perf_counter()
            results["plain"] = run_batch(a.batch, folder, ".txt")
            times["batch on plain files"].append(time.perf_counter() - t)
    med = {k: statistics.median(v) for k, v in times.items()}
    print(f"{'module call':32s} {med['module']:8.2f}")
    print(f"{'scipy.io.mmwrite M and K':32s} {med['mmwrite']:8.2f}   "
          f"+ quorvel-batch {med['batch on mmwrite files']:8.2f}   "
          f"= {med['mmwrite'] + med['batch on mmwrite files']:8.2f}")
    print(f"{'numpy.savetxt M and K':32s} {med['plain write']:8.2f}   "
          f"+ quorvel-batch {med['batch on plain files']:8.2f}   "
          f"= {med['plain write'] + med['batch on plain files']:8.2f}")
    scale = np.abs(results["module"]).max()
    for way in ("mmwrite", "plain"):
        d = np.abs(results[way] - results["module"]).max() / scale
        print(f"max |M2 difference| / max |M2|, module vs {way} files: {d:.2e}")
    print("all runs:", {k: [round(x, 2) for x in v] for k, v in times.items()})


if __name__ == "__main__":
    main()
