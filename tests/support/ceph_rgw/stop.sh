#!/usr/bin/env bash
# Stops the gateway that start.sh started in DIR, by the PIDs it recorded: radosgw, then the OSD,
# then the monitor. A PID is signalled only while it still runs the binary start.sh launched (a
# recorded PID may have been reused). With --wipe, DIR is deleted afterwards.
#   stop.sh DIR [--wipe]
set -uo pipefail
# shellcheck source=scripts/environment.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/environment.sh"

[ $# -ge 1 ] || { echo "usage: $0 DIR [--wipe]" >&2; exit 2; }
DIR=$1
WIPE=0
[ "${2:-}" = "--wipe" ] && WIPE=1
[ -f "$DIR/ceph.conf" ] || { echo "ceph_rgw/stop.sh: $DIR holds no gateway" >&2; exit 1; }

# A daemon that exited stays a zombie until its reaper collects it: that counts as gone.
running() { local state; state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) && [ -n "$state" ] && [ "$state" != Z ]; }
stop_one() { # stop_one NAME EXPECTED_COMM
  local file=$DIR/pids/$1.pid pid i
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  if [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$2" ]; then
    # Data that is thrown away needs no clean shutdown.
    if [ "$WIPE" = 1 ]; then kill -KILL "$pid" 2>/dev/null; else kill -TERM "$pid" 2>/dev/null; fi
    for ((i = 0; i < 300; i++)); do running "$pid" || break; sleep 0.1; done
    running "$pid" && kill -KILL "$pid" 2>/dev/null
  fi
  rm -f "$file"
}
stop_one rgw.a radosgw
stop_one osd.0 ceph-osd
stop_one mon.a ceph-mon
[ "$WIPE" = 1 ] && rm -rf "$DIR"
exit 0
