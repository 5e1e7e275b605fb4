#!/usr/bin/env bash
# The main job: builds the library and the command-line host "vccbs", then runs
# the host on a fresh temporary store: sets a value, reads it back in a second
# process, and lists the table. Installs the missing Debian packages first.
# Build folder: build/run (reused). Set VCCBS_RUN_KEEP=1 to keep the store.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/scripts/common.sh"

# shellcheck disable=SC2086  # VCCBS_BUILD_PACKAGES is a list of words
vccbs_apt_install $VCCBS_BUILD_PACKAGES g++ googletest
build=$root/build/run
vccbs_build "$build" "$build" -- -DCMAKE_BUILD_TYPE=Release -DVCCBS_BUILD_TESTS=OFF || exit 1
echo "built: $(cd "$build" && ls bin/ | tr '\n' ' ')"

host=$build/bin/vccbs
if [ ! -x "$host" ]; then
    echo "The command-line host is not built yet; the library is at:"
    ls -l "$build"/bin/libvccbs.so*
    echo "A host links it through find_package(vccbs CONFIG) and calls vccbs::value, setValue, ..."
    exit 0
fi

# A fresh store, registry and key store: nothing of the user's is read or written.
store=$(mktemp -d "${TMPDIR:-/tmp}/vccbs-run.XXXXXX")
if [ "${VCCBS_RUN_KEEP:-}" != 1 ]; then trap 'rm -rf "$store"' EXIT; fi
mkdir -p "$store/registry" "$store/store"
export VCCSDK_STORE=$store/store VCCBS_REGISTRY=$store/registry VCCBS_KEYSTORE=$store/keys
export XDG_CONFIG_HOME=$store/config XDG_DATA_HOME=$store/data

status=0
run() {
    # The command as it could be typed again: arguments quoted where needed.
    printf '$ vccbs'
    printf ' %q' "$@"
    echo
    local rc=0
    "$host" "$@" || rc=$?
    if [ $rc != 0 ]; then
        echo "(exit status $rc)"
        status=1
    fi
}
run set demo/greeting "hello from vccbs"
run set demo/answer 42
run get demo/greeting
run get --flush demo/answer
run keys
echo "\$ vccbs keys | vccbs batch-get"
"$host" keys | "$host" batch-get || status=1
if [ -n "${VCCSDK_ETCD_ENDPOINTS:-}" ]; then
    echo "store: the etcd cluster $VCCSDK_ETCD_ENDPOINTS; offline mirror: $VCCSDK_STORE/store-etcd-mirror.db"
else
    echo "store: $VCCSDK_STORE/store.db"
fi
if [ "${VCCBS_RUN_KEEP:-}" != 1 ]; then
    echo "(the temporary store is removed now; VCCBS_RUN_KEEP=1 keeps it)"
fi
exit $status
