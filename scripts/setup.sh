#!/usr/bin/env bash
# Installs every system package the build, the tests, the benchmarks and the
# fuzz targets need on Debian 12. Safe to run again: apt-get skips what is
# already there, and the package lists are refreshed at most once a day.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev qt6-image-formats-plugins
  libgdal-dev gdal-bin gdal-data proj-data proj-bin libproj-dev libsqlite3-dev
  libgeos-dev libboost-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth libgl1-mesa-dri openssl
)

source "$(dirname "${BASH_SOURCE[0]}")/install-packages.sh"
install_missing_packages setup "${packages[@]}"
