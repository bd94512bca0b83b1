#!/usr/bin/env bash
# Installs what the benchmarks need beyond scripts/setup.sh: the peers that
# run as separate programs (Mapnik through its Python binding, spawned by
# bench_FeatureSourceRenderBench). Neither the libraries nor the tests use
# them. Safe to run again: apt-get skips what is already there, and the
# package lists are refreshed at most once a day.
set -euo pipefail

packages=(python3 python3-mapnik)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup-bench: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*Packages*' -mmin -1440 2>/dev/null | head -1)" ]; then
  $SUDO apt-get update -q
fi
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
