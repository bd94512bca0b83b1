#!/usr/bin/env bash
# Checks that the installed libraries work for a host outside the build:
# installs a build into a temporary prefix outside the system folders, checks
# that each installed library finds the libraries it needs by itself, then
# builds the consumer of tests/install_consumer against the prefix with
# find_package(Quillmere) and runs it, all without LD_LIBRARY_PATH.
#
# Usage: check-install.sh BUILD_DIR [CXX_COMPILER] [LINK_FLAGS]
#   BUILD_DIR     a configured and built tree of this project
#   CXX_COMPILER  the compiler the consumer is built with (default: c++)
#   LINK_FLAGS    flags the consumer links with; a build with sanitizers
#                 passes its sanitizer flags, since the installed libraries
#                 carry the instrumentation but not the runtime
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: check-install.sh BUILD_DIR [CXX_COMPILER] [LINK_FLAGS]}" && pwd)"
compiler="${2:-c++}"
link_flags="${3:-}"
unset LD_LIBRARY_PATH

work="$(mktemp -d "${TMPDIR:-/tmp}/quillmere-install-check.XXXXXX")"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log"; exit 1; }

# A program's run path serves only its own direct dependencies: each library
# must find the others through its own.
libraries=$(find "$prefix" -name 'libQuillmere.*.so.*' -type f)
if [ -z "$libraries" ]; then
  echo "no Quillmere library was installed under $prefix" >&2
  exit 1
fi
status=0
for library in $libraries; do
  missing=$(ldd "$library" | grep 'not found' || true)
  if [ -n "$missing" ]; then
    echo "$(basename "$library") cannot find:" >&2
    echo "$missing" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] || exit 1

cmake -S "$root/tests/install_consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_EXE_LINKER_FLAGS="$link_flags" \
  -DCMAKE_PREFIX_PATH="$prefix" > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/consumer" > "$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
"$work/consumer/quillmere_install_consumer"
echo "The installed libraries load and run for a consumer without LD_LIBRARY_PATH."
