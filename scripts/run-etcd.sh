#!/usr/bin/env bash
# The main command's demo (scripts/run.sh) against a shared store: starts a local
# three-member etcd cluster on 127.0.0.1 (scripts/etcd_cluster.sh: free ports,
# never etcd's default 2379 and 2380; data on tmpfs when there is one), runs the
# same demo with the module pointed at it, shows what the cluster holds (keys
# and values as the library stored them: obfuscated, never in clear), and stops
# the members it started, by process id, whatever happens.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/scripts/common.sh"
. "$root/scripts/etcd_cluster.sh"
vccbs_apt_install etcd-server etcd-client

trap etcd_cluster_stop EXIT
etcd_cluster_start 3
echo "etcd cluster: $ETCD_ENDPOINTS (process ids ${ETCD_PIDS[*]})"

export VCCSDK_ETCD_ENDPOINTS=$ETCD_ENDPOINTS VCCSDK_ETCD_PREFIX=/vccbs/demo/
status=0
bash "$root/scripts/run.sh" || status=$?
echo "What the cluster holds under /vccbs/demo/ (etcdctl get --prefix), as the library stored it:"
# etcdctl prints each key, then its value, on lines of their own: labelled here.
etcd_ctl --endpoints "$ETCD_ENDPOINTS" get --prefix /vccbs/demo/ >"$ETCD_DATA/demo-get.txt" || status=1
awk 'NR % 2 == 1 { print "key:   " $0; next } { print "value: " $0 }' "$ETCD_DATA/demo-get.txt"
exit $status
