#!/usr/bin/env bash
# The viewer library's C surface is exactly the public header: every function
# the header declares is exported unmangled, and every unmangled function the
# library exports is one of the header's QuillmereViewer_ or QuillmereWindow_
# functions (C++ symbols are mangled and start with _Z).
# Usage: check-exports.sh <libQuillmere.Viewer.so> <QuillmereViewer.h>
set -euo pipefail
library="$1"
header="$2"

declared=$(grep -oE '\b(QuillmereViewer|QuillmereWindow)_[A-Za-z0-9]+\(' "$header" | tr -d '(' | sort -u)
# Defined, exported symbols that are not C++ names; the sanitizer and
# coverage runtimes' own hooks and sections (__asan_, __sancov_, __start_,
# __stop_ ...) and the linker's markers are not the library's interface.
exported=$(nm -D --defined-only "$library" | awk '{ print $NF }' | grep -vE '^_Z' \
    | grep -vE '^(__(asan|ubsan|sanitizer|sancov|lsan|tsan|start_|stop_)|_init$|_fini$|__bss_start$|_edata$|_end$)' \
    | sort -u || true)

status=0
missing=$(comm -23 <(echo "$declared") <(echo "$exported"))
if [ -n "$missing" ]; then
    echo "declared but not exported:"; echo "$missing"; status=1
fi
extra=$(comm -13 <(echo "$declared") <(echo "$exported"))
if [ -n "$extra" ]; then
    echo "exported without C++ mangling but not in the header:"; echo "$extra"; status=1
fi
count=$(echo "$declared" | wc -l)
if [ "$status" -eq 0 ]; then
    echo "$count passed, 0 failed"
else
    echo "0 passed, 1 failed"
fi
exit "$status"
