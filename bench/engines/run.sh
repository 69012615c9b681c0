#!/usr/bin/env bash
# The direct engines and the iterative engine (CG with GAMG) side by side, one model after the
# other: quorvel-batch's sparse Cholesky (CHOLMOD) and iterative engines, and quorvel-mpi's MUMPS
# and iterative engines on 1 and 2 ranks. For each: the median wall time and peak memory of RUNS
# runs, the iterative engine's convergence, and the agreement of the rigid-body mass matrix with
# the first engine's and with the geometry (or the closed form).
#
# usage: bench/engines/run.sh [CASE...]        (default: lattice1e5 solid1e5)
#   lattice1e5   compact lattice of six-dof beams (bench/batch's frame writer, tilted, with point
#                masses, the hardest shape for a factorisation), 26 x 26 x 25 nodes, 101,400 dofs
#   lattice2.5e5 35 x 35 x 34 nodes, 249,900 dofs
#   lattice1e6   55 x 55 x 55 nodes, 998,250 dofs (the sparse engine peaks at 24 GB: all this
#                machine has)
#   solid1e5     a block of bricks through the FE solver (ccx, three dofs a node, onto a support),
#                35 x 30 x 30 bricks, 103,788 equations
#   solid2e5     40 x 40 x 36 bricks, 186,591 equations
#   solid1e6     70 x 70 x 66 bricks, 1,013,241 equations
#   gen3e6       a block of 99^3 bricks written straight to Matrix Market by solid_gen.cpp
#                (100^3 nodes, 3,000,000 equations, 5 GB of text), checked against its closed form
# Environment:
#   RUNS       runs of each engine (default 3; the median is shown)
#   ENGINES    default "sparse iterative"; also npN-sparse (quorvel-mpi, MUMPS on N ranks) and
#              npN-iterative (quorvel-mpi's iterative engine on N ranks). PETSC_OPTIONS passes
#              options to the iterative engine's solver (e.g. "-pc_type hypre" for BoomerAMG)
#   BENCH_DIR  models and outputs (default /tmp/quorvel-bench-engines)
# Not part of CI. A shared machine makes the times noisy: the engines run in turn, run by run.
# An engine that refuses a model (its estimate does not fit) is shown with its message.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
work=${BENCH_DIR:-/tmp/quorvel-bench-engines}
runs=${RUNS:-3}
engines=${ENGINES:-sparse iterative}
[ -x /usr/bin/time ] || { echo "run.sh needs /usr/bin/time (Debian package 'time')" >&2; exit 1; }
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 # PETSc starts MPI, as root too

cmake --preset release >/dev/null
targets=(quorvel-batch)
case $engines in *np[0-9]*) targets+=(quorvel-mpi) ;; esac
cmake --build build/release -j2 --target "${targets[@]}" >/dev/null
batch=$root/build/release/src/batch/quorvel-batch
mpi=$root/build/release/src/distributed/quorvel-mpi
gen=$root/build/release/quorvel-frame-gen
solid=$root/build/release/quorvel-solid-gen
g++ -O2 -std=c++20 -Wall -Wextra -Werror -ffp-contract=off -Itestkit bench/batch/frame_gen.cpp \
  testkit/frame_model.cpp testkit/mtx_writer.cpp -o "$gen"
g++ -O2 -std=c++20 -Wall -Wextra -Werror -ffp-contract=off bench/engines/solid_gen.cpp -o "$solid"

# The largest difference of two rigid-body mass matrices (JSON reports or the writers'
# geometry.txt), each term relative to sqrt(M2_ii M2_jj) of the second; given one report, its
# stiffness method's against its geometric method's.
compare() {
  python3 - "$@" <<'PY'
import json, math, sys
def m2(path, key="rigid_body_mass_matrix"):
    if path.endswith(".json"):
        return json.load(open(path))[key]
    return [[float(v) for v in line.split()] for line in open(path) if line.strip()]
# With one report: its stiffness method against its geometric method.
a = m2(sys.argv[1])
b = m2(sys.argv[2]) if len(sys.argv) > 2 else m2(sys.argv[1], "geometric_rigid_body_mass_matrix")
print("%.2e" % max(abs(a[i][j] - b[i][j]) / math.sqrt(abs(b[i][i] * b[j][j]))
                   for i in range(6) for j in range(6)))
PY
}

# The peak memory of a run in MB: the ranks' peaks summed from quorvel-mpi's report, else the
# process's own (time -v).
peak() {
  python3 - "$1.json" "$1.time" <<'PY'
import json, re, sys
try:
    print("%.0f" % (sum(json.load(open(sys.argv[1]))["distributed"]["rank_peak_memory_bytes"]) / 2**20))
except (OSError, KeyError, ValueError):
    print(int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", open(sys.argv[2]).read()).group(1)) // 1024)
PY
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors, $(free -g | awk '/Mem:/ { print $7 }') GB available"
for case in "${@:-lattice1e5 solid1e5}"; do
  dir=$work/$case
  mkdir -p "$dir"
  geometry=""
  case $case in
    lattice1e5|lattice2.5e5|lattice1e6)
      case $case in lattice1e5) shape="26 26 25" ;; lattice2.5e5) shape="35 35 34" ;; *) shape="55 55 55" ;; esac
      # shellcheck disable=SC2086
      [ -f "$dir/stiffness.mtx" ] || "$gen" $shape "$dir" --tilt 0.3 --point-mass 200 >/dev/null
      files=(--mass "$dir/mass.mtx" --stiffness "$dir/stiffness.mtx" --coordinates "$dir/nodes.txt"
             --node 1 --method stiffness)
      geometry=$dir/geometry.txt ;;
    solid1e5|solid2e5|solid1e6)
      case $case in solid1e5) shape="35 30 30" ;; solid2e5) shape="40 40 36" ;; *) shape="70 70 66" ;; esac
      if [ ! -f "$dir/job.sti" ]; then
        # shellcheck disable=SC2086
        python3 bench/direct/block_deck.py "$dir/job.inp" $shape >/dev/null
        (cd "$dir" && OMP_NUM_THREADS=2 ccx -i job >ccx.log 2>&1) || { tail "$dir/ccx.log"; exit 1; }
      fi
      files=(--mass "$dir/job.mas" --stiffness "$dir/job.sti" --coordinates "$dir/job.inp"
             --ref-point 3,-1,2) ;;
    gen3e6)
      [ -f "$dir/geometry.txt" ] || "$solid" 100 100 100 "$dir" --ref 3,-1,2 >/dev/null
      files=(--mass "$dir/mass.mtx" --stiffness "$dir/stiffness.mtx" --dof-map "$dir/dofs.txt"
             --coordinates "$dir/nodes.txt" --ref-point 3,-1,2 --method stiffness)
      geometry=$dir/geometry.txt ;;
    *) echo "unknown case $case" >&2; exit 2 ;;
  esac
  echo "== $case ($(uptime | sed 's/.*load/load/'))"
  printf '%-14s %9s %9s  %-10s %-10s  %s\n' engine "wall s" "peak MB" "vs first" "vs geom." \
    "solver (last run)"
  first=""
  for engine in $engines; do
    walls=() peaks=()
    for run in $(seq "$runs"); do
      out=$dir/$engine-$run
      status=0
      case $engine in
        np[0-9]*-*)
          ranks=${engine%%-*}; ranks=${ranks#np}
          /usr/bin/time -v -o "$out.time" mpirun -np "$ranks" "$mpi" "${files[@]}" \
            --engine "${engine#*-}" --json "$out.json" --report "$out.txt" --verbose \
            >"$out.stdout" 2>"$out.stderr" || status=$? ;;
        *)
          /usr/bin/time -v -o "$out.time" "$batch" "${files[@]}" --engine "$engine" \
            --json "$out.json" --report "$out.txt" --verbose >"$out.stdout" 2>"$out.stderr" || status=$? ;;
      esac
      # 3: computed, a check failed; anything else: no result
      if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then
        echo "$engine: status $status: $(grep -v '^quorvel[^:]*: [a-z ,]*  *[0-9.]* s$' "$out.stderr" | tail -2 | cut -c1-300)"
        continue 2
      fi
      walls+=("$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0;
        for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$out.time")")
      peaks+=("$(peak "$out")")
    done
    last=$dir/$engine-$runs
    vs_first="-" vs_geom="-"
    if [ -z "$first" ]; then first=$last.json; else vs_first=$(compare "$last.json" "$first"); fi
    if [ -n "$geometry" ]; then vs_geom=$(compare "$last.json" "$geometry")
    else vs_geom=$(compare "$last.json" 2>/dev/null || echo "-"); fi
    solver=$(grep -ao 'iterative: .*\|ordering [^;]*; analysis[^;]*' "$last.stderr" | head -1 | cut -c1-600 || true)
    # quorvel-mpi's ranks, each its own peak (the column before holds their sum)
    case $engine in np[0-9]*-*) solver="ranks $(python3 -c 'import json, sys
print(" + ".join("%.0f" % (v / 2**20) for v in json.load(open(sys.argv[1]))["distributed"]["rank_peak_memory_bytes"]), "MB;")' "$last.json") $solver" ;; esac
    printf '%-14s %9s %9s  %-10s %-10s  %s\n' "$engine" \
      "$(printf '%s\n' "${walls[@]}" | median)" "$(printf '%s\n' "${peaks[@]}" | median)" \
      "$vs_first" "$vs_geom" "$solver"
  done
done
