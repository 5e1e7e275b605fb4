#!/bin/bash
# Runs the host examples of README.md (the block between <!-- host-examples -->
# and <!-- /host-examples -->) as written, with the built host first on PATH, on a
# fresh store of its own, and compares what they print.
# usage: readme_examples.sh README.md BINDIR
set -euo pipefail
readme=$1
bin=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/vccbs-readme.XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/registry"
export VCCSDK_STORE=$dir/store.db VCCBS_REGISTRY=$dir/registry VCCBS_KEYSTORE=$dir/keys
export XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data PATH=$bin:$PATH
sed -n '/^<!-- host-examples -->$/,/^<!-- \/host-examples -->$/p' "$readme" | sed '1,2d;$d' | sed '$d' > "$dir/examples.sh"
[ -s "$dir/examples.sh" ] || { echo "no host examples in $readme"; exit 1; }
cd "$dir"
out=$(bash -euo pipefail examples.sh)
expected='deep blue
app/colour
app/size
app/colour=deep blue
app/size=42
s3cret
none
s3cret'
if [ "$out" != "$expected" ]; then
    echo "the README's examples printed:"
    echo "$out"
    echo "expected:"
    echo "$expected"
    exit 1
fi
echo "the README's $(wc -l < examples.sh) host examples ran as written"
