#!/usr/bin/env bash
# Crash consistency at length: kills a writer of the reference store with SIGKILL
# N times (default 1000) at random moments and checks, after each kill, the
# database's integrity and every acknowledged write (tests/crash/crash_test.cpp;
# CI runs the same test 30 times). Builds the test in the gcc stage's folder
# (build/ci-gcc-asan, GCC with ASan and UBSan) and prints the line
# "crash (SIGKILL of a writer) | tried | survived | lost".
#
#   bash scripts/crash.sh [N]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/scripts/common.sh"
runs=${1:-1000}
case $runs in '' | *[!0-9]*) echo "usage: $0 [number of kills]" >&2; exit 2 ;; esac
vccbs_apt_install $VCCBS_BUILD_PACKAGES g++ googletest

dir=$root/build/ci-gcc-asan
vccbs_build "$dir" "$dir.crash" crash_test -- -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DVCCBS_SANITIZE=address,undefined -DVCCBS_WERROR=ON || exit 1
cd "$dir/tests/crash_test"
VCCBS_CRASH_RUNS=$runs ./crash_test
