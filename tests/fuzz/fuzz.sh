#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one of them.
#   tests/fuzz/fuzz.sh build
#   tests/fuzz/fuzz.sh run number_reader|input_stage|batch_readers|calculix_readers|op4_reader|bulk_cards|dmig_reader|deck_sets [seconds] [more options]
# New inputs go to a working corpus inside the build folder; the seed corpus in
# tests/fuzz/corpus/<target> is only read. Needs the Debian packages clang and libclang-rt-dev.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${QUORVEL_FUZZ_BUILD:-$root/build/fuzz}"

build() {
  CXX=clang++ cmake -S "$here/libfuzzer" -B "$build" >/dev/null
  cmake --build "$build" -j2
}

case "${1:-}" in
build)
  build
  ;;
run)
  target="${2:?which target: number_reader, input_stage, batch_readers, calculix_readers, op4_reader, bulk_cards, dmig_reader or deck_sets}"
  seconds="${3:-900}"
  shift 3 || shift $#
  build >/dev/null
  mkdir -p "$build/corpus-$target" "$build/crashes-$target"
  dict=()
  [ -f "$here/$target.dict" ] && dict=("-dict=$here/$target.dict")
  exec "$build/${target}_fuzz" "$build/corpus-$target" "$here/corpus/$target" \
    -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$build/crashes-$target/" "${dict[@]}" "$@"
  ;;
*)
  sed -n '2,6p' "$0" >&2
  exit 2
  ;;
esac
