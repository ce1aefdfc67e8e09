#!/usr/bin/env bash
# Installs the Debian packages Voltaris builds, tests and runs with.
# Idempotent and quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-charts-dev qt6-svg-dev libqt6opengl6-dev libgl-dev
  libftdi1-dev libsimpleini-dev libcli11-dev nlohmann-json3-dev
  libhdf5-dev libdeflate-dev hdf5-tools python3-h5py python3-numpy python3-pytest
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth fonts-dseg time
  help2man man-db zsh fish
  clang libclang-rt-14-dev
  pybind11-dev python3-dev python3-numpy python3-pytest python3-matplotlib python3-prometheus-client
  python3-setuptools python3-wheel python3-pip python3-venv python3-mypy
  python3-pandas  # only for the tests of Recording.to_dataframe: the package does not need it
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
