#!/usr/bin/env bash
# The sparse engine's time beyond the factorisation, a baseline build and this tree's side by side
# in the same run, on the solid block through the real FE solver (not part of CI):
#   bash bench/direct/run.sh [NX NY NZ]     (default 40 40 36: 186,591 equations)
# Environment: RUNS (runs of each build, alternated, default 3), BASE (the git revision of the
# baseline, default main), BASE_EXE (a baseline quorvel-batch already built, instead of building
# BASE), BENCH_DIR (the deck, the solver's matrices and the builds, default
# /tmp/quorvel-bench-direct; the matrices of the default block take 500 MB).
# Prints, for each build, the median wall time and peak memory (/usr/bin/time -v), the median of
# each stage the run reports with --verbose (reading, assembly, analysis, factorisation, solution,
# refinement), the refinement's passes and estimated error, and the largest difference of the
# rigid-body mass matrix from the baseline's and from the closed form.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
nx=${1:-40} ny=${2:-40} nz=${3:-36}
runs=${RUNS:-3}
base=${BASE:-main}
work=${BENCH_DIR:-/tmp/quorvel-bench-direct}
[ -x /usr/bin/time ] || { echo "run.sh needs /usr/bin/time (Debian package 'time')" >&2; exit 1; }
command -v ccx >/dev/null || { echo "run.sh needs ccx (Debian package 'calculix-ccx')" >&2; exit 1; }
mkdir -p "$work"
export CCACHE_BASEDIR=$work CCACHE_NOHASHDIR=1
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# The two programs: this tree's, and the baseline's from its git revision.
cmake --preset release "${launcher[@]}" >/dev/null
cmake --build build/release -j2 --target quorvel-batch >/dev/null
rev=$(git rev-parse --short "$base")
src=$work/base-$rev
if [ -n "${BASE_EXE:-}" ]; then
  mkdir -p "$src/build/src/batch" && ln -sf "$BASE_EXE" "$src/build/src/batch/quorvel-batch"
elif [ ! -x "$src/build/src/batch/quorvel-batch" ]; then
  rm -rf "$src" && mkdir -p "$src"
  git archive "$rev" | tar -x -C "$src"
  cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
  cmake --build "$src/build" -j2 --target quorvel-batch >/dev/null
fi
programs=("base $rev=$src/build/src/batch/quorvel-batch" "this tree=$root/build/release/src/batch/quorvel-batch")

# The block and its matrices, kept between runs.
block=$work/block-$nx-$ny-$nz
mkdir -p "$block"
if [ ! -f "$block/job.sti" ]; then
  python3 bench/direct/block_deck.py "$block/job.inp" "$nx" "$ny" "$nz" >"$block/closed_form.json"
  (cd "$block" && ccx -i job >ccx.log 2>&1) || { tail "$block/ccx.log"; exit 1; }
fi
echo "block $nx x $ny x $nz bricks, $(wc -l <"$block/job.dof") equations; load average $(cut -d' ' -f1-3 /proc/loadavg)"

for r in $(seq "$runs"); do
  for i in "${!programs[@]}"; do
    exe=${programs[$i]#*=}
    out=$block/run-$i-$r
    /usr/bin/time -v -o "$out.time" "$exe" --mass "$block/job.mas" --stiffness "$block/job.sti" \
      --coordinates "$block/job.inp" --ref-point 3,-1,2 --json "$out.json" --verbose \
      >"$out.txt" 2>"$out.err" || { cat "$out.err"; exit 1; }
  done
done

python3 - "$block" "$runs" "${programs[@]}" <<'PY'
import json, re, statistics, sys
block, runs, programs = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
closed = json.load(open(block + "/closed_form.json"))

def figures(i, r):
    out = "%s/run-%d-%d" % (block, i, r)
    t = open(out + ".time").read()
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", t).group(1)
    seconds = sum(float(p) * 60 ** k for k, p in enumerate(reversed(wall.split(":"))))
    f = {"wall s": seconds,
         "peak MB": int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", t).group(1)) / 1024}
    err = open(out + ".err").read()
    for stage, key in (("read", r"read the mass and the stiffness\s+([\d.]+) s"),
                       ("assembly", r"assembled K and M\s+([\d.]+) s"),
                       ("analysis", r"analysis ([\d.]+) s"), ("factorisation", r"factorisation ([\d.]+) s"),
                       ("solution", r"solution ([\d.]+) s"), ("refinement", r"passes, ([\d.]+) s"),
                       ("checks", r"checks and properties\s+([\d.]+) s")):
        f[stage + " s"] = float(re.search(key, err).group(1))
    f["beyond factorisation s"] = f["wall s"] - f["factorisation s"]
    f["passes"] = int(re.search(r"refinement (\d+) passes", err).group(1))
    j = json.load(open(out + ".json"))
    f["estimated error"] = next(c["value"] for c in j["checks"] if c["key"] == "solution_accuracy")
    return f, j

rows = {}
for i, p in enumerate(programs):
    rows[p.split("=")[0]] = [figures(i, r) for r in range(1, runs + 1)]
names = list(rows)
keys = list(rows[names[0]][0][0])
print("%-24s" % "median of %d" % runs + "".join("%16s" % n for n in names))
for k in keys:
    print("%-24s" % k + "".join("%16.4g" % statistics.median(f[k] for f, _ in rows[n]) for n in names))

def m2(j): return j["rigid_body_mass_matrix"]
ref = m2(rows[names[0]][0][1])
scale = [ref[i][i] for i in range(6)]
for n in names:
    j = rows[n][0][1]
    d = max(abs(m2(j)[a][b] - ref[a][b]) / (scale[a] * scale[b]) ** 0.5 for a in range(6) for b in range(6))
    m = closed["mass"]
    inertia = max(abs(j["inertia_about_cg"][a][a] - closed["inertia_about_cg"][a]) / max(closed["inertia_about_cg"])
                  for a in range(3))
    print("%s: M2 vs %s %.2g (relative to sqrt(M2_ii M2_jj)); mass vs closed form %.2g, inertia %.2g"
          % (n, names[0], d, abs(j["masses"]["average"] - m) / m, inertia))
PY
