#!/usr/bin/env bash
# Regenerates src/platform/posix/upper_case_table.h, the Unicode simple upper-case
# mapping of the Basic Multilingual Plane, from Debian's unicode-data package
# (/usr/share/unicode/UnicodeData.txt, field 12: the simple uppercase mapping).
# Usage: generate.sh [UnicodeData.txt]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
data=${1:-/usr/share/unicode/UnicodeData.txt}
out=$root/src/platform/posix/upper_case_table.h
version=$(dpkg-query -W -f='${Version}' unicode-data 2>/dev/null || echo unknown)
awk -F';' -v version="$version" -f "$here/upper_case.awk" "$data" >"$out.tmp"
mv "$out.tmp" "$out"
