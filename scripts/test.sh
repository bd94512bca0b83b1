#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer (warnings are errors), and
# runs the whole test suite, including each fuzz target for a short time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/test"
bash "$root/scripts/setup.sh"

export CC=clang CXX=clang++
# Line tables are all the sanitizers' reports need (file and line of each
# frame, inlined ones included); full debug information made the objects
# half as large again, for the linker to read, and their compiles slower.
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DQUILLMERE_SANITIZE=ON -DQUILLMERE_WERROR=ON \
  -DQUILLMERE_BUILD_TESTS=ON -DQUILLMERE_BUILD_FUZZ=ON
cmake --build "$build" --parallel

# clang 14's runtime records each thread's dynamically loaded TLS blocks by
# guessing their bounds, and on Debian 12's glibc a block that starts 16 bytes
# into a page is read as an old glibc header: the leak check then scans a
# nonsense range and its tracer crashes ("Tracer caught signal 11") after the
# test has passed. Those blocks come from the checked allocator and are
# reachable from the thread's own TLS, so the leak check still sees what they
# hold without the guess.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0:suppressions=$root/tests/asan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen
# Without a session bus address, D-Bus starts one by forking a helper from
# whichever Qt thread asks first; a fork from a many-threaded process under
# AddressSanitizer can leave the child stuck in the allocator's lock and the
# test waiting on it. An address that fails at once keeps Qt off the bus.
export DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-unix:path=/nonexistent/quillmere-test-bus}"
cd "$build"
# The map widget's tests show OpenGL widgets, which need a display server:
# the whole suite runs under Xvfb (Mesa's software GL gives the context), and
# the widget tests' main switches itself to the xcb platform there. The
# server must not reset when its last client goes: tests start and end in
# parallel, and one connecting during a reset is refused.
run_ctest() {
  xvfb-run -a -s "-screen 0 1600x1200x24 -noreset" ctest --output-on-failure --timeout 900 "$@"
}

# LeakSanitizer's thread tracer (clang 14's runtime) now and then crashes by
# itself in the leak check of a process whose test has passed ("Tracer caught
# signal 11"). When every failure is such a crash, those tests run once more,
# leak check included; any other failure fails the run as it stands.
rerun_tracer_crashes() {
  local temporary="$build/Testing/Temporary" numbers=() number name section
  [ -s "$temporary/LastTestsFailed.log" ] || return 1
  while IFS=: read -r number name; do
    section="$(awk -v name="$name" 'index($0, " Testing: ") {
        inside = substr($0, index($0, " Testing: ") + 10) == name } inside' "$temporary/LastTest.log")"
    if grep -q "Tracer caught signal" <<<"$section" && grep -q "^\[  PASSED  \]" <<<"$section" \
      && ! grep -q "^\[  FAILED  \]" <<<"$section"; then
      numbers+=("$number")
    else
      return 1
    fi
  done <"$temporary/LastTestsFailed.log"
  echo "LeakSanitizer's tracer crashed on its own after these tests passed; running them again: ${numbers[*]}"
  run_ctest -I "0,0,0,$(IFS=,; echo "${numbers[*]}")"
}

# A run that ends before ctest writes its logs must not be judged by the
# logs of an earlier one.
rm -f "$build/Testing/Temporary/LastTestsFailed.log" "$build/Testing/Temporary/LastTest.log"
# Many tests wait on timers and servers, so two more tests than cores keep
# the processors busy (a third faster on two cores than one per core).
run_ctest --parallel "$(($(nproc) + 2))" || rerun_tracer_crashes

# The README's first command on this build: the example host opens the
# sample map in its window, and the screenshot's pixels are checked.
QUILLMERE_DEMO_BUILD="$build" bash "$root/scripts/demo.sh" "$build/quillmere_demo.png"
