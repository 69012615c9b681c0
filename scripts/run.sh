#!/usr/bin/env bash
# Builds the release program and starts it in examples/, where the sample model lies.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j2 >/dev/null
cd examples
exec ../build/release/quorvel
