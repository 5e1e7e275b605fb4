#!/usr/bin/env bash
# Builds and runs every benchmark: configures a Release build in build/bench
# (benchmarks on, tests off), builds it, then runs each executable found in
# build/bench/bench/ and prints its console table. Extra arguments go to every
# benchmark executable (for instance --benchmark_filter=copy).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/scripts/common.sh"
vccbs_apt_install cmake ninja-build g++ pkg-config libbenchmark-dev libcrypto++-dev libsqlite3-dev libssl-dev

dir=$root/build/bench
mkdir -p "$root/build"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVCCBS_BUILD_BENCH=ON -DVCCBS_BUILD_TESTS=OFF >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }
ninja -C "$dir" -j"$(vccbs_jobs)" >"$dir.build.log" 2>&1 || { tail -60 "$dir.build.log"; exit 1; }

found=0
failed=()
for exe in "$dir"/bench/*; do
    [ -f "$exe" ] && [ -x "$exe" ] || continue
    found=$((found + 1))
    echo "== $(basename "$exe")"
    "$exe" --benchmark_counters_tabular=true "$@" || failed+=("$(basename "$exe")")
    echo
done
if [ $found = 0 ]; then
    echo "no benchmark executables in $dir/bench" >&2
    exit 1
fi
if [ ${#failed[@]} != 0 ]; then
    echo "failed: ${failed[*]}" >&2
    exit 1
fi
