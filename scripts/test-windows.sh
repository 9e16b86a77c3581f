#!/usr/bin/env bash
# Cross-compiles the Windows platform layer and its tests with MinGW-w64 and runs them under Wine.
# Usage: scripts/test-windows.sh [linux-build-dir]
# The Linux build folder (argument or QUENRA_LINUX_BUILD_DIR), when it holds the HTTPS fixture server,
# provides the server that the WinHTTP tests talk to; without it those tests are skipped.
# Installs nothing (scripts/install-deps.sh does). Set QUENRA_SKIP_WINDOWS=1 to skip everything.
set -euo pipefail
# shellcheck source=scripts/environment.sh
source "$(dirname "${BASH_SOURCE[0]}")/environment.sh"
root="$(cd "$(dirname "$0")/.." && pwd)"

if [ "${QUENRA_SKIP_WINDOWS:-0}" = "1" ]; then
  echo "test-windows: skipped (QUENRA_SKIP_WINDOWS=1)"
  exit 0
fi

# Window tests (the instance channel's message-only window, the end-to-end run's page) need a window
# system: without a display, run everything under a virtual X server.
if [ -z "${DISPLAY:-}" ] && [ -z "${QUENRA_WINE_VIRTUAL_DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  export QUENRA_WINE_VIRTUAL_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi

build_dir="${QUENRA_WINDOWS_BUILD_DIR:-$root/build-windows}"
linux_build_dir="${1:-${QUENRA_LINUX_BUILD_DIR:-}}"
# Absolute: the tests run from the Windows build folder.
[ -z "$linux_build_dir" ] || linux_build_dir="$(realpath -m "$linux_build_dir")"
jobs="${QUENRA_BUILD_JOBS:-2}"

# The program's pass also builds QuenraPatcher.exe and the portable suites on the libraries of
# scripts/build-windows-deps.sh (cross-built once into a cache outside the clone) and ends with the
# end-to-end run of scripts/test-windows-e2e.sh. QUENRA_WINDOWS_PROGRAM=0 leaves it out; unset, it is
# left out with a note when the litehtml release archive is not on this machine; =1 requires it.
deps_prefix=""
program="${QUENRA_WINDOWS_PROGRAM:-auto}"
if [ "$program" != "0" ]; then
  deps_status=0
  deps_output="$(bash "$root/scripts/build-windows-deps.sh")" || deps_status=$?
  if [ "$deps_status" -eq 0 ]; then
    deps_prefix="$(printf '%s\n' "$deps_output" | tail -n 1)"
  elif [ "$deps_status" -eq 2 ] && [ "$program" = "auto" ]; then
    echo "test-windows: NOTE: QuenraPatcher.exe and its suites are left out (no litehtml archive, see above)"
  else
    echo "test-windows: building the Windows program's libraries failed" >&2
    exit 1
  fi
fi

# The end-to-end run's patcher trusts a release key and an update key of its own, made once per
# build folder with the Linux build's quenra-cdn (the run signs with their private halves); only the
# loopback copy carries them, so making them rebuilds nothing else.
key_args=()
cdn_tool="${linux_build_dir:+$linux_build_dir/tools/cdn/quenra-cdn}"
if [ -n "$deps_prefix" ] && [ -n "$cdn_tool" ] && [ -x "$cdn_tool" ]; then
  keys="$build_dir/e2e-keys"
  mkdir -p "$keys"
  for name in release update; do
    [ -f "$keys/$name.key" ] || "$cdn_tool" keygen "$keys/$name.key" >/dev/null ||
      { echo "test-windows: quenra-cdn keygen failed" >&2; exit 1; }
  done
  key_args=(-DQUENRA_LOOPBACK_RELEASE_PUBLIC_KEYS="$(cat "$keys/release.key.pub")"
            -DQUENRA_LOOPBACK_UPDATE_PUBLIC_KEY="$(cat "$keys/update.key.pub")")
fi

cmake -S "$root" -B "$build_dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE="${QUENRA_WINDOWS_BUILD_TYPE:-RelWithDebInfo}" \
  -DQUENRA_WINDOWS_DEPS_PREFIX="$deps_prefix" "${key_args[@]}"
cmake --build "$build_dir" -j "$jobs"

work="$(mktemp -d "${TMPDIR:-/tmp}/quenra-wine-XXXXXX")"
# A fresh Wine prefix per run: no state from earlier runs, nothing in the user's own prefix touched
# (set before the clean-up below can run, so it only ever stops this prefix's server).
export WINEPREFIX="$work/prefix"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export WINEARCH=win64
# Wine converts file names through the caller's locale: without a UTF-8 one (a fresh machine reached
# as root has no LANG at all) names outside ASCII cannot be created. C.UTF-8 is always present.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEDEBUG=-all
mkdir -p "$WINEPREFIX"

# Keep one wine server for the whole run so each test process starts quickly.
wineserver -p
echo "test-windows: preparing the Wine prefix"
# The warm-up run also turns off Wine's crash dialog, which would wait for a click after the
# crash reporter test's deliberate access violation.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
# Windows 7, Wine's default, said explicitly: SDL's direct3d11 renderer fails when the prefix claims
# Windows 10 (Wine lacks a swap-chain call SDL makes there), and the program then falls back.
wine reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win7 /f >/dev/null 2>&1 || true

fixture="${linux_build_dir:+$linux_build_dir/tests/programs/https_fixture_server}"
if [ -n "$fixture" ] && [ -x "$fixture" ]; then
  mkdir -p "$work/fixture"
  # The server runs until its standard input closes; a fifo held open by this script does that.
  mkfifo "$work/fixture-stdin"
  "$fixture" "$work/fixture" <"$work/fixture-stdin" &
  server_pid=$!
  exec 9>"$work/fixture-stdin"
  for _ in $(seq 1 100); do
    [ -s "$work/fixture/url" ] && [ -s "$work/fixture/ca.pem" ] && break
    sleep 0.1
  done
  if [ -s "$work/fixture/url" ]; then
    QUENRA_FIXTURE_URL="$(cat "$work/fixture/url")"
    QUENRA_FIXTURE_CA="$(winepath -w "$work/fixture/ca.pem" 2>/dev/null)"
    export QUENRA_FIXTURE_URL QUENRA_FIXTURE_CA
    echo "test-windows: HTTPS fixture at $QUENRA_FIXTURE_URL"
  else
    echo "test-windows: the HTTPS fixture did not start; its tests will be skipped" >&2
  fi
else
  echo "test-windows: no HTTPS fixture server (pass the Linux build folder); its tests will be skipped"
fi

cd "$build_dir"
status=0
failed_list="Testing/Temporary/LastTestsFailed.log"
rm -f "$failed_list"  # ctest leaves an earlier run's list behind when everything passes
# QUENRA_WINDOWS_TEST_FILTER (a ctest regular expression) runs only the matching suites.
ctest --output-on-failure --timeout 300 -j "${QUENRA_TEST_JOBS:-2}" \
  ${QUENRA_WINDOWS_TEST_FILTER:+-R "$QUENRA_WINDOWS_TEST_FILTER"} || status=$?

# In one run of several on a freshly set-up machine, every request to the fixture failed within
# milliseconds with WinHTTP error 12157, which is also what Wine reports for a certificate it does
# not trust: the CA the suites had added to the Root store was evidently not seen. The same
# binaries passed in every later run, and the cause is not known. The suites that speak HTTPS to
# the fixture therefore get one more try, and only when nothing else failed; the first failure's
# output stays above, and a second failure stands.
if [ "$status" -ne 0 ] && [ -s "$failed_list" ] &&
   ! grep -Evq ':windows\.(WindowsNativeHttp|WindowsNativeHttpTrust|WindowsSystemProxySettings)$' "$failed_list"; then
  echo "test-windows: HTTPS suites failed under Wine; running them once more:" \
       "$(cut -d: -f2 "$failed_list" | tr '\n' ' ')"
  status=0
  ctest --output-on-failure --timeout 300 --rerun-failed || status=$?
fi

# The whole program under Wine against a local HTTPS CDN; needs the Linux build's quenra-cdn.
if [ -z "$deps_prefix" ]; then
  echo "test-windows: QuenraPatcher.exe and its end-to-end run are left out"
elif [ -n "$linux_build_dir" ] && [ -x "$linux_build_dir/tools/cdn/quenra-cdn" ]; then
  echo "test-windows: end-to-end run of QuenraPatcher.exe"
  bash "$root/scripts/test-windows-e2e.sh" "$linux_build_dir" "$build_dir" || status=$?
else
  echo "test-windows: no Linux build with quenra-cdn; the end-to-end run is skipped"
fi
exec 9>&- 2>/dev/null || true
exit "$status"
