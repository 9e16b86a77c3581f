#!/usr/bin/env bash
# The Windows program under Wine against the Linux program, downloading the same published build
# from the same nginx on loopback, one after the other in one run, both with their window open on
# the same Xvfb display. Prints each one's wall time from process start to the run summary line
# and the ratio (what Wine costs; the program is the same code). When both builds hold the bench
# program parallel_fetch (configured with -DQUENRA_BUILD_BENCH=ON), it then fetches the same objects
# with libcurl alone, natively and under Wine, to show what Wine's TLS stack costs by itself.
#
#   bench/wine_download.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR [WORK_DIR] [FILES] [MIB_PER_FILE]
#                                                               (default 32 files x 16 MiB)
# Needs the loopback patchers of both builds (build/loopback/QuenraPatcher on 127.0.0.1:47443,
# build-windows/loopback/QuenraPatcher.exe on localhost:47453), quenra-cdn from the Linux build and
# the CA tool of the Windows tests. A fresh Wine prefix in WORK_DIR; its server is started (as on
# a desktop, where Windows is already running) before the clock starts. Never pass/fail.
set -euo pipefail
# shellcheck source=bench/loopback_cdn.sh
source "$(dirname "${BASH_SOURCE[0]}")/loopback_cdn.sh"

LINUX_BUILD=$(realpath "${1:?Linux build folder}")
WINDOWS_BUILD=$(realpath "${2:?Windows build folder}")
WORK=$(realpath -m "${3:-/tmp/quenra-wine-download-bench}")
FILES=${4:-32}
MIB=${5:-16}
LINUX_PORT=47443    # compiled into the Linux loopback patcher
WINDOWS_PORT=47453  # compiled into the Windows loopback patcher
LINUX_PATCHER="$LINUX_BUILD/loopback/QuenraPatcher"
LINUX_FETCH="$LINUX_BUILD/bench/parallel_fetch"
WINDOWS_FETCH="$WINDOWS_BUILD/bench/parallel_fetch.exe"
WINDOWS_PATCHER="$WINDOWS_BUILD/loopback/QuenraPatcher.exe"
TRUST_TOOL="$WINDOWS_BUILD/windows-tests/trust_root_ca.exe"
CDN_TOOL="$LINUX_BUILD/tools/cdn/quenra-cdn"

for tool in nginx curl openssl python3 Xvfb wine wineserver winepath; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
for file in "$LINUX_PATCHER" "$WINDOWS_PATCHER" "$TRUST_TOOL" "$CDN_TOOL"; do
    [[ -f "$file" ]] || { echo "missing: $file" >&2; exit 1; }
done
for port in "$LINUX_PORT" "$WINDOWS_PORT"; do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        echo "port $port is in use (a test?); run the benchmark when it is free" >&2
        exit 1
    fi
done

rm -rf "$WORK"
mkdir -p "$WORK"/{build/data,cdn,nginx/temp,prefix}
cleanup() {
    [[ -n "${PATCHER_PID:-}" ]] && kill -KILL "$PATCHER_PID" 2>/dev/null
    [[ -n "${NGINX_PID:-}" ]] && kill -QUIT "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
    WINEPREFIX="$WORK/prefix" wineserver -k 2>/dev/null || true
    [[ -n "${XVFB_PID:-}" ]] && kill -TERM "$XVFB_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

echo "Writing $FILES files of $MIB MiB and publishing them..."
for ((i = 0; i < FILES; i++)); do
    head -c "$((MIB << 20))" /dev/urandom >"$WORK/build/data/pack$(printf %03d "$i").bin"
done
: >"$WORK/build/game.exe"
# The news address names the host both patchers can check: Wine matches DNS names only.
cat >"$WORK/config.json" <<EOF
{"version":"1.4.8","game":{"executable":"game.exe","arguments":"","working_directory":""},
 "managed_folders":["data"],"website_url":"https://localhost:$WINDOWS_PORT",
 "news_api_url":"https://localhost:$WINDOWS_PORT/news.json"}
EOF
bench_publish "$CDN_TOOL"
bench_certificates "Quenra Wine bench CA"
bench_nginx "$WINDOWS_PORT" "$LINUX_PORT"

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/display" >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 200); do [[ -s "$WORK/display" ]] && break; sleep 0.05; done
export DISPLAY=":$(head -n 1 "$WORK/display")"

# The Wine prefix: Windows 7 (see scripts/test-windows.sh), the CA trusted, the server kept running.
export WINEPREFIX="$WORK/prefix" WINEARCH=win64 WINEDEBUG=-all LANG=C.UTF-8 LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wineserver -p
wine reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win7 /f >/dev/null 2>&1
wine "$TRUST_TOOL" "$(winepath -w "$WORK/ca.pem")" >/dev/null 2>&1

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# Runs one patcher in its game folder (empty but for the patcher) until its run summary; prints the
# wall time.
# runPatcher NAME LOG_FILE_GLOB COMMAND...
runPatcher() {
    local name=$1 logGlob=$2
    shift 2
    local game="$WORK/game-$name"
    sync
    local start log=""
    start=$(now)
    (cd "$game" && exec "$@" >"$WORK/$name-output.txt" 2>&1) &
    PATCHER_PID=$!
    until [[ -n "$log" ]] && grep -q "Patch run summary" "$log" 2>/dev/null; do
        kill -0 "$PATCHER_PID" 2>/dev/null || { echo "the $name patcher ended early" >&2; return 1; }
        log=$(compgen -G "$logGlob" | head -n 1 || true)
        sleep 0.01
    done
    elapsed "$start" "$(now)"
    kill -TERM "$PATCHER_PID" 2>/dev/null || true
    wait "$PATCHER_PID" 2>/dev/null || true
    PATCHER_PID=
    grep -o "Patch run summary.*" "$log" | head -n 1 >"$WORK/$name-summary.txt"
    if ! diff -rq "$WORK/build/data" "$game/data" >/dev/null; then
        echo "warning: the $name run's game folder differs from the build" >&2
    fi
    rm -rf "$game"
}

mkdir -p "$WORK/linux-home" "$WORK/game-linux" "$WORK/game-windows"
# Each patcher runs from its game folder, as installed (copied before the clock starts).
cp "$LINUX_PATCHER" "$WORK/game-linux/QuenraPatcher"
cp "$WINDOWS_PATCHER" "$WORK/game-windows/QuenraPatcher.exe"
# Each patcher runs from its game folder, as installed.
LINUX_SECONDS=$(runPatcher linux "$WORK/linux-home/state/QuenraPatcher/patcher.log" \
    env SSL_CERT_FILE="$WORK/ca.pem" HOME="$WORK/linux-home" XDG_STATE_HOME="$WORK/linux-home/state" \
    XDG_CACHE_HOME="$WORK/linux-home/cache" TMPDIR="$WORK/linux-home" \
    ./QuenraPatcher)
WINDOWS_SECONDS=$(runPatcher windows "$WINEPREFIX/drive_c/users/*/AppData/Local/QuenraPatcher/patcher.log" \
    wine QuenraPatcher.exe)

# libcurl alone on the same objects: OpenSSL natively, Schannel under Wine. Each prints the seconds
# of its fetch loop; the Windows one names the server as Wine can check it.
FETCH_ROWS=()
if [[ -x "$LINUX_FETCH" && -f "$WINDOWS_FETCH" ]]; then
    mapfile -t OBJECTS < <(python3 - "$WORK/cdn" <<'PY'
import json, sys, pathlib
cdn = pathlib.Path(sys.argv[1])
config = json.loads((cdn / "config.json").read_text())
for entry in json.loads((cdn / config["manifest_file"]).read_text())["files"]:
    print(entry.get("object") or entry["path"])
PY
)
    LINUX_URLS=()
    WINDOWS_URLS=()
    for object in "${OBJECTS[@]}"; do
        LINUX_URLS+=("https://127.0.0.1:$LINUX_PORT/$object")
        WINDOWS_URLS+=("https://localhost:$WINDOWS_PORT/$object")
    done
    mkdir -p "$WORK/fetch-linux" "$WORK/fetch-windows"
    sync
    FETCH_LINUX=$("$LINUX_FETCH" "$WORK/ca.pem" "$WORK/fetch-linux" "${LINUX_URLS[@]}")
    rm -rf "$WORK/fetch-linux"
    sync
    FETCH_WINDOWS=$(wine "$WINDOWS_FETCH" - "$(winepath -w "$WORK/fetch-windows")" "${WINDOWS_URLS[@]}" | tr -d '\r')
    rm -rf "$WORK/fetch-windows"
    FETCH_ROWS=("$FETCH_LINUX" "$FETCH_WINDOWS")
fi

echo
echo "Download under Wine: $FILES files, $((FILES * MIB)) MiB, nginx on 127.0.0.1, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '  %-40s %8.3f s  (%s)\n' "Linux QuenraPatcher (Xvfb)" "$LINUX_SECONDS" "$(cat "$WORK/linux-summary.txt")"
printf '  %-40s %8.3f s  (%s)\n' "Windows QuenraPatcher.exe under Wine" "$WINDOWS_SECONDS" "$(cat "$WORK/windows-summary.txt")"
printf '  ratio Wine / Linux: %.2fx\n' "$(awk -v a="$WINDOWS_SECONDS" -v b="$LINUX_SECONDS" 'BEGIN { print a / b }')"
if ((${#FETCH_ROWS[@]} == 2)); then
    printf '  %-40s %8.3f s  (fetch loop only)\n' "libcurl alone, Linux (OpenSSL)" "${FETCH_ROWS[0]}"
    printf '  %-40s %8.3f s  (fetch loop only)\n' "libcurl alone under Wine (Schannel)" "${FETCH_ROWS[1]}"
    printf '  ratio Wine / Linux for libcurl alone: %.2fx\n' \
        "$(awk -v a="${FETCH_ROWS[1]}" -v b="${FETCH_ROWS[0]}" 'BEGIN { print a / b }')"
fi
