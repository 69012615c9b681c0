#!/usr/bin/env bash
# Times the program on generated models side by side with NumPy/LAPACK and reports medians.
# Not part of CI: it installs what it needs (python3-numpy, python3-scipy, threadpoolctl, GNU
# time) with apt-get, builds the `bench` preset and writes models of ~600 MB per file.
#
#   bench/run.sh [N] [RUNS]        N dofs (multiple of 6, default 5100), RUNS per variant (3)
#   BUILD=build/xyz bench/run.sh   use an already configured build folder instead of build/bench
#   WORK=/path bench/run.sh        where the models and runs go (default /tmp/quorvel-bench)
#   STEPS="inverse e2e kernel"     which parts to run (default: inverse e2e)
set -euo pipefail
cd "$(dirname "$0")/.."
N=${1:-5100}
RUNS=${2:-3}
BUILD=${BUILD:-build/bench}
WORK=${WORK:-/tmp/quorvel-bench}
STEPS=${STEPS:-"inverse e2e"}
PY=/usr/bin/python3
M=$((N - 6))

bash scripts/install-deps.sh python3-numpy python3-scipy python3-threadpoolctl time

if [ "$BUILD" = build/bench ]; then cmake --preset bench >/dev/null; fi
cmake --build "$BUILD" -j2 --target quorvel make_model time_inverse inverse_bench >/dev/null
EXE=$(realpath "$BUILD/quorvel")
BENCH=$(realpath "$BUILD/bench")
PEER=$(realpath bench/peer.py)

# NumPy as it runs best here: the OpenBLAS overrides of this environment unset for it alone.
numpy() { env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE "$PY" "$@"; }

median() { "$PY" -c 'import sys,statistics; print("%.3f" % statistics.median(map(float, sys.argv[1:])))' "$@"; }
ratio() { "$PY" -c 'import sys; print("%.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$1" "$2"; }
now() { date +%s.%N; }

for kind in frame dense; do
  dir="$WORK/$kind-$N"
  if [ ! -s "$dir/k22.bin" ]; then
    mkdir -p "$dir"
    echo "generating the $kind model, n = $N, in $dir"
    "$BENCH/make_model" "$kind" "$N" "$dir"
  fi
done

echo "NumPy: $(numpy -c 'import numpy; print(numpy.__version__)'), BLAS: $(numpy -c '
import numpy as np
from threadpoolctl import threadpool_info
np.linalg.inv(np.eye(4))
print(", ".join("%s %s %s threads=%s" % (i["internal_api"], i.get("version"), i.get("architecture"), i["num_threads"]) for i in threadpool_info()) or "unknown")')"

cat > "$WORK/numpy_inv.py" <<'PY'
import sys, time
import numpy as np
m = int(sys.argv[2])
a = np.fromfile(sys.argv[1], dtype=np.float64).reshape(m, m)
t = time.perf_counter()
np.linalg.inv(a)
print("%.4f" % (time.perf_counter() - t))
PY

declare -A medians
if [[ " $STEPS " == *" inverse "* ]]; then
  for kind in frame dense; do
    k22="$WORK/$kind-$N/k22.bin"
    q=() np_=()
    for ((r = 0; r < RUNS; r++)); do
      q+=("$("$BENCH/time_inverse" "$k22" "$M" 1)")
      np_+=("$(numpy "$WORK/numpy_inv.py" "$k22" "$M")")
    done
    medians[inv_q_$kind]=$(median "${q[@]}")
    medians[inv_np_$kind]=$(median "${np_[@]}")
    echo "inverse m=$M $kind: quorvel ${q[*]} s, numpy ${np_[*]} s;" \
      "medians ${medians[inv_q_$kind]} s vs ${medians[inv_np_$kind]} s," \
      "ratio quorvel/numpy $(ratio "${medians[inv_q_$kind]}" "${medians[inv_np_$kind]}")"
  done
fi

if [[ " $STEPS " == *" e2e "* ]]; then
  dir="$WORK/frame-$N"
  cd "$dir"
  q=() p=()
  for ((r = 0; r < RUNS; r++)); do
    t0=$(now)
    printf '2\nmass.txt\nstiff.txt\nreport.txt\n1\nx' | "$EXE" >quorvel.out
    t1=$(now)
    numpy "$PEER" mass.txt stiff.txt 1 peer_ainvK22.out >peer.out
    t2=$(now)
    q+=("$("$PY" -c "print('%.3f' % ($t1 - $t0))")")
    p+=("$("$PY" -c "print('%.3f' % ($t2 - $t1))")")
  done
  medians[e2e_q]=$(median "${q[@]}")
  medians[e2e_p]=$(median "${p[@]}")
  echo "end to end n=$N frame: quorvel ${q[*]} s, numpy peer ${p[*]} s;" \
    "medians ${medians[e2e_q]} s vs ${medians[e2e_p]} s, peer/quorvel $(ratio "${medians[e2e_p]}" "${medians[e2e_q]}")"
  if [ -n "${medians[inv_np_frame]:-}" ]; then
    echo "end to end quorvel / numpy inv of its K22 alone: $(ratio "${medians[e2e_q]}" "${medians[inv_np_frame]}")"
  fi
  printf '2\nmass.txt\nstiff.txt\nreport.txt\n1\nx' | /usr/bin/time -v "$EXE" 2>time.txt >/dev/null
  rss=$(awk '/Maximum resident/ {print $6}' time.txt)
  echo "peak RSS of the run: $rss kB = $((rss * 1024 / 1000000)) MB; limit 2.25 * 8 * n^2 = $((9 * 2 * N * N / 1000000)) MB"
  cd - >/dev/null
fi

if [[ " $STEPS " == *" kernel "* ]]; then
  "$BENCH/inverse_bench" --benchmark_filter='(fast|plain)_dense/2000' --benchmark_repetitions="$RUNS"
fi
