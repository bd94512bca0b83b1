#!/bin/sh
# The leak check's suppressions of the system's GL stack, from both sides.
#
# check-leak-reports.sh gl-driver SUPPRESSIONS PROBE VENDOR DRIVER
#   The stand-in GL stack leaves a block of its driver in a module closed
#   before exit, reached through the vendor library that stays loaded: with
#   no suppressions the leak check reports it (the shape is reproduced), with
#   SUPPRESSIONS it passes.
# check-leak-reports.sh engine SUPPRESSIONS COMMAND...
#   COMMAND made a GL window, destroyed its application and leaked one shape
#   of the core library: with SUPPRESSIONS the leak check still fails it, and
#   every direct leak it reports is that shape.
set -u
kind="$1"
suppressions="$2"
shift 2
work="$(mktemp -d "${TMPDIR:-/tmp}/quillmere-leaks.XXXXXX")"
trap 'rm -rf "$work"' EXIT
: >"$work/none.supp"
asan="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1"

run() { # SUPPRESSION_FILE COMMAND...: output in $work/out, status in $status
  supp="$1"
  shift
  ASAN_OPTIONS="$asan" LSAN_OPTIONS="suppressions=$supp:print_suppressions=0" "$@" >"$work/out" 2>&1
  status=$?
}
fail() {
  echo "FAILED: $1"
  cat "$work/out"
  exit 1
}

case "$kind" in
gl-driver)
  run "$work/none.supp" "$@"
  [ "$status" -ne 0 ] || fail "without suppressions the driver's block is not reported"
  grep -q "detected memory leaks" "$work/out" || fail "without suppressions: no leak report"
  grep -q "<unknown module>" "$work/out" || fail "the driver's module is still named at the check"
  grep -q "standInCreateScreen" "$work/out" || fail "the report holds no frame of the vendor library"
  echo "ok: without suppressions the driver's block is reported from an unknown module"
  run "$suppressions" "$@"
  [ "$status" -eq 0 ] || fail "the project's suppressions do not cover the GL stack's block"
  echo "ok: the project's suppressions cover it"
  ;;
engine)
  run "$suppressions" "$@"
  [ "$status" -ne 0 ] || fail "the engine's leak was not reported"
  grep -q "detected memory leaks" "$work/out" || fail "no leak report"
  # Each report block starts with "Direct leak" or "Indirect leak" and ends
  # at the blank line after its stack. Every direct leak must be the shape's;
  # the blocks it holds (its parts' lists, allocated inside Qt) are indirect
  # and their stacks may stop in Qt's frames.
  awk '/Direct leak of/ { inside = 1; ours = 0; next }
       /Indirect leak of/ { inside = 0; next }
       inside && /PolygonFromExtent/ { ours = 1 }
       inside && /^$/ { if (!ours) other = 1; inside = 0 }
       END { if (inside && !ours) other = 1; exit other }' "$work/out" \
    || fail "the leak check reported a direct leak that is not the engine's shape"
  grep -q "PolygonFromExtent" "$work/out" || fail "the report does not name the engine's allocation"
  echo "ok: the engine's leak is reported, and no other direct leak"
  ;;
*)
  echo "unknown check: $kind" >&2
  exit 2
  ;;
esac
