#!/usr/bin/env bash
# The large run of the stress test: mixed operations (value, setValue, remove,
# flushRead, flushWrite, flushRemove, batch writes and removals) from many threads
# on the reference store, then clearBasicService(); every queued callback must run
# exactly once and the store must hold the last acknowledged write of every key.
#
#   bash scripts/stress.sh [threads] [operations per thread] [seed]
#
# Defaults: 15 threads x 100,000 operations, seed 1. Builds the test alone with
# GCC and the address and undefined-behaviour sanitizers (optimised) into
# build/stress, keeps the store in /dev/shm where there is one, and prints the
# row "stress | tried | survived | lost" (tried: writes issued; survived: writes
# acknowledged; lost: keys whose stored state is not their last acknowledged
# write, plus queued operations whose callback did not run exactly once).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/scripts/common.sh"
vccbs_apt_install $VCCBS_BUILD_PACKAGES g++ googletest

threads=${1:-15}
operations=${2:-100000}
seed=${3:-1}
dir=$root/build/stress
vccbs_build "$dir" "$dir" stress_test -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVCCBS_SANITIZE=address,undefined ||
    exit 1

cd "$dir/tests/stress_test"
VCCBS_STRESS_THREADS=$threads VCCBS_STRESS_OPS=$operations VCCBS_STRESS_SEED=$seed \
    VCCBS_STRESS_TIMEOUT=${VCCBS_STRESS_TIMEOUT:-7200} \
    ./stress_test --gtest_filter='Stress.*'
