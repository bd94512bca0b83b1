#!/bin/sh
# expect-output.sh TEXT COMMAND...: runs the command, prints its output, and
# succeeds when the command succeeded and its output holds TEXT.
expected="$1"
shift
output="$("$@")"
status=$?
printf '%s\n' "$output"
[ "$status" -eq 0 ] || exit "$status"
printf '%s\n' "$output" | grep -qF -- "$expected"
