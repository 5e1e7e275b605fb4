#!/usr/bin/env bash
# Builds and runs every benchmark, then prints one table of the figures that have
# goals, with a "goal" column and MISSED beside each row that misses its goal.
#
# Configures a Release build in build/bench (benchmarks on, tests off), builds
# it, then runs each executable found in build/bench/bench/ twice: the
# single-thread benchmarks pinned to one core (VCCBS_BENCH_CORE, default the last
# core), the many-thread ones (12 threads where there are 12 cores, else the core
# count) and the worker hand-off unpinned. scale_bench runs once per store size
# (1,000, 100,000 and 1,000,000 keys). Then one `vccbs get` process and one
# `sqlite3` process on a 1,000-key store are timed against each other.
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
cores=$(nproc)
core=${VCCBS_BENCH_CORE:-$((cores - 1))}
# Benchmarks that need more than one core: many reader threads, or a worker
# thread woken by another.
many='threads:([2-9]|[1-9][0-9])|HandOff|Under[0-9]+Readers'
results=$dir/results
rm -rf "$results"
mkdir -p "$results"

pinned() { taskset -c "$core" "$@"; }

# One `vccbs get` process against one `sqlite3` process reading the same entry
# of a fresh 1,000-key store; writes process.json. The two alternate, run after
# run, and each side's figure is its median: a machine that is busier for a
# moment slows both alike, and one slow start does not move the figure.
time_processes() {
    local out=$1 store runs=41 before enc t0 t1 t2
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
    # One of each first, so that both find the files in the page cache.
    "${env[@]}" "$dir/bin/vccbs" get bench/probe >/dev/null
    sqlite3 "$store/store.db" "$sql" >/dev/null
    local times=$store/times
    for _ in $(seq $runs); do
        t0=$(date +%s%N)
        pinned "${env[@]}" "$dir/bin/vccbs" get bench/probe >/dev/null
        t1=$(date +%s%N)
        # Through the same env as the host, so that both sides start the same
        # chain of programs (taskset, env, the program).
        pinned "${env[@]}" sqlite3 "$store/store.db" "$sql" >/dev/null
        t2=$(date +%s%N)
        echo "$((t1 - t0)) $((t2 - t1))" >>"$times"
    done
    python3 - "$times" >"$out/process.json" <<'PY'
import json, statistics, sys
rows = [list(map(int, line.split())) for line in open(sys.argv[1])]
lib = statistics.median(r[0] for r in rows) / 1e6
raw = statistics.median(r[1] for r in rows) / 1e6
print(json.dumps({"keys": 1000, "runs": len(rows), "lib_ms": round(lib, 4), "raw_ms": round(raw, 4)}))
PY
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
