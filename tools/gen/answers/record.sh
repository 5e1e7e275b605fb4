#!/usr/bin/env bash
# Records Windows' answers for the cases the platform tests replay on both
# platforms (tests/support/wine_answers/*.txt): builds record_answers.cpp with
# MinGW-w64 and runs it under Wine in a fresh prefix of its own (removed
# afterwards). Needs the packages g++-mingw-w64-x86-64-posix and wine64.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
work=$(mktemp -d)
trap 'WINEPREFIX=$work/prefix /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -Wall -Wextra -Werror -static -o "$work/record_answers.exe" \
    "$here/record_answers.cpp"
export WINEPREFIX=$work/prefix WINEDEBUG=-all
/usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1
mkdir -p "$work/out" "$work/scratch"
/usr/lib/wine/wine64 "$work/record_answers.exe" "$work/out" "$work/scratch" </dev/null
mkdir -p "$root/tests/support/wine_answers"
cp "$work/out"/*.txt "$root/tests/support/wine_answers/"
