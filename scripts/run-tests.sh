#!/usr/bin/env bash
# Builds and runs every test: the release build, then the AddressSanitizer + UBSan build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --workflow --preset release
cmake --workflow --preset sanitize
