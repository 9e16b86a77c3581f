#!/usr/bin/env bash
# Installs every Debian package the patcher, its tools, tests and benchmarks need.
# Idempotent and non-interactive; run as root on Debian 12.
set -euo pipefail
# shellcheck source=scripts/environment.sh
source "$(dirname "${BASH_SOURCE[0]}")/environment.sh"

packages=(
  build-essential cmake pkg-config ninja-build git ca-certificates python3
  libcurl4-openssl-dev nlohmann-json3-dev libfmt-dev libxxhash-dev xxhash
  libstb-dev libconcurrentqueue-dev
  libsdl2-dev libsdl2-ttf-dev fonts-inter
  liblitehtml-dev libgumbo-dev
  libproxy-dev libssl-dev openssl libsodium-dev
  googletest libgtest-dev libgmock-dev libcpp-httplib-dev
  libcli11-dev libbenchmark-dev
  nginx xvfb xauth xdotool imagemagick x11-utils
  libgl1-mesa-dri libgl-dev mesa-utils
  curl hyperfine procps zsync
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev wine wine64 libgnutls30
  # libsodium's Debian source has no generated configure script (scripts/build-windows-deps.sh).
  autoconf automake libtool make
  # The fuzz pass: clang and its libFuzzer and sanitizer runtimes (only recommended by clang, so
  # --no-install-recommends alone would leave them out).
  clang libclang-rt-14-dev llvm
  # A one-node Ceph RADOS Gateway: the real S3 server that `quenra-cdn push` is tested against
  # (tests/support/ceph_rgw/). uuid-runtime gives uuidgen, which its start script needs.
  ceph-mon ceph-osd radosgw ceph-common uuid-runtime
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
else
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Every program the build, test, demo and benchmark scripts call, so that a package list that
# lost one fails here, by name, instead of deep inside a test pass.
commands=(
  cmake ninja pkg-config git g++ clang clang++ python3 openssl curl nginx xvfb-run Xvfb xauth xdotool import xprop
  xxhsum hyperfine zsync x86_64-w64-mingw32-g++-posix wine wineserver dpkg-source sha256sum
  autoreconf libtoolize make
  ceph-mon ceph-osd radosgw radosgw-admin monmaptool ceph uuidgen
)
absent=()
for c in "${commands[@]}"; do
  command -v "$c" >/dev/null 2>&1 || absent+=("$c")
done
# libFuzzer's runtime comes from its own package, not from clang's.
clang_resources="$(clang -print-resource-dir 2>/dev/null || true)"
[ -e "$clang_resources/lib/linux/libclang_rt.fuzzer-x86_64.a" ] || absent+=("libclang_rt.fuzzer (libFuzzer)")
if [ ${#absent[@]} -ne 0 ]; then
  echo "install-deps: still missing after the install: ${absent[*]}" >&2
  exit 1
fi
