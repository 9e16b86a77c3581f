#!/usr/bin/env bash
# Starts a throwaway one-node Ceph RADOS Gateway (S3) for tests and demos: 1 monitor, 1 OSD on memstore
# (RAM) and 1 radosgw, all on 127.0.0.1, in the folder DIR. No systemd, no containers: each daemon runs
# in the foreground under setsid and its PID goes to DIR/pids/, which stop.sh reads.
#
#   start.sh DIR                 makes a new cluster in DIR (DIR must be empty or missing)
#
# Environment (all optional):
#   RGW_PORT, RGW_TLS_PORT, MON_PORT   ports (default: free ones found from 57880, 57881, 57889 upward)
#   RGW_TLS_CERT, RGW_TLS_KEY          PEM certificate and key: RGW then serves HTTPS on RGW_TLS_PORT too
#   S3_ACCESS_KEY, S3_SECRET_KEY       the S3 user's keys (default: random, written to DIR/env)
#   STORE_BYTES                        memstore's RAM cap (default 2 GiB)
#   START_TIMEOUT                      seconds to wait for each daemon (default 120)
# On success the last line on standard output is DIR/env, a shell file exporting S3_ENDPOINT,
# S3_TLS_ENDPOINT (with a certificate), AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_DEFAULT_REGION.
set -euo pipefail
# shellcheck source=scripts/environment.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/environment.sh"

[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
DIR=$1
STORE_BYTES=${STORE_BYTES:-2147483648}
START_TIMEOUT=${START_TIMEOUT:-120}

die() { echo "ceph_rgw/start.sh: $*" >&2; exit 1; }
for tool in ceph-mon ceph-osd radosgw radosgw-admin monmaptool ceph uuidgen curl openssl; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool is missing: run scripts/install-deps.sh"
done
if [ -e "$DIR" ] && [ -n "$(ls -A "$DIR")" ]; then
  die "$DIR is not empty: a new cluster needs an empty folder"
fi

# Another engineer's gateway may hold the usual ports: take the first free one from each base. The
# OSD binds in its own range, picked the same way.
# A port is taken when something accepts a connection on it (bash's /dev/tcp: no extra package).
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  local p=$1
  while ! port_free "$p" || [[ " ${TAKEN:-} " == *" $p "* ]]; do p=$((p + 1)); done
  TAKEN="${TAKEN:-} $p"
  echo "$p"
}
RGW_PORT=${RGW_PORT:-$(free_port 57880)}; TAKEN="${TAKEN:-} $RGW_PORT"
RGW_TLS_PORT=${RGW_TLS_PORT:-$(free_port 57881)}; TAKEN="$TAKEN $RGW_TLS_PORT"
MON_PORT=${MON_PORT:-$(free_port 57889)}; TAKEN="$TAKEN $MON_PORT"
for p in "$RGW_PORT" "$MON_PORT"; do port_free "$p" || die "port $p is in use"; done
MS_PORT_MIN=$(free_port 57900)
MS_PORT_MAX=$((MS_PORT_MIN + 40))

S3_ACCESS_KEY=${S3_ACCESS_KEY:-QT$(openssl rand -hex 9 | tr a-f A-F)}
S3_SECRET_KEY=${S3_SECRET_KEY:-$(openssl rand -hex 20)}

FRONTEND="beast endpoint=127.0.0.1:$RGW_PORT"
if [ -n "${RGW_TLS_CERT:-}" ]; then
  [ -r "$RGW_TLS_CERT" ] && [ -r "${RGW_TLS_KEY:-}" ] || die "RGW_TLS_CERT and RGW_TLS_KEY must name readable files"
  port_free "$RGW_TLS_PORT" || die "port $RGW_TLS_PORT is in use"
  FRONTEND="$FRONTEND ssl_endpoint=127.0.0.1:$RGW_TLS_PORT ssl_certificate=$RGW_TLS_CERT ssl_private_key=$RGW_TLS_KEY"
fi

mkdir -p "$DIR"
DIR=$(cd "$DIR" && pwd)
mkdir -p "$DIR"/{mon,osd/ceph-0,run,log,pids,rgw,crash}
CONF=$DIR/ceph.conf
FSID=$(uuidgen)
cat >"$CONF" <<CONF
[global]
fsid = $FSID
mon host = [v2:127.0.0.1:$MON_PORT]
mon initial members = a
public addr = 127.0.0.1
cluster addr = 127.0.0.1
ms bind ipv6 = false
ms bind msgr1 = false
ms bind port min = $MS_PORT_MIN
ms bind port max = $MS_PORT_MAX
# Without cephx, radosgw's default "secure" mon client mode never authenticates and its port never opens.
ms mon client mode = crc
auth cluster required = none
auth service required = none
auth client required = none
run dir = $DIR/run
admin socket = $DIR/run/\$name.asok
log file = $DIR/log/\$name.log
pid file = $DIR/run/\$name.pid
crash dir = $DIR/crash
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
osd pool default pg autoscale mode = off
osd crush chooseleaf type = 0
mon allow pool size one = true
mon warn on pool no redundancy = false
mon max pg per osd = 1000
# Each pool radosgw creates waits for a map commit: 0.1 s instead of 1 s makes the start 3 times faster.
paxos propose interval = 0.1
paxos min wait = 0.01
mon data avail warn = 2
mon data avail crit = 1
[mon]
mon data = $DIR/mon/\$cluster-\$id
mon cluster log file = $DIR/log/cluster.log
[osd]
osd data = $DIR/osd/\$cluster-\$id
osd objectstore = memstore
memstore device bytes = $STORE_BYTES
osd crush initial weight = 1
# memstore writes its contents out only on a full shutdown.
osd fast shutdown = false
[client.rgw.a]
rgw frontends = $FRONTEND
rgw data = $DIR/rgw
rgw thread pool size = 32
# Overwritten and deleted data stays in RAM until collected: 2 h by default.
rgw gc obj min wait = 60
rgw gc processor period = 60
CONF

ceph_() { timeout 30 ceph -c "$CONF" --connect-timeout 10 "$@"; }
launch() { # launch NAME BINARY ARGS...: in the foreground (-f) of its own session, PID recorded
  local name=$1 binary=$2; shift 2
  setsid "$(command -v "$binary")" -c "$CONF" "$@" -f </dev/null >>"$DIR/log/$name.stdout" 2>&1 &
  echo $! >"$DIR/pids/$name.pid"
}
wait_for() { # wait_for WHAT COMMAND...
  local what=$1 end=$((SECONDS + START_TIMEOUT)); shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$end" ] || die "no $what within ${START_TIMEOUT}s (logs in $DIR/log/)"
    sleep 0.3
  done
}

monmaptool --create --fsid "$FSID" --addv a "[v2:127.0.0.1:$MON_PORT]" "$DIR/monmap" >/dev/null
ceph-mon -c "$CONF" --mkfs -i a --monmap "$DIR/monmap" >>"$DIR/log/mkfs.log" 2>&1 || die "ceph-mon --mkfs failed"
launch mon.a ceph-mon -i a
wait_for "monitor" ceph_ mon stat

OSD_UUID=$(uuidgen)
[ "$(ceph_ osd new "$OSD_UUID")" = 0 ] || die "ceph osd new did not give OSD 0"
ceph-osd -c "$CONF" -i 0 --mkfs --osd-uuid "$OSD_UUID" >>"$DIR/log/mkfs.log" 2>&1 || die "ceph-osd --mkfs failed"
launch osd.0 ceph-osd -i 0
wait_for "OSD" bash -c "ceph -c '$CONF' --connect-timeout 10 osd dump | grep -q '^osd.0 up'"

launch rgw.a radosgw -n client.rgw.a
wait_for "S3 answer on port $RGW_PORT" curl -sf -o /dev/null "http://127.0.0.1:$RGW_PORT/"
timeout 60 radosgw-admin -c "$CONF" user create --uid=quenra-test --display-name="Quenra test" \
  --access-key="$S3_ACCESS_KEY" --secret-key="$S3_SECRET_KEY" >/dev/null 2>>"$DIR/log/mkfs.log" \
  || die "radosgw-admin user create failed"

umask 077
{
  echo "export S3_ENDPOINT=http://127.0.0.1:$RGW_PORT"
  [ -z "${RGW_TLS_CERT:-}" ] || echo "export S3_TLS_ENDPOINT=https://127.0.0.1:$RGW_TLS_PORT"
  echo "export AWS_ACCESS_KEY_ID=$S3_ACCESS_KEY"
  echo "export AWS_SECRET_ACCESS_KEY=$S3_SECRET_KEY"
  echo "export AWS_DEFAULT_REGION=us-east-1"
} >"$DIR/env"
echo "$DIR/env"
