#!/usr/bin/env bash
# The direct engine (CHOLMOD) and the iterative engine (CG with GAMG) of quorvel-batch side by
# side, on a compact lattice of six-dof beams (bench/batch's frame writer, tilted, the hardest
# shape for a factorisation) and on a solid block of bricks through the FE solver (ccx, three dofs
# a node, onto a support): the median wall time and peak memory of RUNS runs of each, the
# iterative engine's convergence, and the agreement of the rigid-body mass matrix of the two and
# with the geometry.
#
# usage: bench/engines/run.sh [CASE...]        (default: lattice1e5 solid1e5)
#   lattice1e5   26 x 26 x 25 nodes, 101,400 dofs
#   lattice2.5e5 35 x 35 x 34 nodes, 249,900 dofs
#   solid1e5     a block of 35 x 30 x 30 bricks, 3 x 36 x 31 x 31 = 103,788 equations
#   solid2e5     40 x 40 x 36 bricks, 186,591 equations
# Environment:
#   RUNS       runs of each engine (default 3; the median is shown)
#   ENGINES    default "sparse iterative"; PETSC_OPTIONS passes options to the iterative engine's
#              solver (e.g. "-pc_type hypre" for BoomerAMG in place of GAMG)
#   BENCH_DIR  models and outputs (default /tmp/quorvel-bench-engines)
# Not part of CI. A shared machine makes the times noisy: the engines run in turn, run by run.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
work=${BENCH_DIR:-/tmp/quorvel-bench-engines}
runs=${RUNS:-3}
engines=${ENGINES:-sparse iterative}
[ -x /usr/bin/time ] || { echo "run.sh needs /usr/bin/time (Debian package 'time')" >&2; exit 1; }
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 # PETSc starts MPI, as root too

cmake --preset release >/dev/null
cmake --build build/release -j2 --target quorvel-batch >/dev/null
batch=$root/build/release/src/batch/quorvel-batch
gen=$root/build/release/quorvel-frame-gen
g++ -O2 -std=c++20 -Wall -Wextra -Werror -ffp-contract=off -Itestkit bench/batch/frame_gen.cpp \
  testkit/frame_model.cpp testkit/mtx_writer.cpp -o "$gen"

# The largest difference of two rigid-body mass matrices (JSON reports or the frame writer's
# geometry.txt), each term relative to sqrt(M2_ii M2_jj) of the second.
compare() {
  python3 - "$1" "$2" <<'PY'
import json, math, sys
def m2(path):
    if path.endswith(".json"):
        j = json.load(open(path))
        return j["geometric_rigid_body_mass_matrix"] if "--geometric" in sys.argv else j["rigid_body_mass_matrix"]
    return [[float(v) for v in line.split()] for line in open(path) if line.strip()]
a, b = m2(sys.argv[1]), m2(sys.argv[2])
print("%.2e" % max(abs(a[i][j] - b[i][j]) / math.sqrt(abs(b[i][i] * b[j][j]))
                   for i in range(6) for j in range(6)))
PY
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors, $(free -g | awk '/Mem:/ { print $7 }') GB available"
for case in "${@:-lattice1e5 solid1e5}"; do
  dir=$work/$case
  mkdir -p "$dir"
  case $case in
    lattice1e5|lattice2.5e5)
      [ "$case" = lattice1e5 ] && shape="26 26 25" || shape="35 35 34"
      # shellcheck disable=SC2086
      [ -f "$dir/stiffness.mtx" ] || "$gen" $shape "$dir" --tilt 0.3 --point-mass 200 >/dev/null
      files=(--mass "$dir/mass.mtx" --stiffness "$dir/stiffness.mtx" --coordinates "$dir/nodes.txt"
             --node 1 --method stiffness)
      geometry=$dir/geometry.txt ;;
    solid1e5|solid2e5)
      [ "$case" = solid1e5 ] && shape="35 30 30" || shape="40 40 36"
      if [ ! -f "$dir/job.sti" ]; then
        # shellcheck disable=SC2086
        python3 bench/direct/block_deck.py "$dir/job.inp" $shape >/dev/null
        (cd "$dir" && OMP_NUM_THREADS=2 ccx -i job >ccx.log 2>&1) || { tail "$dir/ccx.log"; exit 1; }
      fi
      files=(--mass "$dir/job.mas" --stiffness "$dir/job.sti" --coordinates "$dir/job.inp"
             --ref-point 3,-1,2)
      geometry="" ;;
    *) echo "unknown case $case" >&2; exit 2 ;;
  esac
  echo "== $case: $(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["model"]["dofs"])' "$dir/sparse-$runs.json" 2>/dev/null || echo "?") dofs"
  printf '%-10s %9s %9s  %-10s %-10s  %s\n' engine "wall s" "peak MB" "vs sparse" "vs geom." \
    "solver (last run)"
  for engine in $engines; do
    walls=() peaks=()
    for run in $(seq "$runs"); do
      out=$dir/$engine-$run
      status=0
      /usr/bin/time -v -o "$out.time" "$batch" "${files[@]}" --engine "$engine" \
        --json "$out.json" --report "$out.txt" --verbose >"$out.stdout" 2>"$out.stderr" || status=$?
      # 3: computed, a check failed; anything else: no result
      if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then
        echo "$engine: failed"; tail -3 "$out.stderr"; continue 2
      fi
      walls+=("$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0;
        for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$out.time")")
      peaks+=("$(awk -F': ' '/Maximum resident set size/ { print int($2 / 1024) }' "$out.time")")
    done
    last=$dir/$engine-$runs
    vs_sparse="-" vs_geom="-"
    [ "$engine" != sparse ] && [ -f "$dir/sparse-$runs.json" ] && vs_sparse=$(compare "$last.json" "$dir/sparse-$runs.json")
    if [ -n "$geometry" ]; then vs_geom=$(compare "$last.json" "$geometry"); fi
    solver=$(grep -ao 'iterative: .*\|ordering [^;]*; analysis[^;]*' "$last.stderr" | head -1 | cut -c1-600 || true)
    printf '%-10s %9s %9s  %-10s %-10s  %s\n' "$engine" \
      "$(printf '%s\n' "${walls[@]}" | median)" "$(printf '%s\n' "${peaks[@]}" | median)" \
      "$vs_sparse" "$vs_geom" "$solver"
  done
done
