#!/usr/bin/env bash
# Installs what the benchmarks need beyond scripts/setup.sh: the peers that
# run as separate programs (Mapnik through its Python binding, spawned by
# bench_FeatureSourceRenderBench). Neither the libraries nor the tests use
# them. Safe to run again: apt-get skips what is already there, and the
# package lists are refreshed at most once a day.
set -euo pipefail

packages=(python3 python3-mapnik)

source "$(dirname "${BASH_SOURCE[0]}")/install-packages.sh"
install_missing_packages setup-bench "${packages[@]}"
