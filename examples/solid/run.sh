#!/bin/sh
# A solid model made by the FE solver CalculiX from block.inp, then quorvel-batch on the matrices
# it writes: both methods side by side, about the origin.
#
# Run it from anywhere:  sh run.sh        (needs ccx, Debian package calculix-ccx, and
#                                          quorvel-batch on the PATH or in QUORVEL_BATCH)
# The solver works in a scratch folder (or in QUORVEL_WORK when set, which then keeps
# block.sti, block.mas and block.dof); options given to run.sh go to quorvel-batch.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=${QUORVEL_WORK:-}
if [ -z "$work" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
cp "$here/block.inp" "$work/"
(cd "$work" && ccx -i block >solver.log 2>&1) || { cat "$work/solver.log" >&2; exit 1; }
"${QUORVEL_BATCH:-quorvel-batch}" --mass "$work/block.mas" --stiffness "$work/block.sti" \
    --coordinates "$here/block.inp" --ref-point 0,0,0 "$@"
