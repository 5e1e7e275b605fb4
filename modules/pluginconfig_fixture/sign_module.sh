#!/usr/bin/env bash
# sign_module.sh <module.dll> <out.dll> <work folder> <signer common name>
# Signs a copy of a Windows module with Authenticode for the tests: a test CA
# and a code-signing certificate for the given name, made here with openssl,
# then osslsigncode (the options below work alike in osslsigncode 2.5 and 2.9).
set -euo pipefail
in=$1 out=$2 work=$3 name=$4
mkdir -p "$work"
cd "$work"
if [ ! -f ca.pem ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 \
        -subj "/CN=vccbs test root" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
fi
tag=$(printf '%s' "$name" | md5sum | cut -c1-8)
if [ ! -f "cs-$tag.pem" ]; then
    openssl req -newkey rsa:2048 -nodes -keyout "cs-$tag.key" -out "cs-$tag.csr" -subj "/CN=$name" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"cs-$tag.ext"
    openssl x509 -req -in "cs-$tag.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
        -extfile "cs-$tag.ext" -out "cs-$tag.pem" 2>/dev/null
    cat "cs-$tag.pem" ca.pem >"chain-$tag.pem"
fi
rm -f "$out"
osslsigncode sign -certs "chain-$tag.pem" -key "cs-$tag.key" -h sha256 -in "$in" -out "$out" >/dev/null
