#!/bin/bash
# Runs one test executable under Wine for CTest: wine-test.sh <loader> <program.exe> [args...]
#
# Now and then (once in many runs, on a busy machine) Wine ends a start at once
# with an error code and no output at all, before the program's own code runs: a
# test executable always prints GoogleTest's first line before any test can
# fail. Such a start is tried once more after a pause, and the line below says
# so; a program that fails the same way twice (a DLL it cannot load, say) still
# fails. Anything else the program does, its output and its exit code, passes
# through as it is.
set -u
loader=$1
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT

for attempt in 1 2; do
    "$loader" "$@" >"$out" 2>&1
    rc=$?
    if [ "$rc" -eq 0 ] || [ -s "$out" ] || [ "$attempt" -eq 2 ]; then
        break
    fi
    echo "wine-test.sh: $(basename "$1") ended with exit code $rc and no output; starting it again"
    sleep 1
done
cat "$out"
exit "$rc"
