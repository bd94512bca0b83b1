#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and builds the libraries (release).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_BUILD_TESTS=OFF
cmake --build "$root/build/release" --parallel
echo "Libraries built in $root/build/release"
