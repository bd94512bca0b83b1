#!/usr/bin/env bash
# Runs the example host as a host's user would: with a file, with no file
# (the sample from the source tree, which must stay untouched), with a file
# that does not load and with a screenshot that cannot be written; checks the
# exit status and, where one is written, the screenshot's pixels.
# Usage: demo-process-test.sh DEMO CHECK SAMPLE_FOLDER
set -uo pipefail
demo="$1"
check="$2"
samples="$3"
work="$(mktemp -d "${TMPDIR:-/tmp}/quillmere-demo.XXXXXX")"
trap 'rm -rf "$work"' EXIT
if [ -n "${DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=xcb
fi
failures=0
expect() { # NAME EXPECTED_STATUS ACTUAL_STATUS [LOG]
  if [ "$2" -ne "$3" ]; then
    echo "FAILED: $1: exit status $3, expected $2"
    [ -z "${4:-}" ] || cat "$4"
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}

cp "$samples"/nc.shp "$samples"/nc.shx "$samples"/nc.dbf "$samples"/nc.prj "$work"/
"$demo" --screenshot "$work/file.png" "$work/nc.shp" > "$work/file.log" 2>&1
expect "a file" 0 $? "$work/file.log"
grep -q "nc.shp: loaded" "$work/file.log" || { echo "FAILED: no load progress printed"; cat "$work/file.log"; failures=$((failures + 1)); }
# The window's OpenGL compositing once failed on a native toolbar with these.
if grep -E "makeCurrent|QRhiGles2" "$work/file.log"; then
  echo "FAILED: the window's drawing printed Qt warnings"
  failures=$((failures + 1))
fi
"$check" "$work/file.png"
expect "the file's screenshot" 0 $?

before="$(ls -A "$samples")"
"$demo" --screenshot "$work/sample.png" > "$work/sample.log" 2>&1
expect "no file" 0 $? "$work/sample.log"
"$check" "$work/sample.png"
expect "the sample's screenshot" 0 $?
[ "$(ls -A "$samples")" = "$before" ] || { echo "FAILED: the run wrote beside the sample"; failures=$((failures + 1)); }

"$demo" --screenshot "$work/missing.png" "$work/missing.shp" > "$work/missing.log" 2>&1
expect "a missing file" 1 $? "$work/missing.log"
[ ! -e "$work/missing.png" ] || { echo "FAILED: a screenshot was written for a missing file"; failures=$((failures + 1)); }
grep -q "cannot load" "$work/missing.log" || { echo "FAILED: no error printed"; cat "$work/missing.log"; failures=$((failures + 1)); }

"$demo" --screenshot "$work/no/such/folder/x.png" "$work/nc.shp" > "$work/unwritable.log" 2>&1
expect "an unwritable screenshot" 1 $? "$work/unwritable.log"

"$demo" --screenshot > /dev/null 2>&1
expect "--screenshot without a file name" 2 $?

[ "$failures" -eq 0 ] || exit 1
