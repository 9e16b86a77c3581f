#!/usr/bin/env bash
# Installs every Debian package the patcher, its tools, tests and benchmarks need.
# Idempotent and non-interactive; run as root on Debian 12.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build git ca-certificates python3
  libcurl4-openssl-dev nlohmann-json3-dev libfmt-dev libxxhash-dev xxhash
  libstb-dev libconcurrentqueue-dev
  libsdl2-dev libsdl2-ttf-dev fonts-inter
  liblitehtml-dev libgumbo-dev
  libproxy-dev libssl-dev openssl
  googletest libgtest-dev libgmock-dev libcpp-httplib-dev
  libcli11-dev libbenchmark-dev
  nginx xvfb xauth xdotool imagemagick
  libgl1-mesa-dri libgl-dev mesa-utils
  curl hyperfine procps zsync
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev wine wine64 libgnutls30
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
