#!/usr/bin/env bash
# Builds the third-party libraries of the Windows cross build from Debian's source
# packages with the MinGW-w64 tools, into a cache folder outside the work tree:
#   <cache>/cryptopp/lib/libcryptopp.a, <cache>/cryptopp/include/cryptopp/*.h
#   <cache>/sqlite/sqlite3.c, <cache>/sqlite/sqlite3.h
# The cache is keyed by the source package versions and reused when they match.
# Usage: scripts/build-mingw-deps.sh [cache folder]
#   default: ${VCCBS_DEPS_CACHE:-/var/cache/vccbs-deps}/mingw (for a user who cannot
#   write there: ~/.cache/vccbs-deps/mingw)
# Prints the cache folder on its last line.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/common.sh"

default_cache=/var/cache/vccbs-deps
# Without the right to write there, the user's cache folder.
if [ "$(id -u)" != 0 ] && ! { mkdir -p "$default_cache" && [ -w "$default_cache" ]; } 2>/dev/null; then
    default_cache=${XDG_CACHE_HOME:-$HOME/.cache}/vccbs-deps
fi
cache=${1:-${VCCBS_DEPS_CACHE:-$default_cache}/mingw}
jobs=$(vccbs_jobs)

vccbs_apt_install dpkg-dev make tcl g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 >&2
vccbs_enable_deb_src >&2

source_version() {
    apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -V | tail -1
}
crypto_version=$(source_version libcrypto++)
sqlite_version=$(source_version sqlite3)
if [ -z "$crypto_version" ] || [ -z "$sqlite_version" ]; then
    echo "build-mingw-deps: no source package found (deb-src entries?)" >&2
    exit 1
fi
key="cryptopp=$crypto_version sqlite3=$sqlite_version cxx=$(x86_64-w64-mingw32-g++-posix -dumpfullversion)"

if [ -f "$cache/stamp" ] && [ "$(cat "$cache/stamp")" = "$key" ] &&
    [ -f "$cache/cryptopp/lib/libcryptopp.a" ] && [ -f "$cache/sqlite/sqlite3.c" ]; then
    echo "build-mingw-deps: cache up to date ($key)" >&2
    echo "$cache"
    exit 0
fi

mkdir -p "$(dirname "$cache")"
work=$(mktemp -d "$(dirname "$cache")/build.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "build-mingw-deps: building $key in $work" >&2

# Crypto++, static, with the MinGW tools.
(
    mkdir -p "$work/cryptopp-src" && cd "$work/cryptopp-src"
    { apt-get source --download-only "libcrypto++=$crypto_version" && dpkg-source -x ./*.dsc src; } \
        >"$work/cryptopp-source.log" 2>&1 || { tail -20 "$work/cryptopp-source.log" >&2; exit 1; }
    cd src
    make -f GNUmakefile-cross static -j"$jobs" \
        CXX=x86_64-w64-mingw32-g++-posix AR=x86_64-w64-mingw32-ar \
        RANLIB=x86_64-w64-mingw32-ranlib CXXFLAGS="-DNDEBUG -O2" >"$work/cryptopp.log" 2>&1 ||
        { tail -40 "$work/cryptopp.log" >&2; exit 1; }
    mkdir -p "$work/out/cryptopp/lib" "$work/out/cryptopp/include/cryptopp"
    cp libcryptopp.a "$work/out/cryptopp/lib/"
    cp ./*.h "$work/out/cryptopp/include/cryptopp/"
) &
crypto_pid=$!

# SQLite amalgamation, made from the canonical sources (needs tclsh).
(
    mkdir -p "$work/sqlite-src" && cd "$work/sqlite-src"
    { apt-get source --download-only "sqlite3=$sqlite_version" && dpkg-source -x ./*.dsc src; } \
        >"$work/sqlite-source.log" 2>&1 || { tail -20 "$work/sqlite-source.log" >&2; exit 1; }
    mkdir bld && cd bld
    { ../src/configure --disable-tcl >/dev/null && make sqlite3.c; } >"$work/sqlite.log" 2>&1 ||
        { tail -40 "$work/sqlite.log" >&2; exit 1; }
    mkdir -p "$work/out/sqlite"
    cp sqlite3.c sqlite3.h "$work/out/sqlite/"
) &
sqlite_pid=$!

status=0
wait "$crypto_pid" || status=1
wait "$sqlite_pid" || status=1
if [ "$status" != 0 ]; then
    echo "build-mingw-deps: failed" >&2
    exit 1
fi
echo "$key" >"$work/out/stamp"
rm -rf "$cache"
mv "$work/out" "$cache"
echo "build-mingw-deps: done ($key)" >&2
echo "$cache"
