#!/usr/bin/env bash
# A player's rate step in the real program: the loopback QuenraPatcher (window open under Xvfb)
# downloads a published build from nginx on 127.0.0.1 with the download limit at 1 MB/s; after
# 12 s the script opens the settings through the window, picks 5 MB/s and saves, as a player
# would. Screenshots of the whole screen go to OUT_DIR: before the change and 2.5 s and 5 s after
# it; the card's line under the bar shows the speed. The patcher's log lines about the limit are
# printed. Never pass/fail.
#
#   bench/rate_step.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
# shellcheck source=bench/loopback_cdn.sh
source "$(dirname "${BASH_SOURCE[0]}")/loopback_cdn.sh"

BUILD_DIR=$(realpath "${1:-build}")
OUT=$(realpath -m "${2:-$BUILD_DIR/rate-step}")
WORK=$(mktemp -d /tmp/quenra-rate-step.XXXXXX)
PORT=47443  # compiled into the loopback patcher
PATCHER="$BUILD_DIR/loopback/QuenraPatcher"
CDN_TOOL=$(find "$BUILD_DIR" -name quenra-cdn -type f -perm -u+x | head -n 1)
DISPLAY_NUMBER=97

for tool in nginx curl openssl xdotool import Xvfb; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[[ -x "$PATCHER" ]] || { echo "missing: $PATCHER (build the QuenraPatcherLoopback target)" >&2; exit 1; }
if (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; then
    echo "port $PORT is in use (an end-to-end test?); run this when it is free" >&2
    exit 1
fi

chmod 755 "$WORK"  # nginx workers run as another user
mkdir -p "$OUT" "$WORK"/{build/data,cdn,nginx/temp,game,state,cache,config/QuenraPatcher,runtime}
chmod 700 "$WORK/runtime"
cleanup() {
    [[ -n "${PATCHER_PID:-}" ]] && kill -KILL "$PATCHER_PID" 2>/dev/null
    [[ -n "${NGINX_PID:-}" ]] && kill -QUIT "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
    [[ -n "${XVFB_PID:-}" ]] && kill -TERM "$XVFB_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

for ((i = 0; i < 32; i++)); do head -c $((8 << 20)) /dev/urandom >"$WORK/build/data/pack$i.bin"; done
printf '#!/bin/sh\n' >"$WORK/build/game.sh"
chmod +x "$WORK/build/game.sh"
BASE="https://127.0.0.1:$PORT"
cat >"$WORK/config.json" <<JSON
{"version":"1.4.8","game":{"executable":"game.sh","arguments":"","working_directory":""},
 "managed_folders":["data"],"website_url":"$BASE","news_api_url":"$BASE/news.json"}
JSON
bench_publish "$CDN_TOOL"
bench_certificates "Quenra bench CA"
bench_nginx "$PORT"

Xvfb ":$DISPLAY_NUMBER" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
sleep 1
export DISPLAY=":$DISPLAY_NUMBER"

echo '{"download_limit": 1000000}' >"$WORK/config/QuenraPatcher/settings.json"
cp "$PATCHER" "$WORK/game/QuenraPatcher"
(cd "$WORK/game" && exec env SSL_CERT_FILE="$WORK/ca.pem" XDG_STATE_HOME="$WORK/state" XDG_CACHE_HOME="$WORK/cache" \
    XDG_CONFIG_HOME="$WORK/config" XDG_RUNTIME_DIR="$WORK/runtime" HOME="$WORK" ./QuenraPatcher \
    >"$WORK/output.txt" 2>&1) &
PATCHER_PID=$!

WINDOW=""
for _ in $(seq 100); do
    WINDOW=$(xdotool search --onlyvisible --name '^Quenra Patcher' 2>/dev/null | head -n 1) && [[ -n $WINDOW ]] && break
    sleep 0.2
done
[[ -n $WINDOW ]] || { echo "the patcher's window did not appear" >&2; cat "$WORK/output.txt" >&2; exit 1; }
grep -q "Remote manifest loaded" "$WORK/state/QuenraPatcher/patcher.log" 2>/dev/null || sleep 3
click() { xdotool mousemove --window "$WINDOW" "$1" "$2" click 1; sleep 0.4; }

sleep 12
import -window root "$OUT/rate-1-mbps.png"
# SETTINGS, the download-limit list, its "5 MB/s" row (the fourth), SAVE.
click 1015 583
click 656 451
click 600 572
click 694 638
CHANGED=$(date +%s.%N)
sleep 2.5
import -window root "$OUT/rate-5-mbps-after-2.5s.png"
sleep 2.5
import -window root "$OUT/rate-5-mbps-after-5s.png"
echo "limit changed at $CHANGED; screenshots in $OUT"
grep -h "Download limit" "$WORK/state/QuenraPatcher/patcher.log" || true
