#!/usr/bin/env bash
# A solid block of eight-node bricks through the real FE solver and quorvel-batch, end to end:
#   bash bench/batch/solid_block.sh [NX NY NZ]      (default 40 40 36: 3 x 41 x 41 x 37 = 186,591
#                                                     equations)
# Writes the deck, runs ccx (its matrices), then quorvel-batch with both methods about a point,
# (a corner of the block) and prints the wall time and peak memory of each and the agreement with
# the closed form.
set -euo pipefail
cd "$(dirname "$0")/../.."
nx=${1:-40} ny=${2:-40} nz=${3:-36}
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target quorvel-batch >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 bench/batch/solid_deck.py "$work/job.inp" "$nx" "$ny" "$nz"
cd "$work"
echo "block ${nx} x ${ny} x ${nz} bricks"
/usr/bin/time -f "ccx: %e s wall, %M KB peak" ccx -i job >ccx.log 2>&1 || { tail ccx.log; exit 1; }
grep "ccx:" ccx.log || true
echo "equations: $(wc -l < job.dof)"
/usr/bin/time -f "quorvel-batch: %e s wall, %M KB peak" "$OLDPWD/build/release/src/batch/quorvel-batch" \
    --mass job.mas --stiffness job.sti --coordinates job.inp --ref-point 3,-1,2 --json out.json --verbose >report.txt
python3 - "$nx" "$ny" "$nz" <<'PY'
import json, sys
nx, ny, nz = map(int, sys.argv[1:4])
a, b, c, rho = 0.05, 0.04, 0.03, 7850.0
L = (nx * a, ny * b, nz * c)
m = rho * L[0] * L[1] * L[2]
cg = (L[0] / 2, L[1] / 2, L[2] / 2)  # from the reference point, the corner (3, -1, 2)
I = (m / 12 * (L[1]**2 + L[2]**2), m / 12 * (L[0]**2 + L[2]**2), m / 12 * (L[0]**2 + L[1]**2))
j = json.load(open("out.json"))
print("methods' difference: %.3g" % j["methods_difference"])
print("mass: %.3g relative" % (abs(j["masses"]["average"] - m) / m))
print("cg: %.3g relative to the block" % max(abs(j["centre_of_gravity"][k] - cg[i]) / max(L)
                                              for i, k in enumerate("xyz")))
print("inertia (stiffness method): %.3g relative" % max(abs(j["inertia_about_cg"][i][i] - I[i]) / max(I)
                                                         for i in range(3)))
print("warnings: %d" % j["warnings"])
PY
