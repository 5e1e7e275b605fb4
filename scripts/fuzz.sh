#!/usr/bin/env bash
# Long fuzzing, outside CI: builds the fuzz targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, build folder build/fuzz) and runs every target for
# the given number of seconds (default 600), at most VCCBS_JOBS (default: one per
# core) at a time. The corpus is kept between runs outside the build folders:
#   ${VCCBS_FUZZ_CORPUS:-${XDG_CACHE_HOME:-$HOME/.cache}/vccbs/fuzz}/<target>/
# Each run starts from that corpus plus the seeds of fuzz/<area>/corpus/ and adds
# what it finds to it. Inputs that fail are saved as <that folder>/../findings/
# <target>-crash-<hash> (also -leak-, -timeout-, -oom-); the exit status is 1 when
# any target failed.
#   scripts/fuzz.sh [seconds] [target...]
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/scripts/common.sh"

seconds=${1:-600}
case $seconds in
'' | *[!0-9]*)
    echo "usage: scripts/fuzz.sh [seconds] [target...]" >&2
    exit 2
    ;;
esac
[ $# -gt 0 ] && shift
jobs=$(vccbs_jobs)
cache=${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}
keep=${VCCBS_FUZZ_CORPUS:-${cache:+$cache/vccbs/fuzz}}
[ -n "$keep" ] || { echo "set VCCBS_FUZZ_CORPUS (no HOME or XDG_CACHE_HOME)" >&2; exit 2; }
dir=$root/build/fuzz
findings=$keep/findings
mkdir -p "$dir" "$findings" || exit 1

vccbs_apt_install $VCCBS_BUILD_PACKAGES clang libclang-rt-dev || exit 1
echo "building the fuzz targets in $dir"
vccbs_build "$dir" "$dir" -- -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVCCBS_BUILD_FUZZ=ON -DVCCBS_BUILD_TESTS=OFF -DVCCBS_SANITIZE=address,undefined || exit 1

targets=()
if [ $# -gt 0 ]; then
    for name in "$@"; do
        [ -x "$dir/fuzz/$name" ] || { echo "no fuzz target '$name' in $dir/fuzz" >&2; exit 2; }
        targets+=("$dir/fuzz/$name")
    done
else
    for target in "$dir"/fuzz/*; do
        [ -f "$target" ] && [ -x "$target" ] && targets+=("$target")
    done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets built" >&2; exit 1; }

logs=$keep/logs
mkdir -p "$logs"
echo "fuzzing ${#targets[@]} targets for $seconds s each, $jobs at a time; corpus in $keep"

# fuzz_one <target>: one run of one target; its log and status go to $logs.
fuzz_one() {
    local name
    name=$(basename "$1")
    vccbs_fuzz_one "$root" "$1" "$keep/$name" "$seconds" 20 "$findings/$name-" "$logs/$name.log"
}

rm -f "$logs"/*.status
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
    fuzz_one "$target" &
done
wait

status=0
for target in "${targets[@]}"; do
    name=$(basename "$target")
    [ "$(vccbs_fuzz_own_seeds "$root" "$name")" = 0 ] && echo "$name: no seeds in fuzz/<area>/corpus/$name/"
    runs=$(vccbs_fuzz_runs "$logs/$name.log")
    files=$(find "$keep/$name" -maxdepth 1 -type f | wc -l)
    if [ "$(cat "$logs/$name.status" 2>/dev/null)" = 0 ]; then
        echo "$name: passed, ${runs:-?} runs, corpus $files inputs"
    else
        echo "$name: FAILED (log $logs/$name.log, input in $findings/)"
        vccbs_fuzz_failure "$logs/$name.log" 30
        status=1
    fi
done
exit $status
