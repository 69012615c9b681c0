#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when they are there.
# Named packages are installed instead (bench/run.sh asks for its own this way).
set -euo pipefail
packages=(g++ cmake make file python3 libgtest-dev libgmock-dev libbenchmark-dev libsuitesparse-dev libeigen3-dev libopenblas0-pthread calculix-ccx help2man dpkg-dev man-db pybind11-dev python3-dev python3-numpy python3-scipy python3-pytest python3-meshio nlohmann-json3-dev
  openmpi-bin libopenmpi-dev libmumps-ptscotch-dev libpetsc-real-dev)
[ $# -eq 0 ] || packages=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
