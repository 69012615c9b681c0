#!/bin/sh
# The sample model of the folder above (two nodes joined by one beam, 12 dofs) through
# quorvel-batch, reduced onto node 1: the text report on standard output.
#
# Run it from anywhere:  sh run.sh              (quorvel-batch found on PATH)
#                        QUORVEL_BATCH=/path/to/quorvel-batch sh run.sh
# Options given to run.sh go to quorvel-batch (say `sh run.sh --json -` for the JSON instead).
set -eu
here=$(dirname "$0")
exec "${QUORVEL_BATCH:-quorvel-batch}" --mass "$here/../mass.txt" \
    --stiffness "$here/../stiffness.txt" --node 1 "$@"
