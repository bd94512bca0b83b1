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
  xvfb xauth libgl1-mesa-dri openssl locales
)

source "$(dirname "${BASH_SOURCE[0]}")/install-packages.sh"
install_missing_packages setup "${packages[@]}"

# The loading tests open files under a Turkish locale, where the C library's
# case rules do not pair i with I, as a host started with that locale does.
# Generated once: a run that finds the locale leaves the system alone.
if ! locale -a 2>/dev/null | grep -qix 'tr_TR\.utf-\?8'; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  if grep -q '^# *tr_TR\.UTF-8 UTF-8' /etc/locale.gen; then
    $SUDO sed -i 's/^# *\(tr_TR\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  elif ! grep -q '^tr_TR\.UTF-8 UTF-8' /etc/locale.gen; then
    echo 'tr_TR.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen --keep-existing
fi
