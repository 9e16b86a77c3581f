#!/usr/bin/env bash
# End-to-end run of QuenraPatcher.exe under Wine: a sample game build (with the Windows sample game)
# published with quenra-cdn and served over HTTPS by quenra-cdn serve with a CA made here and
# trusted in the Wine prefix; the patcher runs in a folder whose path holds spaces, parentheses and
# a non-ASCII letter, installs every file, removes an unmanaged one, repairs a corrupted one, shows
# its page (screenshot in WINDOWS_BUILD_DIR/artefacts/), raises that page for a second start, which
# ends at once, and starts the game with the configured arguments when the play button is clicked.
# Before all that, the shipped QuenraPatcher.exe is checked to be the stripped, optimised build.
# Then self-update: the CDN announces 1.4.9 with a copy of the patcher whose version resource says 1.4.9; the running patcher downloads it, the command
# script swaps the executables and starts the new one with --updated, which acknowledges its start.
# Every release is signed, and the patcher carries the release and update keys of
# WINDOWS_BUILD_DIR/e2e-keys (made by scripts/test-windows.sh): a configuration without its
# signature, one with a changed byte, a replayed older release and a 1.4.9 copy without a signature
# trailer are each refused, and leave the game folder and the installed patcher as they were.
# Last, one start in a prefix that claims Windows 10, timed to its window, and a fresh install into
# a game folder whose files' paths pass 260 characters.
# Usage: scripts/test-windows-e2e.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
# Runs inside scripts/test-windows.sh (Wine prefix, wine server and display are set up there).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
linux_build="$1"
windows_build="$2"
port=47453

fail() {
  echo "test-windows-e2e: FAILED: $*" >&2
  exit 1
}

cdn_tool="$linux_build/tools/cdn/quenra-cdn"
patcher="$windows_build/loopback/QuenraPatcher.exe"
sample_game="$windows_build/quenra-sample-game.exe"
trust_tool="$windows_build/windows-tests/trust_root_ca.exe"
keys="$windows_build/e2e-keys"
release_key="$keys/release.key"
update_key="$keys/update.key"
for file in "$cdn_tool" "$patcher" "$sample_game" "$trust_tool" "$release_key" "$update_key"; do
  [ -f "$file" ] || fail "$file is missing (build both the Linux and the Windows build first, with scripts/test-windows.sh)"
done
# The loopback patcher must carry exactly these keys, or every check below would prove nothing.
built_key() { sed -n "s/^$1:STRING=//p" "$windows_build/CMakeCache.txt"; }
[ "$(built_key QUENRA_LOOPBACK_RELEASE_PUBLIC_KEYS)" = "$(cat "$release_key.pub")" ] &&
  [ "$(built_key QUENRA_LOOPBACK_UPDATE_PUBLIC_KEY)" = "$(cat "$update_key.pub")" ] ||
  fail "$patcher was not built with the keys in $keys (run scripts/test-windows.sh)"

# What players download: the optimised program without debug information, which lies beside it.
shipped="$windows_build/QuenraPatcher.exe"
shipped_size="$(stat -c %s "$shipped")"
x86_64-w64-mingw32-objdump -h "$shipped" | grep -q ' \.debug_' && fail "$shipped still carries debug information"
[ -s "$shipped.debug" ] || fail "$shipped.debug (its debug information) is missing"
# A Debug build is over 100 MB; the optimised one about a tenth of that.
[ "$shipped_size" -lt $((24 * 1024 * 1024)) ] || fail "$shipped is $shipped_size bytes: not the optimised build"
echo "test-windows-e2e: QuenraPatcher.exe is $shipped_size bytes ($((shipped_size / 1024)) KiB), stripped;" \
  "debug information in QuenraPatcher.exe.debug ($(stat -c %s "$shipped.debug") bytes)"

work="$(mktemp -d "${TMPDIR:-/tmp}/quenra-wine-e2e-XXXXXX")"
server_pid=""
patcher_pid=""
cleanup() {
  [ -n "$patcher_pid" ] && kill "$patcher_pid" 2>/dev/null || true
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

artefacts="$windows_build/artefacts"
mkdir -p "$artefacts"
game="$work/Quenra Spiele (Prüfung)"
build="$work/build"
cdn="$work/cdn"

# The build: the Windows sample game and data files in nested folders.
mkdir -p "$build/bin" "$build/data/maps" "$build/data/textures"
cp "$sample_game" "$build/bin/QuenraGame.exe"
printf 'map: Ämberküste\nsize: 64x64\n' >"$build/data/maps/ämberküste.map"
printf 'map: Harbour\nsize: 32x32\nspawn: 4,4\n' >"$build/data/maps/harbour.map"
head -c $((3 * 1024 * 1024)) /dev/urandom >"$build/data/textures/stone wall.tex"
: >"$build/data/first-run.flag"
cat >"$work/config.json" <<EOF
{
  "version": "1.4.8",
  "game": {"executable": "bin/QuenraGame.exe", "arguments": "--realm \"Ember Coast\" --windowed", "working_directory": ""},
  "managed_folders": ["bin", "data"],
  "right_text_title": "Windows end-to-end run",
  "right_text_content": "Served by quenra-cdn serve to the patcher under Wine."
}
EOF
publish() {  # publish BUILD CONFIG [publish options...]: a signed release
  local from="$1" config="$2"
  shift 2
  "$cdn_tool" publish "$from" "$cdn" --config "$config" --sign-key "$release_key" --progress none "$@" \
    >"$work/publish.log" 2>&1 || { cat "$work/publish.log" >&2; fail "quenra-cdn publish $*"; }
}
publish "$build" "$work/config.json"

# The install folder: the signed patcher, a corrupted managed file and an unmanaged one in a managed
# folder.
mkdir -p "$game/data/maps"
cp "$patcher" "$game/QuenraPatcher.exe"
"$cdn_tool" sign "$game/QuenraPatcher.exe" --key "$update_key" >/dev/null || fail "quenra-cdn sign"
printf 'map: Harbour\nsize: 99x99\n' >"$game/data/maps/harbour.map"
printf 'left over from an old build\n' >"$game/data/maps/retired.map"

# A CA made for this run, trusted in the Wine prefix, and a server certificate for localhost.
tls="$work/tls"
mkdir -p "$tls"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Quenra Wine test CA" \
  -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
  -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$tls/server.ext"
openssl x509 -req -days 2 -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial \
  -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null
wine "$trust_tool" "$(winepath -w "$tls/ca.pem")" >"$work/trust.log" 2>&1 ||
  { cat "$work/trust.log" >&2; fail "trusting the test CA in the Wine prefix"; }

"$cdn_tool" serve "$cdn" --port "$port" --cert "$tls/server.pem" --key "$tls/server.key" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do
  curl -sf --cacert "$tls/ca.pem" -o /dev/null "https://localhost:$port/config.json" && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; fail "quenra-cdn serve did not start on port $port"; }
  sleep 0.1
done

log_file() { find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/QuenraPatcher/patcher.log' 2>/dev/null | head -n 1; }
# Each run's lines start at the log's size before it, so no run is judged by an earlier one's lines.
log_start=0
mark_log() { local file; file="$(log_file)"; log_start="$([ -n "$file" ] && stat -c %s "$file" || echo 0)"; }
show_log() {
  local file
  file="$(log_file)"
  [ -n "$file" ] && tail -n 60 "$file" >&2
  tail -n 20 "$work/patcher.out" >&2 || true
  echo "test-windows-e2e: the game folder holds:" >&2
  (cd "$game" && find . -type f -printf '%p %s\n' | sort) >&2 || true
}
wait_for() {  # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.5
  done
}
log_has() { local file; file="$(log_file)"; [ -n "$file" ] && tail -c "+$((log_start + 1))" "$file" | grep -qF "$1"; }
# logged_ms FILE OFFSET TEXT: the time (ms since the epoch) of the first line after byte OFFSET of a
# patcher log that holds TEXT, read from the line's own local-time stamp; exact, where noticing the
# line by polling would round up to the poll's half-second steps.
logged_ms() {
  local stamp
  stamp="$(tail -c "+$(($2 + 1))" "$1" | grep -F "$3" | head -n 1 | sed -n 's/^\[\([0-9-]* [0-9:.]*\)\].*/\1/p')"
  [ -n "$stamp" ] && date -d "$stamp" +%s%3N
}
game_matches_build() {
  (cd "$build" && find . -type f) | while IFS= read -r file; do
    cmp -s "$build/$file" "$game/$file" || return 1
  done
}

start_patcher() {  # start_patcher OUTPUT_NAME
  mark_log
  (cd "$game" && exec wine "$game/QuenraPatcher.exe") >"$work/$1" 2>&1 &
  patcher_pid=$!
}
# Asks the patcher to close, then ends it when it does not (a modal warning can hold it).
stop_patcher() {
  wine taskkill /im QuenraPatcher.exe >/dev/null 2>&1 || true
  local deadline=$((SECONDS + 15))
  while kill -0 "$patcher_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.5; done
  if kill -0 "$patcher_pid" 2>/dev/null; then
    wine taskkill /f /im QuenraPatcher.exe >/dev/null 2>&1 || true
  fi
  wait "$patcher_pid" 2>/dev/null || true
  patcher_pid=""
}

echo "test-windows-e2e: starting the patcher in '$game'"
start_patcher patcher.out

wait_for 120 game_matches_build || { show_log; fail "the game folder does not match the published build"; }
wait_for 60 log_has "Remote manifest loaded" || { show_log; fail "no 'Remote manifest loaded' in the log"; }
[ ! -e "$game/data/maps/retired.map" ] || { show_log; fail "the unmanaged file was not removed"; }
window=""
find_window() { window="$(xdotool search --name '^Quenra Patcher' 2>/dev/null | head -n 1)"; [ -n "$window" ]; }
wait_for 60 find_window || { show_log; fail "no patcher window"; }
# The window can show its background for a while before the page's first frame on a loaded machine.
colours=0
page_painted() {
  import -window root "$artefacts/windows-e2e.png"
  colours="$(identify -format '%k' "$artefacts/windows-e2e.png")"
  [ "$colours" -gt 64 ]
}
sleep 2
wait_for 60 page_painted || fail "the screenshot $artefacts/windows-e2e.png is blank ($colours colours)"

# A second start while the first runs finds it through the instance channel (not by the window's
# title, which carries the version), asks it to come forward and ends at once, well within the 30 s
# that a second start waits for a first one that is closing.
echo "test-windows-e2e: second start"
mark_log
second_start=$SECONDS
(cd "$game" && exec wine "$game/QuenraPatcher.exe") >"$work/patcher-second.out" 2>&1 &
second_pid=$!
second_ended() { ! kill -0 "$second_pid" 2>/dev/null; }
wait_for 25 second_ended || { kill "$second_pid" 2>/dev/null || true; show_log; fail "the second start did not end"; }
second_status=0
wait "$second_pid" || second_status=$?
[ "$second_status" -eq 0 ] || { show_log; fail "the second start ended with exit code $second_status"; }
log_has "A patcher instance is already running" || { show_log; fail "the second start did not see the first"; }
wait_for 10 log_has "A second start asked for this window" || { show_log; fail "the first window was not brought forward"; }
! log_has "still closing" || { show_log; fail "the second start took the first for a closing one"; }
echo "test-windows-e2e: second start raised the first and ended after $((SECONDS - second_start)) s"

# The play button is enabled once the run is complete; a click starts the game and ends the run.
for _ in $(seq 1 60); do
  [ -s "$game/sample-game-launches.txt" ] && break
  xdotool mousemove --window "$window" 1015 645 click 1 2>/dev/null || true
  sleep 0.5
done
[ -s "$game/sample-game-launches.txt" ] || { show_log; fail "the game was not started"; }
wait_for 60 log_has "Successfully launched 1 game instance(s)" || { show_log; fail "no launch line in the log"; }
grep -qF "with 3 argument(s): [--realm] [Ember Coast] [--windowed]" "$game/sample-game-launches.txt" ||
  { cat "$game/sample-game-launches.txt" >&2; fail "the game did not get the configured arguments"; }
status=0
wait "$patcher_pid" || status=$?
patcher_pid=""
[ "$status" -eq 0 ] || { show_log; fail "the patcher ended with exit code $status"; }
echo "test-windows-e2e: patch run passed (screenshot: $artefacts/windows-e2e.png, $colours colours)"

# What a refused release or update must leave: every file of the game folder with its bytes, the
# installed patcher among them.
snapshot() {
  (cd "$game" && find . -mindepth 1 -printf '%y %p %s\n' | sort && find . -type f -print0 | sort -z | xargs -0 -r sha256sum)
}
# refused NAME LOG_TEXT [LOG_TEXT_AFTER]: one patcher run against the CDN as it is now, which must
# log the refusal, then carry on with the last release it accepted and change nothing.
refused() {
  local name="$1" refusal="$2" after="${3:-Patch run summary:}" before
  before="$(snapshot)"
  echo "test-windows-e2e: $name"
  start_patcher "patcher-$name.out"
  wait_for 120 log_has "$refusal" || { show_log; fail "$name: no '$refusal' in the log"; }
  wait_for 120 log_has "$after" || { show_log; fail "$name: no '$after' in the log"; }
  stop_patcher
  [ "$(snapshot)" = "$before" ] || { diff <(echo "$before") <(snapshot) >&2 || true; fail "$name changed the game folder"; }
  echo "test-windows-e2e: $name refused"
}

# A second release with a changed file, which a patcher that accepted a forged configuration for it
# would install.
build_b="$work/build-b"
cp -a "$build" "$build_b"
printf 'map: Harbour\nsize: 48x48\nspawn: 8,8\n' >"$build_b/data/maps/harbour.map"
publish "$build_b" "$work/config.json"
cp "$cdn/config.json" "$work/release-2.json"
cp "$cdn/config.json.sig" "$work/release-2.json.sig"

rm "$cdn/config.json.sig"
refused "unsigned configuration" "release refused: unsigned"
cp "$work/release-2.json.sig" "$cdn/config.json.sig"
# One byte of a text the patcher shows: still a valid configuration, no longer the signed one.
sed 's/"Windows end-to-end run"/"Windows end-to-end rum"/' "$work/release-2.json" >"$cdn/config.json"
cmp -s "$cdn/config.json" "$work/release-2.json" && fail "the configuration was not changed"
refused "changed configuration" "release refused: bad signature"
cp "$work/release-2.json" "$cdn/config.json"

# The version resource's fixed part starts with the signature 0xFEEF04BD after the UTF-16 key
# "VS_VERSION_INFO" (the signature alone also appears in the code that checks it); the file
# version follows the structure version: major.minor in one 32-bit word, patch.build in the next.
unsigned_newer="$work/QuenraPatcher-1.4.9-unsigned.exe"
perl -e 'local $/; open(my $in, "<:raw", $ARGV[0]) or die; my $image = <$in>;
  my $key = index($image, join("", map { $_ . "\0" } split(//, "VS_VERSION_INFO")));
  die "no version resource\n" if $key < 0;
  my $at = index($image, pack("V", 0xFEEF04BD), $key); die "no version resource\n" if $at < 0;
  substr($image, $at + 8, 8) = pack("VV", (1 << 16) | 4, 9 << 16);
  open(my $out, ">:raw", $ARGV[1]) or die; print $out $image;' "$patcher" "$unsigned_newer"
newer="$work/QuenraPatcher-1.4.9.exe"
cp "$unsigned_newer" "$newer"
"$cdn_tool" sign "$newer" --key "$update_key" >/dev/null || fail "quenra-cdn sign $newer"
sed 's/"version": "1.4.8"/"version": "1.4.9"/' "$work/config.json" >"$work/config-1.4.9.json"

# A signed release that offers a 1.4.9 build without the update key's trailer: the release is fine,
# the update is not. The patcher goes on with its run, and its card tells the player why it stays.
publish "$build" "$work/config-1.4.9.json" --patcher "$unsigned_newer"
refused "unsigned self-update" "Automatic patcher update refused for its signature" "The card tells the player:"
# The second release again, validly signed but older than the one just accepted: the patcher keeps
# the cached newer release, and so tries (and refuses) its unsigned update once more.
live="$work/release-3.json"
cp "$cdn/config.json" "$live"
cp "$cdn/config.json.sig" "$live.sig"
cp "$work/release-2.json" "$cdn/config.json"
cp "$work/release-2.json.sig" "$cdn/config.json.sig"
refused "replayed older release" "release refused: rollback from serial 3 to 2" \
  "Automatic patcher update refused for its signature"
cp "$live" "$cdn/config.json"
cp "$live.sig" "$cdn/config.json.sig"

publish "$build" "$work/config-1.4.9.json" --patcher "$newer"
echo "test-windows-e2e: self-update to 1.4.9"
start_patcher patcher-update.out
wait_for 120 log_has "Patcher replacement helper started" || { show_log; fail "the update helper was not started"; }
wait_for 120 log_has "Successful updated startup acknowledged" ||
  { show_log; fail "the updated patcher did not acknowledge its start"; }
cmp -s "$newer" "$game/QuenraPatcher.exe" || fail "QuenraPatcher.exe was not replaced by the 1.4.9 build"
# Closing the updated patcher's window ends the helper's wait; it then cleans up.
wine taskkill /im QuenraPatcher.exe >/dev/null 2>&1 || true
helper_done() { ! compgen -G "$game/.QuenraPatcher.update.*" >/dev/null && [ ! -e "$game/QuenraPatcher.exe.old" ]; }
wait_for 60 helper_done || { ls -la "$game" >&2; show_log; fail "the update helper left its files behind"; }
[ ! -e "$game/QuenraPatcher.exe.update-ok" ] || fail "the acknowledgement was not removed"
cmp -s "$newer" "$game/QuenraPatcher.exe" || fail "QuenraPatcher.exe is not the 1.4.9 build after the helper ended"
wait "$patcher_pid" 2>/dev/null || true
patcher_pid=""
echo "test-windows-e2e: self-update passed"
echo "test-windows-e2e: signed releases passed"

# Start-up in a prefix that claims Windows 10, where SDL's direct3d11 renderer fails under Wine (a
# swap-chain call it makes there is missing) and the program falls back to the next renderer. The
# first start pays for the failed attempt once; the patcher remembers it, and the next start goes
# straight to the renderer that works. The 1.4.9 copy carries the 1.4.8 program inside, so the CDN
# goes back to announcing 1.4.8 first: each start goes straight to its page instead of updating.
publish "$build" "$work/config.json"
wine reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f >/dev/null 2>&1 ||
  fail "the prefix could not be set to Windows 10"
win10_start_up() {  # win10_start_up NAME: sets win10_ms and renderer
  local started
  started="$(date +%s%N)"
  start_patcher "patcher-win10-$1.out"
  wait_for 120 log_has "Window initialized using SDL" || { show_log; fail "no window in the Windows 10 prefix ($1 start)"; }
  win10_ms=$(( ($(date +%s%N) - started) / 1000000 ))
  if window_ms="$(logged_ms "$(log_file)" "$log_start" "Window initialized using SDL")"; then
    win10_ms=$(( window_ms - started / 1000000 ))
  fi
  wait_for 60 find_window || { show_log; fail "no patcher window in the Windows 10 prefix ($1 start)"; }
  renderer="$(tail -c "+$((log_start + 1))" "$(log_file)" | grep -o "Window initialized using SDL '[^']*'" | tail -n 1)"
  stop_patcher
}
echo "test-windows-e2e: start-up in a Windows 10 prefix"
win10_start_up first
first_win10_ms=$win10_ms
echo "test-windows-e2e: Windows 10 prefix, first start: window after $first_win10_ms ms ($renderer)"
win10_start_up later
log_has "Skipping renderers that failed on this system within a week: direct3d11" ||
  { show_log; fail "the second start in the Windows 10 prefix tried direct3d11 again"; }
wine reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win7 /f >/dev/null 2>&1 || true
echo "test-windows-e2e: Windows 10 prefix, later start: window after $win10_ms ms ($renderer)"
# The Linux program's start to its window on the same display and machine load, for comparison (a
# figure, not a pass or fail: speed belongs in benchmarks). Its CDN is not needed for the window.
linux_state="$work/linux-state"
mkdir -p "$linux_state"
linux_start="$(date +%s%N)"
XDG_STATE_HOME="$linux_state" XDG_CACHE_HOME="$work/linux-cache" "$linux_build/QuenraPatcher" >"$work/linux-patcher.out" 2>&1 &
linux_pid=$!
linux_window() { grep -qF "Window initialized using" "$linux_state/QuenraPatcher/patcher.log" 2>/dev/null; }
if wait_for 60 linux_window; then
  linux_ms=$(( ($(date +%s%N) - linux_start) / 1000000 ))
  if window_ms="$(logged_ms "$linux_state/QuenraPatcher/patcher.log" 0 "Window initialized using")"; then
    linux_ms=$(( window_ms - linux_start / 1000000 ))
  fi
  echo "test-windows-e2e: the Linux program's window after $linux_ms ms; Windows 10 prefix (later start) / Linux:" \
    "$(awk -v w="$win10_ms" -v l="$linux_ms" 'BEGIN { printf "%.2f", w / l }')"
fi
kill "$linux_pid" 2>/dev/null || true
wait "$linux_pid" 2>/dev/null || true

# Scaled and small screens, each on an X server of its own with the wine server started again for
# it: at 144 DPI (LogPixels, what Windows sets at 150%) the per-monitor aware program opens a
# 1719 x 1094 window drawn at that resolution; on a 1280 x 720 screen (a 1920 x 1080 laptop at
# 150%) the window shrinks to fit whole. Screenshots in the artefacts folder.
screen_display=""
screen_pid=""
original_display="$DISPLAY"
use_screen() {  # use_screen WIDTHxHEIGHT: an Xvfb of that size becomes the display
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  local number
  for number in $(seq 160 260); do
    [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] || break
  done
  Xvfb ":$number" -screen 0 "${1}x24" -nolisten tcp -noreset >/dev/null 2>&1 &
  screen_pid=$!
  screen_display=":$number"
  for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.1; done
  export DISPLAY="$screen_display"
}
leave_screen() {
  stop_patcher
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  [ -n "$screen_pid" ] && { kill "$screen_pid" 2>/dev/null || true; wait "$screen_pid" 2>/dev/null || true; }
  screen_pid=""
  export DISPLAY="$original_display"
}
window_size() { xdotool getwindowgeometry --shell "$window" | sed -n 's/^\(WIDTH\|HEIGHT\)=//p' | paste -sd x; }
window_box() { xdotool getwindowgeometry --shell "$window" | sed -n 's/^\(X\|Y\|WIDTH\|HEIGHT\)=//p' | paste -sd ' '; }
scaled_screen() {  # scaled_screen NAME SCREEN LOGPIXELS: starts the patcher there, leaves $window set
  local name="$1" screen="$2" dots="$3"
  use_screen "$screen"
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dots" /f >/dev/null 2>&1 ||
    fail "$name: LogPixels could not be set"
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  start_patcher "patcher-$name.out"
  wait_for 120 find_window || { show_log; leave_screen; fail "$name: no patcher window"; }
  wait_for 120 log_has "Patch run summary" || { show_log; leave_screen; fail "$name: the run did not end"; }
  sleep 2
}
echo "test-windows-e2e: a screen at 144 DPI"
scaled_screen dpi-144 2560x1440 144
wait_for 10 log_has "Drawing at 150% (1719 x 1094 pixels)" || { show_log; leave_screen; fail "dpi-144: not drawn at 150%"; }
size="$(window_size)"
import -window root "$artefacts/windows-dpi-144.png"
leave_screen
[ "$size" = "1719x1094" ] || fail "dpi-144: the window is $size, not 1719x1094"
echo "test-windows-e2e: 144 DPI: window $size (screenshot: $artefacts/windows-dpi-144.png)"

echo "test-windows-e2e: a 1280 x 720 screen"
scaled_screen screen-1280x720 1280x720 96
read -r box_x box_y box_width box_height <<<"$(window_box)"
import -window root "$artefacts/windows-screen-1280x720.png"
leave_screen
wine reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1 || true
[ "$box_x" -ge 0 ] && [ "$box_y" -ge 0 ] && [ $((box_x + box_width)) -le 1280 ] && [ $((box_y + box_height)) -le 720 ] ||
  fail "1280x720: the window at $box_x,$box_y, $box_width x $box_height, is not inside the screen"
echo "test-windows-e2e: 1280 x 720: window at $box_x,$box_y, $box_width x $box_height, whole" \
  "(screenshot: $artefacts/windows-screen-1280x720.png)"

# A game folder so deep that its files' paths pass 260 characters (MAX_PATH): a fresh install there.
long_game="$work/$(printf 'l%.0s' $(seq 1 110))/Quenra Spiele (Prüfung) $(printf 'n%.0s' $(seq 1 110))"
mkdir -p "$long_game"
cp "$game/QuenraPatcher.exe" "$long_game/QuenraPatcher.exe"
longest="$(cd "$build" && find . -type f -printf '%P\n' | awk '{ print length($0) }' | sort -n | tail -n 1)"
long_length=$(( $(winepath -w "$long_game" | wc -m) + longest ))
[ "$long_length" -gt 260 ] || fail "the deep game folder's paths are only $long_length characters"
echo "test-windows-e2e: install into a folder whose paths reach $long_length characters"
long_matches_build() {
  (cd "$build" && find . -type f) | while IFS= read -r file; do
    cmp -s "$build/$file" "$long_game/$file" || return 1
  done
}
mark_log
(cd "$long_game" && exec wine "$long_game/QuenraPatcher.exe") >"$work/patcher-long.out" 2>&1 &
patcher_pid=$!
wait_for 120 long_matches_build || { show_log; fail "the deep game folder does not match the published build"; }
wait_for 60 log_has "Patch run summary: completed" || { show_log; fail "no completed patch run in the deep folder"; }
stop_patcher
echo "test-windows-e2e: long paths passed"
