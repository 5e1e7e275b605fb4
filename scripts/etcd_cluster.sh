# Shell functions for a local etcd cluster on 127.0.0.1 (sourced by
# scripts/run-etcd.sh and the driver of the Windows etcd tests): members on free
# ports, never etcd's default 2379 and 2380; data in a temporary folder, on
# tmpfs when there is one; members stopped by the process ids started here.
#   etcd_cluster_start N   sets ETCD_ENDPOINTS, ETCD_URLS[], ETCD_PIDS[], ETCD_DATA
#   etcd_cluster_kill_leader   SIGKILLs the leader; sets ETCD_KILLED to its index
#   etcd_cluster_restart I     starts member I again on its data
#   etcd_cluster_stop          stops every member, removes the data
ETCD_PIDS=()
ETCD_URLS=()
ETCD_PEERS=()
ETCD_DATA=
ETCD_CLUSTER=
_etcd_taken=" 2379 2380 12379 12380 "

# A port nothing listens on now, not one of etcd's defaults, not one taken here,
# and below the kernel's ephemeral range (the local ports of outgoing
# connections), so that no connection takes it before the member listens.
_etcd_free_port() {
    local p low=32768 high
    read -r low high </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || low=32768
    [ "$low" -gt 11024 ] 2>/dev/null || low=32768
    for _ in $(seq 1 200); do
        p=$((10000 + RANDOM % (low - 10000)))
        case "$_etcd_taken" in *" $p "*) continue ;; esac
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
            _etcd_taken="$_etcd_taken$p "
            echo "$p"
            return 0
        fi
    done
    echo "no free port" >&2
    return 1
}

_etcd_launch() {  # index state
    local i=$1
    etcd --name "m$i" --data-dir "$ETCD_DATA/m$i" \
        --listen-client-urls "${ETCD_URLS[$i]}" --advertise-client-urls "${ETCD_URLS[$i]}" \
        --listen-peer-urls "${ETCD_PEERS[$i]}" --initial-advertise-peer-urls "${ETCD_PEERS[$i]}" \
        --initial-cluster "$ETCD_CLUSTER" --initial-cluster-token vccbs-local --initial-cluster-state "$2" \
        --logger zap --log-level warn --log-outputs "$ETCD_DATA/m$i.log" >/dev/null 2>&1 </dev/null &
    ETCD_PIDS[$i]=$!
    disown "$!"  # no job-control notice when it is stopped
}

etcd_ctl() { ETCDCTL_API=3 etcdctl --dial-timeout 2s --command-timeout 10s "$@"; }

# Waits (at most 30 s) until the running members have a leader; fails at once
# when a member has exited (a port another process took first, say).
etcd_cluster_wait() {
    local urls="" i
    for i in "${!ETCD_PIDS[@]}"; do
        [ "${ETCD_PIDS[$i]}" != 0 ] && urls="$urls${urls:+,}${ETCD_URLS[$i]}"
    done
    for _ in $(seq 1 150); do
        for i in "${!ETCD_PIDS[@]}"; do
            if [ "${ETCD_PIDS[$i]}" != 0 ] && ! kill -0 "${ETCD_PIDS[$i]}" 2>/dev/null; then
                echo "etcd member m$i exited; its log:" >&2
                cat "$ETCD_DATA/m$i.log" >&2 || true
                return 1
            fi
        done
        etcd_ctl --endpoints "$urls" endpoint health >/dev/null 2>&1 && return 0
        sleep 0.2
    done
    echo "the etcd cluster did not become ready; its logs:" >&2
    cat "$ETCD_DATA"/*.log >&2 || true
    return 1
}

# A cluster whose member could not start is started again on other ports (three
# tries in all).
etcd_cluster_start() {
    for _ in 1 2 3; do
        _etcd_cluster_start_once "$1" && return 0
        etcd_cluster_stop
    done
    return 1
}

_etcd_cluster_start_once() {
    local n=$1 base=/dev/shm i
    [ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
    ETCD_DATA=$(mktemp -d "$base/vccbs-etcd.XXXXXX")
    ETCD_CLUSTER="" ETCD_ENDPOINTS=""
    for i in $(seq 0 $((n - 1))); do
        ETCD_URLS[$i]="http://127.0.0.1:$(_etcd_free_port)"
        ETCD_PEERS[$i]="http://127.0.0.1:$(_etcd_free_port)"
        ETCD_CLUSTER="$ETCD_CLUSTER${ETCD_CLUSTER:+,}m$i=${ETCD_PEERS[$i]}"
        ETCD_ENDPOINTS="$ETCD_ENDPOINTS${ETCD_ENDPOINTS:+,}${ETCD_URLS[$i]}"
    done
    for i in $(seq 0 $((n - 1))); do _etcd_launch "$i" new; done
    etcd_cluster_wait
}

_etcd_stop_pid() {
    local pid=$1
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 20); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
}

etcd_cluster_kill_leader() {
    local i status
    ETCD_KILLED=-1
    for i in "${!ETCD_PIDS[@]}"; do
        [ "${ETCD_PIDS[$i]}" = 0 ] && continue
        status=$(etcd_ctl --endpoints "${ETCD_URLS[$i]}" endpoint status 2>/dev/null) || continue
        if [ "$(echo "$status" | awk -F', ' '{print $5}')" = true ]; then
            kill -9 "${ETCD_PIDS[$i]}"
            ETCD_PIDS[$i]=0
            ETCD_KILLED=$i
            return 0
        fi
    done
    return 1
}

etcd_cluster_restart() {
    _etcd_launch "$1" existing
}

etcd_cluster_stop() {
    local pid
    for pid in "${ETCD_PIDS[@]}"; do [ "$pid" != 0 ] && kill "$pid" 2>/dev/null; done
    for pid in "${ETCD_PIDS[@]}"; do [ "$pid" != 0 ] && _etcd_stop_pid "$pid"; done
    ETCD_PIDS=()
    [ -n "$ETCD_DATA" ] && rm -rf "$ETCD_DATA"
    ETCD_DATA=
}
