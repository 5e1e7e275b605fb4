#!/usr/bin/env bash
# The main command's demo (scripts/run.sh) against a shared store: starts a local
# three-member etcd cluster on 127.0.0.1 (free ports, never etcd's default 2379
# and 2380; data in a temporary folder, on tmpfs when there is one), runs the
# same demo with the module pointed at it, shows what the cluster holds (keys
# and values as the library stored them: obfuscated, never in clear), and stops
# the members it started, by process id, whatever happens.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/scripts/common.sh"
vccbs_apt_install etcd-server etcd-client

base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
data=$(mktemp -d "$base/vccbs-etcd-demo.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do
        for _ in $(seq 1 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    done
    rm -rf "$data"
}
trap cleanup EXIT

# A port nothing listens on now, not one of etcd's defaults, not one taken here.
taken=" 2379 2380 "
free_port() {
    local p
    for _ in $(seq 1 200); do
        p=$((20000 + RANDOM % 30000))
        case "$taken" in *" $p "*) continue ;; esac
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
            taken="$taken$p "
            echo "$p"
            return 0
        fi
    done
    echo "no free port" >&2
    return 1
}

names=(m0 m1 m2)
client=() peer=()
for i in 0 1 2; do client[$i]=$(free_port); peer[$i]=$(free_port); done
cluster=""
for i in 0 1 2; do cluster="$cluster${cluster:+,}${names[$i]}=http://127.0.0.1:${peer[$i]}"; done
endpoints=""
for i in 0 1 2; do endpoints="$endpoints${endpoints:+,}http://127.0.0.1:${client[$i]}"; done
for i in 0 1 2; do
    etcd --name "${names[$i]}" --data-dir "$data/${names[$i]}" \
        --listen-client-urls "http://127.0.0.1:${client[$i]}" --advertise-client-urls "http://127.0.0.1:${client[$i]}" \
        --listen-peer-urls "http://127.0.0.1:${peer[$i]}" --initial-advertise-peer-urls "http://127.0.0.1:${peer[$i]}" \
        --initial-cluster "$cluster" --initial-cluster-token vccbs-demo --initial-cluster-state new \
        --logger zap --log-level warn --log-outputs "$data/${names[$i]}.log" >/dev/null 2>&1 </dev/null &
    pids+=($!)
    disown "$!"  # no job-control notice when cleanup stops it
done
ready=0
for _ in $(seq 1 150); do
    if ETCDCTL_API=3 etcdctl --endpoints "$endpoints" --dial-timeout 1s endpoint health >/dev/null 2>&1; then
        ready=1
        break
    fi
    sleep 0.2
done
if [ $ready != 1 ]; then
    echo "the etcd cluster did not start; its logs:" >&2
    cat "$data"/*.log >&2 || true
    exit 1
fi
echo "etcd cluster: $endpoints (process ids ${pids[*]})"

export VCCSDK_ETCD_ENDPOINTS=$endpoints VCCSDK_ETCD_PREFIX=/vccbs/demo/
status=0
bash "$root/scripts/run.sh" || status=$?
echo "\$ etcdctl get --prefix /vccbs/demo/"
ETCDCTL_API=3 etcdctl --endpoints "$endpoints" get --prefix /vccbs/demo/ || status=1
exit $status
