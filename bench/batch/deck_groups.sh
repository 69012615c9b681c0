#!/usr/bin/env bash
# What the groups of a deck's sets cost: a cube of N x N x N eight-node bricks, half in set A, half
# in set B, a unit point mass on each node, by the geometric method (no factorisation, so that the
# groups' share shows):
#   bash bench/batch/deck_groups.sh [N]      (default 50: 125,000 bricks, 397,953 equations)
# Runs quorvel-batch without groups, with a groups file of the same halves by node labels, and
# with --groups on the deck, side by side three times, and prints the median wall time of each.
set -euo pipefail
cd "$(dirname "$0")/../.."
n=${1:-50}
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target quorvel-batch >/dev/null
exe=build/release/src/batch/quorvel-batch
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" "$n" <<'PY'
import sys
work, n = sys.argv[1], int(sys.argv[2])
N = n + 1
def label(i, j, k): return 1 + i + N * (j + N * k)
with open(work + "/job.inp", "w") as f:
    f.write("*NODE\n")
    for k in range(N):
        for j in range(N):
            for i in range(N):
                f.write("%d, %g, %g, %g\n" % (label(i, j, k), 0.1 * i, 0.1 * j, 0.1 * k))
    for half, name in ((0, "A"), (1, "B")):
        f.write("*ELEMENT, TYPE=C3D8, ELSET=%s\n" % name)
        for k in range(n):
            for j in range(n):
                for i in range(half * n // 2, (half + 1) * n // 2):
                    f.write("%d, %d, %d, %d, %d, %d, %d, %d, %d\n" % (
                        1 + i + n * (j + n * k), label(i, j, k), label(i + 1, j, k),
                        label(i + 1, j + 1, k), label(i, j + 1, k), label(i, j, k + 1),
                        label(i + 1, j, k + 1), label(i + 1, j + 1, k + 1), label(i, j + 1, k + 1)))
    f.write("*SOLID SECTION, ELSET=A, MATERIAL=M\n*SOLID SECTION, ELSET=B, MATERIAL=M\n")
with open(work + "/m.txt", "w") as f:
    for p in range(1, N ** 3 + 1):
        for c in (1, 2, 3):
            f.write("%d %d %d %d 1.0\n" % (p, c, p, c))
# The same halves by node labels (the interface plane in the first), for the groups file.
middle = n // 2
with open(work + "/groups.txt", "w") as f:
    f.write("A: " + ", ".join(str(label(i, j, k)) for k in range(N) for j in range(N)
                              for i in range(middle + 1)) + "\n")
    f.write("B: " + ", ".join(str(label(i, j, k)) for k in range(N) for j in range(N)
                              for i in range(middle + 1, N)) + "\n")
PY
declare -A times
for run in 1 2 3; do
  for case in none file deck; do
    args=(--method geometry --mass "$work/m.txt" --coordinates "$work/job.inp" --ref-point 0,0,0
          --report "$work/out.txt")
    [ "$case" = file ] && args+=(--groups "$work/groups.txt")
    [ "$case" = deck ] && args+=(--groups "$work/job.inp")
    start=$(date +%s.%N)
    "$exe" "${args[@]}" >/dev/null
    times[$case]+="$(echo "$(date +%s.%N) - $start" | bc) "
  done
done
for case in none file deck; do
  echo "$case: median $(echo ${times[$case]} | tr ' ' '\n' | sort -n | sed -n 2p) s of ${times[$case]}"
done
