#!/usr/bin/env bash
# End to end: the real QuenraPatcher (the loopback build, window open) fetching a published game
# build from nginx on 127.0.0.1, against curl fetching the same files two at a time from the same
# server in the same run; then the patcher's idle cost after the complete run.
#
#   bench/end_to_end.sh [BUILD_DIR] [WORK_DIR] [FILES] [MIB_PER_FILE] [ROUNDS]
#                                                      (default build, 64 x 16 MiB, 4 rounds)
#
# Each round runs curl, then the patcher into an empty game folder twice: with SDL's offscreen
# video driver, and under Xvfb with OpenGL (Mesa). For each patcher run it prints the wall time
# from process start to the run summary line (the plan complete), the ratio to that round's curl
# and the process's CPU time for that; the first round also its CPU time over the 10 s after the
# complete run (percent of one core). Last, per mode, the first start's ratio (Mesa's shader cache
# empty) and the median ratio of the later starts (the cache kept between rounds). The last
# round's patcher logs are kept as WORK_DIR-offscreen-patcher.log and WORK_DIR-xvfb-patcher.log.
# Never pass/fail.
set -euo pipefail
# shellcheck source=bench/loopback_cdn.sh
source "$(dirname "${BASH_SOURCE[0]}")/loopback_cdn.sh"

BUILD_DIR=$(realpath "${1:-build}")
WORK=$(realpath -m "${2:-/tmp/quenra-end-to-end-bench}")
FILES=${3:-64}
MIB=${4:-16}
ROUNDS=${5:-4}
PORT=47443  # compiled into the loopback patcher
PATCHER="$BUILD_DIR/loopback/QuenraPatcher"
CDN_TOOL=$(find "$BUILD_DIR" -name quenra-cdn -type f -perm -u+x | head -n 1)
TICKS=$(getconf CLK_TCK)

for tool in nginx curl openssl python3 Xvfb; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[[ -x "$PATCHER" ]] || { echo "missing: $PATCHER (build the QuenraPatcherLoopback target)" >&2; exit 1; }
[[ -n "$CDN_TOOL" ]] || { echo "missing: quenra-cdn in $BUILD_DIR" >&2; exit 1; }

if (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; then
    echo "port $PORT is in use (an end-to-end test?); run the benchmark when it is free" >&2
    exit 1
fi

rm -rf "$WORK"
mkdir -p "$WORK"/{build/data,cdn,nginx/temp,curl-out}
cleanup() {
    [[ -n "${NGINX_PID:-}" ]] && kill -QUIT "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
    [[ -n "${PATCHER_PID:-}" ]] && kill -KILL "$PATCHER_PID" 2>/dev/null
    [[ -n "${XVFB_PID:-}" ]] && kill -TERM "$XVFB_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

echo "Writing $FILES files of $MIB MiB and publishing them..."
for ((i = 0; i < FILES; i++)); do
    head -c "$((MIB << 20))" /dev/urandom >"$WORK/build/data/pack$(printf %03d "$i").bin"
done
printf '#!/bin/sh\n' >"$WORK/build/game.sh"
chmod +x "$WORK/build/game.sh"
BASE="https://127.0.0.1:$PORT"
cat >"$WORK/config.json" <<EOF
{"version":"1.4.8","game":{"executable":"game.sh","arguments":"","working_directory":""},
 "managed_folders":["data"],"website_url":"$BASE","news_api_url":"$BASE/news.json"}
EOF
bench_publish "$CDN_TOOL"
# A CA of its own and a certificate for 127.0.0.1 that it signs; both clients trust the CA.
bench_certificates "Quenra bench CA"
bench_nginx "$PORT"

# The objects of the published manifest, as the patcher will fetch them.
mapfile -t OBJECTS < <(python3 - "$WORK/cdn" <<'EOF'
import json, sys, pathlib
cdn = pathlib.Path(sys.argv[1])
config = json.loads((cdn / "config.json").read_text())
for entry in json.loads((cdn / config["manifest_file"]).read_text())["files"]:
    print(entry.get("object") or entry["path"])
EOF
)
BUILD_SUMS=$(cd "$WORK/build/data" && sha256sum ./*.bin)
TOTAL_BYTES=$(du -cb "$WORK"/build/data/*.bin | tail -n 1 | cut -f1)

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
cpuTicks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

CURL_ARGS=(--silent --no-progress-meter --show-error --fail --http1.1 --cacert "$WORK/ca.pem" --parallel --parallel-max 2)
for object in "${OBJECTS[@]}"; do CURL_ARGS+=(-o "$WORK/curl-out/$(echo "$object" | tr / _)" "$BASE/$object"); done
# Fetches every object with curl; prints the wall time.
runCurl() {
    mkdir -p "$WORK/curl-out"
    sync
    local start
    start=$(now)
    curl "${CURL_ARGS[@]}"
    elapsed "$start" "$(now)"
    rm -rf "$WORK/curl-out"
}

# Starts the patcher into an empty game folder; prints "wall cpu idle% renderer". The idle cost is
# measured when the second argument is "idle", and is "-" otherwise.
runPatcher() {
    local mode=$1 measureIdle=$2 run="$WORK/run-$1"
    mkdir -p "$run"/{game,state,cache,runtime,tmp}
    chmod 700 "$run/runtime"
    cp "$PATCHER" "$run/game/QuenraPatcher"
    local env=(env SSL_CERT_FILE="$WORK/ca.pem" XDG_STATE_HOME="$run/state" XDG_CACHE_HOME="$run/cache"
               XDG_RUNTIME_DIR="$run/runtime" TMPDIR="$run/tmp" HOME="$run"
               MESA_SHADER_CACHE_DIR="$WORK/shader-cache-$mode")
    sync
    local start
    start=$(now)
    if [[ $mode == offscreen ]]; then
        (cd "$run/game" && exec "${env[@]}" SDL_VIDEODRIVER=offscreen "$run/game/QuenraPatcher" \
            >"$run/output.txt" 2>&1) &
    else
        (cd "$run/game" && exec "${env[@]}" DISPLAY="$XVFB_DISPLAY" "$run/game/QuenraPatcher" \
            >"$run/output.txt" 2>&1) &
    fi
    local launcher=$!
    PATCHER_PID=$launcher
    local log="$run/state/QuenraPatcher/patcher.log"
    # Watched with shell builtins only: a poller that starts grep and sleep a hundred times a
    # second takes a good part of a core from the patcher it measures on a two-core machine.
    local pause watched line="" part
    exec {pause}<> <(:)
    until [[ -e $log ]] || ! kill -0 "$PATCHER_PID" 2>/dev/null; do read -r -t 0.01 -u "$pause" || true; done
    [[ -e $log ]] || { echo "the patcher ended before it logged, see $run/output.txt" >&2; return 1; }
    exec {watched}<"$log"
    while true; do
        while IFS= read -r part <&"$watched"; do
            line+=$part
            [[ $line == *"Patch run summary"* ]] && break 2
            line=""
        done
        line+=$part  # a line not yet complete is finished by the next read
        if ! kill -0 "$PATCHER_PID" 2>/dev/null; then echo "the patcher ended early, see $run/output.txt" >&2; return 1; fi
        read -r -t 0.01 -u "$pause" || true
    done
    exec {watched}<&- {pause}<&-
    local wall
    wall=$(elapsed "$start" "$(now)")
    local cpuRun idle=-
    cpuRun=$(cpuTicks "$PATCHER_PID")
    if [[ $measureIdle == idle ]]; then
        local idleStart idleEnd
        sleep 1
        idleStart=$(cpuTicks "$PATCHER_PID")
        sleep 10
        idleEnd=$(cpuTicks "$PATCHER_PID")
        idle=$(awk -v a="$idleStart" -v b="$idleEnd" -v h="$TICKS" 'BEGIN { printf "%.2f", (b - a) / h / 10 * 100 }')
    fi
    local renderer
    renderer=$(grep -o "Window initialized using .*" "$log" | head -n 1)
    kill -TERM "$PATCHER_PID"
    wait "$PATCHER_PID" 2>/dev/null || true
    PATCHER_PID=
    if [[ $(cd "$run/game/data" && sha256sum ./*.bin) != "$BUILD_SUMS" ]]; then
        echo "warning: the $mode run's game folder differs from the build" >&2
    fi
    echo "$wall $(awk -v t="$cpuRun" -v h="$TICKS" 'BEGIN { printf "%.2f", t / h }') $idle $renderer"
    # Kept beside the work folder: its time stamps show where the wall time went.
    cp "$log" "$WORK-$mode-patcher.log"
    rm -rf "$run"
}

# The X server is up before the clock starts, as a desktop would be.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/display" >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 200); do [[ -s "$WORK/display" ]] && break; sleep 0.05; done
XVFB_DISPLAY=":$(head -n 1 "$WORK/display")"

# Rounds of curl and both patcher runs one after the other: a virtual machine's speed drifts within
# seconds, so each round's ratio compares runs made side by side.
declare -a CURL_RUNS OFFSCREEN_RUNS XVFB_RUNS
for ((round = 0; round < ROUNDS; round++)); do
    idle=$([[ $round == 0 ]] && echo idle || echo no)
    CURL_RUNS+=("$(runCurl)")
    OFFSCREEN_RUNS+=("$(runPatcher offscreen "$idle")")
    XVFB_RUNS+=("$(runPatcher xvfb "$idle")")
done
kill -TERM "$XVFB_PID"; wait "$XVFB_PID" 2>/dev/null || true; XVFB_PID=
kill -QUIT "$NGINX_PID"; wait "$NGINX_PID" 2>/dev/null || true; NGINX_PID=

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

MIB_TOTAL=$((TOTAL_BYTES >> 20))
echo
echo "End to end: ${#OBJECTS[@]} files, $MIB_TOTAL MiB, nginx on 127.0.0.1, $(nproc) cores, $ROUNDS rounds," \
     "load $(cut -d' ' -f1-3 /proc/loadavg)"
for ((round = 0; round < ROUNDS; round++)); do
    printf '  round %d: %-34s %8.3f s\n' "$((round + 1))" "curl --parallel --parallel-max 2" "${CURL_RUNS[round]}"
    for row in "offscreen driver:${OFFSCREEN_RUNS[round]}" "Xvfb, OpenGL (Mesa):${XVFB_RUNS[round]}"; do
        name=${row%%:*}
        read -r wall cpu idle renderer <<<"${row#*:}"
        printf '           %-34s %8.3f s  ratio %sx curl  CPU %6.2f s' "QuenraPatcher, $name" "$wall" \
            "$(ratio "$wall" "${CURL_RUNS[round]}")" "$cpu"
        [[ $idle != - ]] && printf '  idle %5.2f%% of a core  (%s)' "$idle" "$renderer"
        printf '\n'
    done
done
# The first round starts with an empty shader cache, as a player's first start on a machine does;
# the later rounds find the shaders Mesa compiled then, as every later start of a player does.
for mode in offscreen xvfb; do
    declare -n runs=${mode^^}_RUNS
    ratios=()
    for ((round = 0; round < ROUNDS; round++)); do
        ratios+=("$(ratio "${runs[round]%% *}" "${CURL_RUNS[round]}")")
    done
    printf '  %-9s first start %sx curl' "$mode:" "${ratios[0]}"
    if ((ROUNDS > 1)); then
        printf ', later starts median %sx curl (of %s)' "$(median "${ratios[@]:1}")" "${ratios[*]:1}"
    fi
    printf '\n'
    unset -n runs
done
