#!/usr/bin/env bash
# Makes the locale zh_CN.UTF-8 in a folder of the build tree (LOCPATH for the
# code-page 936 tests under Wine), without root: localedef writes into the folder
# given. Reused when it is there. Needs the locale sources of Debian's locales
# package (/usr/share/i18n/locales/zh_CN); without them it says so and exits 0,
# and the tests that need the locale skip with the same advice.
set -euo pipefail
folder=$1
[ -f "$folder/zh_CN.UTF-8/LC_CTYPE" ] && exit 0
mkdir -p "$folder"
if ! command -v localedef >/dev/null || [ ! -f /usr/share/i18n/locales/zh_CN ]; then
    echo "cannot make zh_CN.UTF-8: install Debian's locales package (localedef and /usr/share/i18n/locales)"
    exit 0
fi
# localedef exits 1 for warnings about the character map while writing the locale.
localedef -i zh_CN -f UTF-8 "$folder/zh_CN.UTF-8" >/dev/null 2>&1 || true
if [ -f "$folder/zh_CN.UTF-8/LC_CTYPE" ]; then
    echo "made zh_CN.UTF-8 in $folder"
else
    echo "localedef did not make zh_CN.UTF-8 in $folder"
fi
