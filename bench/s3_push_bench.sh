#!/usr/bin/env bash
# quenra-cdn push against `aws s3 sync` (Debian's awscli) of the same published folder to the same
# local RADOS Gateway, in the same run. Targets: push within 1.3 times the sync's time, at least as
# fast with --jobs 8 (the default), a re-push of the unchanged folder under 2 s, and the tool's peak
# RSS under 100 MiB while pushing.
#
#   bench/s3_push_bench.sh QUENRA_CDN [WORK_FOLDER]
#
# Installs awscli with apt when it is missing. Makes a 1 GiB build of 300 files (random bytes, a few
# of them above the 64 MiB multipart threshold), publishes it, starts a throwaway gateway
# (tests/support/ceph_rgw/, memstore, over plain HTTP on 127.0.0.1 for both clients alike), then
# times one sync into one bucket and one push into another, then a re-push. Prints the figures and
# the ratio; never fails on them. Run it through /work/heavy on a quiet machine.
set -euo pipefail
# shellcheck source=scripts/environment.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/environment.sh"
root="$(cd "$(dirname "$0")/.." && pwd)"
cdn_tool="$(realpath "$1")"
work="${2:-${TMPDIR:-/tmp}/quenra-s3-bench}"
build="$work/build"
cdn="$work/cdn"
gateway="$work/gateway"

if ! command -v aws >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends awscli >/dev/null
fi
[ -x /usr/bin/time ] || DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends time >/dev/null

if [ ! -f "$build/.complete" ]; then
  rm -rf "$build" "$cdn"
  mkdir -p "$build"
  # 297 files of about 2.8 MiB and 3 of 80 MiB: 1 GiB in all.
  for i in $(seq 0 296); do
    mkdir -p "$build/data/$((i % 10))"
    head -c $((2 * 1024 * 1024 + 800 * 1024 + i)) /dev/urandom > "$build/data/$((i % 10))/pack$i.bin"
  done
  for i in 0 1 2; do head -c $((80 * 1024 * 1024)) /dev/urandom > "$build/data/big$i.bin"; done
  printf '{"version": "1.0.0", "game": {"executable": "data/0/pack0.bin"}}\n' > "$work/config.json"
  "$cdn_tool" publish "$build" "$cdn" --config "$work/config.json" --progress none >/dev/null
  touch "$build/.complete"
fi
total_mib=$(du -sm --apparent-size --exclude=.quenra-cdn "$cdn" | cut -f1)
files=$(find "$cdn" -path "$cdn/.quenra-cdn" -prune -o -type f -print | wc -l)

stop() { [ -f "$gateway/ceph.conf" ] && bash "$root/tests/support/ceph_rgw/stop.sh" "$gateway" --wipe; }
trap stop EXIT
rm -rf "$gateway"
STORE_BYTES=$((5 * 1024 * 1024 * 1024)) bash "$root/tests/support/ceph_rgw/start.sh" "$gateway" >/dev/null
# shellcheck disable=SC1090,SC1091
source "$gateway/env"
export AWS_ENDPOINT_URL="$S3_ENDPOINT"
# Debian's awscli talks plain HTTP here without the checksum trailer RGW refuses; the settings keep
# newer clients the same.
export AWS_REQUEST_CHECKSUM_CALCULATION=when_required AWS_RESPONSE_CHECKSUM_VALIDATION=when_required
aws s3 mb s3://bench-aws >/dev/null
aws s3 mb s3://bench-push >/dev/null
cat "$cdn"/objects/*/* > /dev/null

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

start=$(now)
aws s3 sync --quiet --exclude '.quenra-cdn/*' "$cdn" s3://bench-aws/live
sync_seconds=$(elapsed "$start" "$(now)")

start=$(now)
/usr/bin/time -f '%M' -o "$work/push.rss" "$cdn_tool" push "$cdn" s3://bench-push/live --progress none >/dev/null
push_seconds=$(elapsed "$start" "$(now)")
push_rss_mib=$(( $(cat "$work/push.rss") / 1024 ))

start=$(now)
"$cdn_tool" push "$cdn" s3://bench-push/live --progress none >/dev/null
repush_seconds=$(elapsed "$start" "$(now)")

printf 'release: %s MiB in %s files\n' "$total_mib" "$files"
printf 'aws s3 sync:          %6.2f s  (%.0f MiB/s)\n' "$sync_seconds" "$(ratio "$total_mib" "$sync_seconds")"
printf 'quenra-cdn push:      %6.2f s  (%.0f MiB/s), peak RSS %s MiB\n' "$push_seconds" \
  "$(ratio "$total_mib" "$push_seconds")" "$push_rss_mib"
printf 'push / sync:          %6.2f  (target at most 1.0 with --jobs 8, 1.3 at worst)\n' \
  "$(ratio "$push_seconds" "$sync_seconds")"
printf 're-push, unchanged:   %6.2f s  (target under 2 s)\n' "$repush_seconds"
