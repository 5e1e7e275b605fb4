#!/bin/sh
# Writes the product-file fixtures of the tests with system tools only (openssl,
# base64, tr), so that the library's reader is checked against an independent
# writer: make_fixtures.sh <32-byte key as hexadecimal> <output folder>
#   product.dat                  entries of the product
#   oem.ini                      OEM entries ending in a well-formed trailer
#   oem-lower-trailer.ini        the same with one lower-case digit in the trailer
#   oem-trailer-newline.ini      the same with a line end after the trailer
#   oem-512.ini                  512 bytes: too short for a trailer
set -eu
key=$1
out=$2
mkdir -p "$out"

# The text form of the encryption of printf's expansion of $1.
enc() { printf "$1" | openssl enc -aes-256-ecb -K "$key" | base64 -w0 | tr '+=/' '_.-'; }
# Raw bytes (printf's expansion) to the text form, without encryption.
text() { printf "$1" | base64 -w0 | tr '+=/' '_.-'; }
repeat() { n=$1; c=$2; s=""; while [ "$n" -gt 0 ]; do s="$s$c"; n=$((n - 1)); done; printf '%s' "$s"; }

badpad=$(printf 'AAAAAAAAAAAAAAA\021' | openssl enc -aes-256-ecb -K "$key" -nopad | base64 -w0 | tr '+=/' '_.-')
notblock=$( { printf 'x' | openssl enc -aes-256-ecb -K "$key"; printf 'abcd'; } | base64 -w0 | tr '+=/' '_.-')
zeropad=$(printf 'zero-pad-value\000\000' | openssl enc -aes-256-ecb -K "$key" -nopad | base64 -w0 | tr '+=/' '_.-')

{
    printf '[Support]\r\n'
    printf '%s=%s\r\n' "$(enc 'Alpha')" "$(enc 'product-alpha')"
    printf '%s=%s\r\n' "$(enc 'Quoted')" "$(enc '"on"')"
    printf '%s=%s\r\n' "$(enc 'NulCut')" "$(enc 'on\000junk')"
    printf '%s=%s\r\n' "$(enc 'OemWins')" "$(enc 'product')"
    printf '%s=%s\r\n' "$(enc 'MixedCase')" "$(enc 'product-mixed')"
    printf '%s=%s\r\n' "$(enc 'Umlaut')" "$(enc 'Gr\303\274\303\237e')"
    printf '%s=%s\r\n' "$(enc 'Long')" "$(enc "$(repeat 1500 x)")"
    printf '%s=%s\r\n' "$(enc 'TooLong')" "$(enc "$(repeat 1520 y)")"
    printf '%s=%s\r\n' "$(enc 'BadPadding')" "$badpad"
    printf '%s=%s\r\n' "$(enc 'NotBlocks')" "$notblock"
    printf '%s=%s\r\n' "$(enc 'ZeroPadding')" "$zeropad"
    printf '%s=%s\r\n' "$(enc 'NotBase64')" "$(text '')!!!!"
    printf '%s=%s\r\n' "$(enc 'Sixteen')" "$(enc '0123456789abcdef')"
    printf '%s=%s\r\n' "$(enc 'Flag')" "$(enc 'true')"
    printf '[Other]\r\n'
    printf '%s=%s\r\n' "$(enc 'Alpha')" "$(enc 'other-section')"
} >"$out/product.dat"

oem_entries() {
    printf '[Support]\r\n'
    printf '%s=%s\r\n' "$(enc 'mixedcase')" "$(enc 'oem-lower')"
    printf '%s=%s\r\n' "$(enc 'MixedCase')" "$(enc 'oem-unchanged')"
    printf '%s=%s\r\n' "$(enc 'OnlyUnchanged')" "$(enc 'oem-unchanged-only')"
    printf '%s=%s\r\n' "$(enc 'oemwins')" "$(enc 'oem')"
    printf '%s=%s\r\n' "$(enc 'quoted')" "$(enc '"on"')"
    printf '%s=%s\r\n' "$(enc 'onequote')" "$(enc '"')"
    printf '%s=%s\r\n' "$(enc 'inner')" "$(enc 'a"b"')"
    printf '%s=%s\r\n' "$(enc 'flag')" "$(enc '"false"')"
    # Lower-casing is ASCII-only: the name \303\204RGER is looked up as \303\204rger.
    printf '%s=%s\r\n' "$(enc '\303\204rger')" "$(enc 'ascii-lower')"
    printf '%s=%s\r\n' "$(enc '\303\244rger')" "$(enc 'unicode-lower')"
}
digits=$(repeat 32 0123456789ABCDEF)
{ oem_entries; printf ';%s' "$digits"; } >"$out/oem.ini"
{ oem_entries; printf ';%sa' "$(printf '%s' "$digits" | cut -c2-)"; } >"$out/oem-lower-trailer.ini"
{ oem_entries; printf ';%s\r\n' "$digits"; } >"$out/oem-trailer-newline.ini"
# 512 bytes of entries and a comment line filling them up.
{ oem_entries; } >"$out/oem-512.tmp"
size=$(wc -c <"$out/oem-512.tmp")
{ cat "$out/oem-512.tmp"; printf ';'; repeat $((512 - size - 1)) A; } >"$out/oem-512.ini"
rm "$out/oem-512.tmp"
