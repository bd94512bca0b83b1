#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the libraries and the example host
# (release), and opens the sample map in it: the counties of North Carolina in
# a ready-made window with its navigation toolbar. Once the map is drawn, a
# screenshot of the window is saved and its pixels are checked.
#
# Usage: scripts/demo.sh [SCREENSHOT]   (default build/release/quillmere_demo.png)
# QUILLMERE_DEMO_BUILD names another build folder; one that is configured
# already is only brought up to date (the test script passes its own).
# Without a display the host runs under Xvfb.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUILLMERE_DEMO_BUILD:-$root/build/release}"
screenshot="${1:-$build/quillmere_demo.png}"
bash "$root/scripts/setup.sh"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_BUILD_TESTS=OFF
fi
cmake --build "$build" --parallel --target quillmere_demo quillmere_demo_check

# A desktop session gives each user a private runtime folder; a bare shell
# (a fresh machine, CI) has none, and Qt warns about it on start.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR="$(mktemp -d "${TMPDIR:-/tmp}/quillmere-runtime.XXXXXX")"
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi

# The map is an OpenGL widget: it needs a display server (xcb), never the
# offscreen platform.
run=(env QT_QPA_PLATFORM=xcb "$build/examples/c_host/quillmere_demo" --screenshot "$screenshot")
if [ -n "${DISPLAY:-}" ]; then
  "${run[@]}"
else
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "${run[@]}"
fi
"$build/examples/c_host/quillmere_demo_check" "$screenshot"
