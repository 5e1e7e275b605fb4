#!/usr/bin/env bash
# Builds and runs every benchmark, then prints one table of the figures that have
# goals, with a "goal" column and MISSED beside each row that misses its goal.
#
# Configures a Release build in build/bench (benchmarks on, tests off), builds
# it, then runs each executable found in build/bench/bench/ twice: the
# single-thread benchmarks pinned to one core (VCCBS_BENCH_CORE, default the last
# core of this process's affinity mask, so that `taskset -c 10-14 bash
# scripts/bench.sh` stays on cores 10 to 14), the many-thread ones (12 threads
# where the mask holds 12 cores, else the mask's count) and the worker hand-off
# unpinned within the mask. scale_bench runs once per store size (1,000, 100,000
# and 1,000,000 keys). Then one `vccbs get` process and one `sqlite3` process on a
# 1,000-key store are timed against each other from spawn to reap
# (scripts/time_processes.py), beside the spawn of `true` alone.
#
# VCCBS_BENCH_ROUNDS=N repeats all of it N times (default 1); the table then
# shows the median and the spread of each row. Every executable's console
# output and JSON figures stay in build/bench/results/round-<r>/. Extra
# arguments go to every benchmark executable (for instance
# --benchmark_filter=copy); they apply to both passes.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/scripts/common.sh"
vccbs_apt_install $VCCBS_BUILD_PACKAGES g++ libbenchmark-dev libssl-dev \
    python3 sqlite3 util-linux

dir=$root/build/bench
vccbs_build "$dir" "$dir" -- -DCMAKE_BUILD_TYPE=Release -DVCCBS_BUILD_BENCH=ON -DVCCBS_BUILD_TESTS=OFF || exit 1

rounds=${VCCBS_BENCH_ROUNDS:-1}
# The cores this process may run on: its affinity mask, not the machine's count.
mapfile -t allowed < <(python3 -c 'import os; print("\n".join(map(str, sorted(os.sched_getaffinity(0)))))')
cores=${#allowed[@]}
core=${VCCBS_BENCH_CORE:-${allowed[$((cores - 1))]}}
# Benchmarks that need more than one core: many reader threads, or a worker
# thread woken by another.
many='threads:([2-9]|[1-9][0-9])|HandOff|Under[0-9]+Readers'
results=$dir/results
rm -rf "$results"
mkdir -p "$results"

pinned() { taskset -c "$core" "$@"; }

# One `vccbs get` process against one `sqlite3` process reading the same entry
# of a fresh 1,000-key store, and the spawn of `true` (what starting any program
# costs); writes process.json. Each process is timed from spawn to reap, started
# the same way (scripts/time_processes.py: posix_spawn from a timer pinned to the
# core, the store's environment in the timer's own), the sides alternating run
# after run; each side's figure is its median.
time_processes() {
    local out=$1 store before enc
    store=$(mktemp -d)
    mkdir -p "$store/registry"
    local -a env=(env VCCSDK_STORE="$store/store.db" VCCBS_REGISTRY="$store/registry"
        VCCBS_KEYSTORE="$store/keys")
    seq 0 998 | sed 's#.*#bench/key&=value number & of the store#' |
        "${env[@]}" "$dir/bin/vccbs" batch-set >/dev/null
    before=$(sqlite3 "$store/store.db" "select key from entries" | sort)
    "${env[@]}" "$dir/bin/vccbs" set bench/probe "the value of the probe" >/dev/null
    enc=$(comm -13 <(echo "$before") <(sqlite3 "$store/store.db" "select key from entries" | sort))
    local sql="select value from entries where tbl = 'maintable' and key = '$enc'"
    # The registry folder made above is younger than the POSIX registry's 2 s
    # clock slack, during which every look at it lists and reads it again (a
    # change could hide behind an unchanged time): a user's registry is older.
    sleep 2.1
    "${env[@]}" python3 "$root/scripts/time_processes.py" "$out/process.json" 151 "$core" \
        "lib=$(printf '%q ' "$dir/bin/vccbs" get bench/probe)" \
        "raw=$(printf '%q ' sqlite3 "$store/store.db" "$sql")" \
        "spawn=true" >/dev/null
    rm -rf "$store"
}

found=0
failed=()
for r in $(seq "$rounds"); do
    out=$results/round-$r
    mkdir -p "$out"
    echo "== round $r of $rounds (single-thread figures pinned to core $core of $cores)"
    for exe in "$dir"/bench/*; do
        [ -f "$exe" ] && [ -x "$exe" ] || continue
        found=$((found + 1))
        name=$(basename "$exe")
        log=$out/$name.txt
        echo "   $name"
        if [ "$name" = scale_bench ]; then
            for keys in 1000 100000 1000000; do
                pinned "$exe" --scale_keys=$keys --benchmark_counters_tabular=true \
                    --benchmark_out="$out/$name-$keys.json" --benchmark_out_format=json "$@" \
                    >>"$log" 2>&1 || failed+=("$name --scale_keys=$keys")
            done
            continue
        fi
        pinned "$exe" --benchmark_filter="-($many)" --benchmark_counters_tabular=true \
            --benchmark_out="$out/$name.json" --benchmark_out_format=json "$@" >>"$log" 2>&1 ||
            failed+=("$name")
        "$exe" --benchmark_filter="$many" --benchmark_counters_tabular=true \
            --benchmark_out="$out/$name-mt.json" --benchmark_out_format=json "$@" >>"$log" 2>&1 ||
            failed+=("$name (many threads)")
    done
    time_processes "$out" || failed+=("process timing")
done
if [ $found = 0 ]; then
    echo "no benchmark executables in $dir/bench" >&2
    exit 1
fi
echo
python3 "$root/scripts/bench_table.py" "$results"
echo "(console tables and JSON figures: $results/round-*/)"
if [ ${#failed[@]} != 0 ]; then
    echo "failed: ${failed[*]}" >&2
    exit 1
fi
