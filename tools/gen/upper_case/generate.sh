#!/usr/bin/env bash
# Regenerates src/platform/posix/upper_case_table.h from Wine's upper-case table
# (ntdll's RtlUpcaseUnicodeChar over every UTF-16 unit): builds gen_upper_case.cpp
# with MinGW-w64 and runs it under Wine in a prefix of its own (removed
# afterwards). Needs the packages g++-mingw-w64-x86-64-posix and wine64.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
work=$(mktemp -d)
trap 'WINEPREFIX=$work/prefix /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -Wall -Wextra -Werror -static -o "$work/gen_upper_case.exe" \
    "$here/gen_upper_case.cpp"
export WINEPREFIX=$work/prefix WINEDEBUG=-all
/usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1
/usr/lib/wine/wine64 "$work/gen_upper_case.exe" "$work/upper_case_table.h" </dev/null
mv "$work/upper_case_table.h" "$root/src/platform/posix/upper_case_table.h"
