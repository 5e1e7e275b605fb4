#!/usr/bin/env bash
# Builds the Debian packages and checks them as an administrator would:
#   1. a Release build for the prefix /usr, then cpack -G DEB: vccbs (the
#      library, vccbs, vccbs-pack, the store module, /etc/vccbs/vccsdk.conf,
#      manual pages, bash completions) and vccbs-dev (headers, CMake package,
#      pkg-config file);
#   2. lintian on each package: an error fails;
#   3. both unpacked with dpkg-deb -x into a scratch folder, and the unpacked
#      host run against a fresh store there (set, then get in a second process),
#      the unpacked vccbs-pack on a product file.
# usage: bash scripts/package.sh [build folder]   (default build/deb)
# The scratch folder is removed afterwards. Prints one "check: passed|FAILED"
# line per check; exits 1 when any failed.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/scripts/common.sh"
dir=${1:-$root/build/deb}
jobs=$(vccbs_jobs)
# shellcheck disable=SC2086
vccbs_apt_install $VCCBS_BUILD_PACKAGES g++ dpkg-dev lintian mandoc || exit 1

failed=0
check() {  # check <name> <command...>
    local name=$1
    shift
    if "$@"; then echo "$name: passed"; else echo "$name: FAILED"; failed=1; fi
}

mkdir -p "$dir"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DVCCBS_BUILD_TESTS=OFF >"$dir.configure.log" 2>&1 || { tail -40 "$dir.configure.log"; exit 1; }
ninja -C "$dir" -j"$jobs" >"$dir.build.log" 2>&1 || { grep -E -A12 'FAILED:|error:' "$dir.build.log" | head -100; exit 1; }
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB) >"$dir.cpack.log" 2>&1 || { tail -40 "$dir.cpack.log"; exit 1; }
runtime=$(ls "$dir"/vccbs_*.deb 2>/dev/null)
development=$(ls "$dir"/vccbs-dev_*.deb 2>/dev/null)
[ -n "$runtime" ] && [ -n "$development" ] || { echo "cpack made no vccbs and vccbs-dev packages"; ls "$dir"; exit 1; }
echo "packages: $(basename "$runtime") $(basename "$development")"

lint() {
    local out
    out=$(lintian --fail-on error --display-level '>=warning' "$1" 2>&1)
    local rc=$?
    [ -n "$out" ] && printf '%s\n' "$out"
    return $rc
}
check "lintian $(basename "$runtime")" lint "$runtime"
check "lintian $(basename "$development")" lint "$development"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vccbs-deb.XXXXXX") || exit 1
# shellcheck disable=SC2064
trap "rm -rf '$scratch'" EXIT
for deb in "$runtime" "$development"; do dpkg-deb -x "$deb" "$scratch/root"; done
libdir=$(dirname "$(find "$scratch/root" -name 'libvccbs.so.0' | head -1)")

# The unpacked programs as a user runs them, on a store of their own: the
# library is found through LD_LIBRARY_PATH (it is not installed), the store
# module by the library beside itself, in <libdir>/vccbs/addons/vccsdk/.
unpacked() {
    env -i PATH=/usr/bin:/bin HOME="$scratch/home" LD_LIBRARY_PATH="$libdir" \
        VCCSDK_STORE="$scratch/store/" VCCBS_KEYSTORE="$scratch/keys" VCCBS_REGISTRY="$scratch/registry" \
        "$@"
}
mkdir -p "$scratch/home" "$scratch/registry"
host_round_trip() {
    unpacked "$scratch/root/usr/bin/vccbs" set package/check "from the unpacked package" &&
        [ "$(unpacked "$scratch/root/usr/bin/vccbs" get package/check)" = "from the unpacked package" ] &&
        [ -s "$scratch/store/store.db" ]
}
check "unpacked vccbs against a fresh store" host_round_trip
pack_round_trip() {
    unpacked "$scratch/root/usr/bin/vccbs-pack" set "$scratch/cfgs/product.dat" Support Packaged yes &&
        [ "$(unpacked "$scratch/root/usr/bin/vccbs-pack" list "$scratch/cfgs/product.dat")" = $'[Support]\nPackaged=yes' ]
}
check "unpacked vccbs-pack" pack_round_trip
exit $failed
