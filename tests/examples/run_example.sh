#!/bin/sh
# Runs an example folder's run.sh with --json into a scratch folder and checks the result
# against the folder's expected.json (or EXPECTED, for an example of another's figures).
# usage: run_example.sh EXAMPLE_DIR CHECKER [EXPECTED]
set -eu
example=$1 checker=$2 expected=${3:-$1/expected.json}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
sh "$example/run.sh" --json "$scratch/result.json" >"$scratch/report.txt" || status=$?
if [ "$status" -ne 0 ]; then
    cat "$scratch/report.txt"
    echo "run.sh ended with status $status" >&2
    exit 1
fi
python3 "$checker" "$scratch/result.json" "$expected"
