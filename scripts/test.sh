#!/usr/bin/env bash
# The project's test command: installs what it needs, then builds and tests in
# stages, each timed and summarised:
#   packages  install the missing Debian packages (scripts/packages.txt)
#   run       the README's main command (scripts/run.sh) in a fresh clone of
#             the committed HEAD, in a temporary folder removed afterwards
#   gcc       native GCC build, address+undefined sanitizers, -Werror; all tests
#   tsan      native clang build, thread sanitizer; tests labelled "concurrency"
#   plain     native GCC build without sanitizers; tests labelled "memory" (an
#             allocation that fails under a lowered address-space limit throws
#             there, where the sanitizers' allocators end the process instead)
#   mingw     MinGW-w64 cross build (dependencies cached); all tests under Wine
#   fuzz      clang fuzz build; each fuzzer for VCCBS_FUZZ_SECONDS (default 20)
#   bench     the benchmarks compile (Release)
#   deb       the Debian packages: built with CPack, checked with lintian,
#             unpacked with dpkg-deb -x and the unpacked host run (scripts/package.sh)
# Builds go into build/ci-<stage> and are reused. VCCBS_STAGES="gcc mingw" runs
# a subset. Exits non-zero when any stage fails; all stages run regardless.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/scripts/common.sh"

stages=${VCCBS_STAGES:-packages run gcc tsan plain mingw fuzz bench deb}
fuzz_seconds=${VCCBS_FUZZ_SECONDS:-20}
jobs=$(vccbs_jobs)
build=$root/build
logs=$build/ci-logs
mkdir -p "$logs"

total_passed=0
total_failed=0
ctest_prefix=(env)
failed_stages=()
summary=()

# Adds the totals of a ctest log ("N% tests passed, F tests failed out of T").
count_ctest() {
    local line
    line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -1)
    [ -z "$line" ] && return 0
    local failed total
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    total_passed=$((total_passed + total - failed))
    total_failed=$((total_failed + failed))
}

# run_ctest <build dir> <log name> [ctest args]: runs ctest, prints its summary.
run_ctest() {
    local dir=$1 log=$logs/$2.log
    shift 2
    (cd "$dir" && "${ctest_prefix[@]}" ctest --output-on-failure -j"$jobs" "$@" </dev/null) >"$log" 2>&1
    local rc=$?
    # Failures in full, then ctest's summary lines.
    if [ $rc != 0 ]; then
        grep -vE '^\s*Start |Test +#[0-9]+: .* +Passed ' "$log" | tail -300
    fi
    grep -E 'tests passed|No tests were found|Total Test time|The following tests FAILED|^\s+[0-9]+ - ' "$log" |
        awk '!seen[$0]++' 
    count_ctest "$log"
    return $rc
}

# configure_build <dir> <cmake args...>: configures (the folder is reused) and
# builds as much as builds, holding the folder's build lock (vccbs_locked).
# Returns 1 when configuring fails, 2 when building does.
configure_build() { vccbs_locked "$1" configure_build_held "$@"; }
configure_build_held() {
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 ||
        { grep -E -A10 'CMake (Error|Warning)' "$dir.configure.log" | head -150; return 1; }
    if ! ninja -C "$dir" -k 0 -j"$jobs" >"$dir.build.log" 2>&1; then
        grep -E -A12 'FAILED:|error:' "$dir.build.log" | head -200
        return 2
    fi
    grep -E 'warning:' "$dir.build.log" | sort -u | head -20
    return 0
}

# build_and_test <dir> <log name> <ctest args> -- <cmake args>: the tests that
# built still run when others did not build; the stage fails either way.
build_and_test() {
    local dir=$1 log=$2 ctest_args=()
    shift 2
    while [ $# -gt 0 ] && [ "$1" != -- ]; do ctest_args+=("$1"); shift; done
    shift
    local built=0
    configure_build "$dir" "$@" || built=$?
    [ $built = 1 ] && return 1
    run_ctest "$dir" "$log" "${ctest_args[@]}" || return 1
    [ $built = 0 ]
}

stage_packages() {
    local pkgs
    pkgs=$(grep -vE '^\s*(#|$)' "$root/scripts/packages.txt")
    # shellcheck disable=SC2086
    vccbs_apt_install $pkgs || return 1
    # Code-page tests under Wine run with LANG=zh_CN.UTF-8.
    if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
        vccbs_as_root localedef -i zh_CN -f UTF-8 zh_CN.UTF-8 || return 1
    fi
    echo "packages present"
}

# The README's main command as a new user runs it: in a fresh clone, so that a
# step that only works thanks to leftovers of this tree (an existing build/
# folder, a generated file) fails here. Counts as one test.
stage_run() {
    local clone rc=0 log=$logs/run.log
    clone=$(mktemp -d "${TMPDIR:-/tmp}/vccbs-clone.XXXXXX") || return 1
    # shellcheck disable=SC2064
    trap "rm -rf '$clone'" EXIT
    if git clone -q "$root" "$clone/vccbs" >"$log" 2>&1; then
        echo "clone of $(git -C "$clone/vccbs" log -1 --format='%h %s')"
        [ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ] &&
            echo "(uncommitted changes of $root are not in it)"
        (cd "$clone/vccbs" && bash scripts/run.sh </dev/null) >>"$log" 2>&1 || rc=$?
        # The value set by one process must come back in another.
        [ $rc = 0 ] && ! grep -qx 'hello from vccbs' "$log" && { echo "the value did not read back"; rc=1; }
    else
        rc=1
    fi
    rm -rf "$clone"
    trap - EXIT
    if [ $rc = 0 ]; then
        total_passed=$((total_passed + 1))
        echo "bash scripts/run.sh in a fresh clone: passed"
    else
        total_failed=$((total_failed + 1))
        tail -60 "$log"
        echo "bash scripts/run.sh in a fresh clone: FAILED (log: $log)"
    fi
    return $rc
}

stage_gcc() {
    build_and_test "$build/ci-gcc-asan" gcc -- -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
        -DVCCBS_SANITIZE=address,undefined -DVCCBS_WERROR=ON -DVCCBS_TEST_SIGNING_KEYS=ON
}

stage_tsan() {
    # Without address randomisation: ThreadSanitizer of this clang refuses the
    # memory layout of kernels with a high mmap randomisation.
    ctest_prefix=(env "TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}")
    if setarch "$(uname -m)" -R true 2>/dev/null; then ctest_prefix+=(setarch "$(uname -m)" -R); fi
    build_and_test "$build/ci-clang-tsan" tsan -L concurrency -- -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVCCBS_SANITIZE=thread -DVCCBS_TEST_SIGNING_KEYS=ON
    local rc=$?
    ctest_prefix=(env)
    return $rc
}

stage_plain() {
    build_and_test "$build/ci-gcc-plain" plain -L memory -- -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DVCCBS_WERROR=ON -DVCCBS_TEST_SIGNING_KEYS=ON
}

stage_mingw() {
    local deps start=$SECONDS
    deps=$(bash "$root/scripts/build-mingw-deps.sh" | tail -1) || return 1
    echo "MinGW dependencies ready in $((SECONDS - start)) s: $deps"
    build_and_test "$build/ci-mingw" mingw -- -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
        -DVCCBS_MINGW_DEPS="$deps" -DVCCBS_WERROR=ON -DVCCBS_TEST_SIGNING_KEYS=ON
}

# run_fuzzer <target> <build dir>: one bounded run; writes fuzz-<name>.log and
# fuzz-<name>.status (0 passed) in the log folder.
run_fuzzer() {
    local name
    name=$(basename "$1")
    vccbs_fuzz_one "$root" "$1" "$2/corpus/$name" "$fuzz_seconds" 10 "$logs/fuzz-$name-" "$logs/fuzz-$name.log"
}

stage_fuzz() {
    local dir=$build/ci-clang-fuzz
    configure_build "$dir" -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DVCCBS_BUILD_FUZZ=ON -DVCCBS_BUILD_TESTS=OFF -DVCCBS_SANITIZE=address,undefined
    local built=$? rc=0 target name targets=()
    [ $built = 1 ] && return 1
    for target in "$dir"/fuzz/*; do
        [ -f "$target" ] && [ -x "$target" ] && targets+=("$target")
    done
    # One fuzzer per core at a time.
    rm -f "$logs"/fuzz-*.status
    for target in "${targets[@]}"; do
        while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
        run_fuzzer "$target" "$dir" &
    done
    wait
    local passed=0 failed=0
    for target in "${targets[@]}"; do
        name=$(basename "$target")
        [ "$(vccbs_fuzz_own_seeds "$root" "$name")" = 0 ] && echo "fuzz $name: no seeds in fuzz/<area>/corpus/$name/"
        if [ "$(cat "$logs/fuzz-$name.status" 2>/dev/null)" = 0 ]; then
            echo "fuzz $name: passed ($(vccbs_fuzz_runs "$logs/fuzz-$name.log") runs)"
            passed=$((passed + 1))
        else
            echo "fuzz $name: FAILED (input saved as $logs/fuzz-$name-crash-*)"
            vccbs_fuzz_failure "$logs/fuzz-$name.log" 40
            failed=$((failed + 1))
            rc=1
        fi
    done
    echo "fuzzers: $passed passed, $failed failed"
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
    if [ $built != 0 ]; then
        echo "(some fuzz targets did not build)"
        return 1
    fi
    return $rc
}

stage_bench() {
    configure_build "$build/ci-bench" -DCMAKE_BUILD_TYPE=Release -DVCCBS_BUILD_BENCH=ON \
        -DVCCBS_BUILD_TESTS=OFF || return 1
    echo "benchmarks built: $(find "$build/ci-bench/bench" -maxdepth 1 -type f -executable 2>/dev/null | wc -l)"
}

# Each check of scripts/package.sh counts as one test.
stage_deb() {
    local log=$logs/deb.log rc=0
    bash "$root/scripts/package.sh" "$build/ci-deb" >"$log" 2>&1 || rc=$?
    grep -vE '^\s*$' "$log" | tail -60
    total_passed=$((total_passed + $(grep -c ': passed$' "$log")))
    total_failed=$((total_failed + $(grep -c ': FAILED$' "$log")))
    [ $rc = 0 ] || [ "$(grep -c ': FAILED$' "$log")" != 0 ] || total_failed=$((total_failed + 1))
    return $rc
}

script_start=$(date +%s)
for stage in $stages; do
    if ! declare -F "stage_$stage" >/dev/null; then
        echo "unknown stage '$stage'" >&2
        exit 2
    fi
    echo "=== stage $stage"
    start=$(date +%s)
    passed_before=$total_passed
    failed_before=$total_failed
    if "stage_$stage"; then result=passed; else result=FAILED; failed_stages+=("$stage"); fi
    seconds=$(($(date +%s) - start))
    echo "=== stage $stage: $result in ${seconds} s"
    summary+=("$(printf '%-9s %-7s %5d s  %4d passed, %d failed' "$stage" "$result" "$seconds" \
        $((total_passed - passed_before)) $((total_failed - failed_before)))")
done

echo "=== summary (total $(($(date +%s) - script_start)) s)"
printf '%s\n' "${summary[@]}"
echo "$total_passed passed, $total_failed failed"
if [ ${#failed_stages[@]} -ne 0 ]; then
    echo "failed stages: ${failed_stages[*]}"
    exit 1
fi
