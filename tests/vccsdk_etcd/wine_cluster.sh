#!/usr/bin/env bash
# Runs the Windows etcd test under Wine against a native local cluster:
#   wine_cluster.sh <source root> <wine loader> <test.exe> [arguments]
# Starts three members (scripts/etcd_cluster.sh), hands the test their endpoints
# and a folder for requests (VCCSDK_TEST_ETCD_ENDPOINTS, VCCSDK_TEST_HANDSHAKE),
# kills the leader when the test asks (file kill-leader; answered by killed),
# and afterwards checks that every write the test lists in acked is on every
# member once that member has caught up. With WINE_CLUSTER_TLS=1 it also starts
# one member of a cluster of its own over https (a CA and a server certificate
# for localhost made here with openssl) and hands the test its endpoint and the
# CA (VCCSDK_TEST_ETCD_TLS_ENDPOINT, VCCSDK_TEST_ETCD_TLS_CA). Stops every member
# it started.
set -uo pipefail
root=$1
shift
. "$root/scripts/etcd_cluster.sh"
handshake=$(mktemp -d "${TMPDIR:-/tmp}/vccbs-etcd-wine.XXXXXX")
tls_pid=0
cleanup() {
    [ "$tls_pid" != 0 ] && _etcd_stop_pid "$tls_pid"
    etcd_cluster_stop
    rm -rf "$handshake"
}
trap cleanup EXIT
etcd_cluster_start 3 || exit 1
export VCCSDK_TEST_ETCD_ENDPOINTS=$ETCD_ENDPOINTS
export VCCSDK_TEST_HANDSHAKE="Z:${handshake//\//\\}"

# The TLS member: named localhost in its certificate, since Wine's WinHTTP
# matches a host name against the DNS names only (not an IP address).
start_tls_member() {
    local d=$ETCD_DATA/tls port peer  # removed with the cluster's data
    mkdir -p "$d" &&
        openssl req -x509 -newkey rsa:2048 -nodes -keyout "$d/ca.key" -out "$d/ca.pem" -days 2 \
            -subj "/CN=vccbs wine test CA" 2>/dev/null &&
        openssl req -newkey rsa:2048 -nodes -keyout "$d/server.key" -out "$d/server.csr" -subj "/CN=localhost" \
            2>/dev/null &&
        printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$d/ext.cnf" &&
        openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial \
            -out "$d/server.pem" -days 2 -extfile "$d/ext.cnf" 2>/dev/null || return 1
    port=$(_etcd_free_port) && peer=$(_etcd_free_port) || return 1
    etcd --name tls --data-dir "$d/data" --listen-client-urls "https://127.0.0.1:$port" \
        --advertise-client-urls "https://localhost:$port" --listen-peer-urls "http://127.0.0.1:$peer" \
        --initial-advertise-peer-urls "http://127.0.0.1:$peer" --initial-cluster "tls=http://127.0.0.1:$peer" \
        --cert-file "$d/server.pem" --key-file "$d/server.key" \
        --logger zap --log-level warn --log-outputs "$d/etcd.log" >/dev/null 2>&1 </dev/null &
    tls_pid=$!
    disown "$tls_pid"
    for _ in $(seq 1 150); do
        etcd_ctl --endpoints "https://localhost:$port" --cacert "$d/ca.pem" endpoint health >/dev/null 2>&1 && {
            export VCCSDK_TEST_ETCD_TLS_ENDPOINT="https://localhost:$port"
            export VCCSDK_TEST_ETCD_TLS_CA="Z:${d//\//\\}\\ca.pem"
            return 0
        }
        sleep 0.2
    done
    cat "$d/etcd.log" >&2
    return 1
}
if [ "${WINE_CLUSTER_TLS:-0}" = 1 ]; then
    start_tls_member || echo "wine_cluster.sh: no TLS member (the test skips its https case)" >&2
fi

"$@" &
test_pid=$!
# Serves the test's request while it runs (bounded: 3000 rounds of 0.1 s).
for _ in $(seq 1 3000); do
    kill -0 "$test_pid" 2>/dev/null || break
    if [ -f "$handshake/kill-leader" ] && [ ! -f "$handshake/killed" ]; then
        etcd_cluster_kill_leader || echo "no leader to kill" >&2
        echo "$ETCD_KILLED" >"$handshake/killed"
    fi
    sleep 0.1
done
wait "$test_pid"
rc=$?
[ $rc = 0 ] || exit $rc
# A test that asked for a leader kill passes only when one was killed and it
# left the list of acknowledged writes to check.
if [ -f "$handshake/kill-leader" ]; then
    if [ "${ETCD_KILLED:--1}" -lt 0 ]; then
        echo "wine_cluster.sh: the test asked for a leader kill, but no leader was killed" >&2
        exit 1
    fi
    if [ ! -f "$handshake/acked" ]; then
        echo "wine_cluster.sh: the test asked for a leader kill but left no list of acknowledged writes" >&2
        exit 1
    fi
fi

if [ -f "$handshake/acked" ]; then
    [ "${ETCD_KILLED:--1}" -ge 0 ] && etcd_cluster_restart "$ETCD_KILLED"
    prefix=$(head -n 1 "$handshake/acked" | tr -d '\r')
    tail -n +2 "$handshake/acked" | tr -d '\r' | sed "s|^|$prefix|" | sort >"$handshake/want"
    echo "checking $(wc -l <"$handshake/want") acknowledged writes on each member"
    for i in "${!ETCD_URLS[@]}"; do
        ok=0
        for _ in $(seq 1 100); do
            # A serializable read answers from this member's own copy.
            etcd_ctl --endpoints "${ETCD_URLS[$i]}" get --prefix --keys-only --consistency=s "$prefix" 2>/dev/null |
                grep -v '^$' | sort >"$handshake/have" || true
            if [ -z "$(comm -23 "$handshake/want" "$handshake/have")" ]; then
                ok=1
                break
            fi
            sleep 0.2
        done
        if [ $ok != 1 ]; then
            echo "member $i lacks acknowledged writes:" >&2
            comm -23 "$handshake/want" "$handshake/have" | head >&2
            exit 1
        fi
    done
    echo "every acknowledged write is on every member"
fi
exit 0
