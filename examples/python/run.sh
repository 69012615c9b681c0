#!/bin/sh
# Runs solid_block.py (see its opening lines) with python3, or the interpreter PYTHON names:
#   sh run.sh [--json FILE]
exec "${PYTHON:-python3}" "$(dirname "$0")/solid_block.py" "$@"
