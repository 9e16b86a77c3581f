#!/usr/bin/env bash
# Cross-builds the libraries of the Windows program for MinGW-w64 x86-64 from Debian 12's source
# packages (libsodium, SDL2, FreeType, HarfBuzz, SDL2_ttf, libcurl with Schannel) and from the litehtml 0.6
# release archive, into a prefix cached outside the clone. The prefix's name is a key made of this
# script's content, the source versions and the archive's checksum, so a second run only prints it.
#
# Usage: scripts/build-windows-deps.sh            builds when needed, prints the prefix on the last line
#        scripts/build-windows-deps.sh --prefix   prints the prefix only when it is already built
# Settings: QUENRA_WINDOWS_DEPS_CACHE (default ${XDG_CACHE_HOME:-$HOME/.cache}/quenra-windows-deps),
#           QUENRA_LITEHTML_ARCHIVE (default ../shared/third_party/litehtml-0.6.tar.gz beside the clone;
#           the upstream litehtml project's tag v0.6 packed with `git archive --prefix=litehtml-0.6/`),
#           QUENRA_BUILD_JOBS (default 2).
# Exits with 2 when the litehtml archive is missing, 1 on any other failure.
# Needs the packages of scripts/install-deps.sh (MinGW-w64, libz-mingw-w64-dev, dpkg-dev, ninja,
# autoconf, automake and libtool).
set -euo pipefail
# shellcheck source=scripts/environment.sh
source "$(dirname "${BASH_SOURCE[0]}")/environment.sh"
root="$(cd "$(dirname "$0")/.." && pwd)"
script_path="$root/scripts/build-windows-deps.sh"

fail() {
  echo "build-windows-deps: $*" >&2
  exit 1
}

litehtml_sha256=6ba70e5f70de6220816f673d0daba78fd6d93ec92b593688fee114d251e56919
litehtml_archive="${QUENRA_LITEHTML_ARCHIVE:-$root/../shared/third_party/litehtml-0.6.tar.gz}"
cache_root="${QUENRA_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/quenra-windows-deps}"
jobs="${QUENRA_BUILD_JOBS:-2}"
source_packages=(libsodium libsdl2 freetype harfbuzz libsdl2-ttf curl)
mingw=x86_64-w64-mingw32

# Debian serves its sources like its binaries once a deb-src entry exists; it mirrors the machine's
# own entry for the main archive (same URIs and key), for bookworm.
deb_src_file=/etc/apt/sources.list.d/quenra-bookworm-src.sources
ensure_source_index() {
  if [ ! -f "$deb_src_file" ]; then
    local uris signed_by
    uris="$(awk '/^URIs:/ && $2 !~ /security/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)"
    signed_by="$(awk '/^Signed-By:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)"
    [ -n "$uris" ] || uris=http://deb.debian.org/debian
    [ -n "$signed_by" ] || signed_by=/usr/share/keyrings/debian-archive-keyring.gpg
    [ "$(id -u)" -eq 0 ] || fail "adding the deb-src entry $deb_src_file needs root"
    printf 'Types: deb-src\nURIs: %s\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: %s\n' \
      "$uris" "$signed_by" >"$deb_src_file"
    apt-get update -q >/dev/null || fail "apt-get update failed after adding $deb_src_file"
  fi
}

# The highest version of a source package the index offers.
source_version() {
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -V | tail -n 1
}

declare -A versions
resolve_versions() {
  local pkg v
  for pkg in "${source_packages[@]}"; do
    v="$(source_version "$pkg")"
    if [ -z "$v" ]; then
      # An index older than the entry (or none yet): refresh once.
      [ "$(id -u)" -eq 0 ] && apt-get update -q >/dev/null 2>&1 || true
      v="$(source_version "$pkg")"
    fi
    [ -n "$v" ] || fail "no Debian source package '$pkg' in the apt index (is the deb-src entry in $deb_src_file reachable?)"
    versions[$pkg]="$v"
  done
}

ensure_source_index
resolve_versions
key_input="$(sha256sum "$script_path" | cut -d' ' -f1)"
for pkg in "${source_packages[@]}"; do key_input+=" $pkg=${versions[$pkg]}"; done
key_input+=" litehtml=$litehtml_sha256"
key="$(printf '%s' "$key_input" | sha256sum | cut -c1-16)"
prefix="$cache_root/$key"

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
if [ "${1:-}" = "--prefix" ]; then
  fail "the dependency prefix $prefix is not built yet (run scripts/build-windows-deps.sh)"
fi

for tool in $mingw-gcc-posix $mingw-g++-posix $mingw-windres dpkg-source cmake ninja autoreconf libtoolize make; do
  command -v "$tool" >/dev/null || fail "'$tool' is missing (run scripts/install-deps.sh)"
done
[ -f /usr/$mingw/lib/libz.a ] || fail "/usr/$mingw/lib/libz.a is missing (package libz-mingw-w64-dev)"
if [ ! -f "$litehtml_archive" ]; then
  # Exit code 2 tells the test script that an input is missing here, not that a build failed.
  echo "build-windows-deps: litehtml archive not found at $litehtml_archive (set QUENRA_LITEHTML_ARCHIVE to the upstream v0.6 release archive)" >&2
  exit 2
fi
actual_sha="$(sha256sum "$litehtml_archive" | cut -d' ' -f1)"
[ "$actual_sha" = "$litehtml_sha256" ] ||
  fail "litehtml archive $litehtml_archive has SHA-256 $actual_sha, expected $litehtml_sha256"

mkdir -p "$cache_root"
# Installed straight into the final prefix (the libraries' CMake files keep absolute paths); the
# marker written last tells a finished prefix from an interrupted one, which is started over.
staging="$(mktemp -d "$cache_root/.build-$key-XXXXXX")"
trap 'rm -rf "$staging"' EXIT
stage_prefix="$prefix"
rm -rf "$stage_prefix"
log="$staging/build.log"
mkdir -p "$stage_prefix" "$staging/src" "$staging/build"
echo "build-windows-deps: building into $prefix (log: $log while it runs)" >&2

# The libraries' own toolchain file: the MinGW compilers, nothing run through Wine while configuring.
toolchain="$staging/mingw.cmake"
cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $mingw-gcc-posix)
set(CMAKE_CXX_COMPILER $mingw-g++-posix)
set(CMAKE_RC_COMPILER $mingw-windres)
set(CMAKE_AR $mingw-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB $mingw-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH /usr/$mingw $stage_prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

zlib_args=(-DZLIB_LIBRARY=/usr/$mingw/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$mingw/include)

run_logged() {
  if ! nice -n 10 "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    fail "step failed: $*"
  fi
}

# Unpacks one Debian source package and prints the folder holding its top CMakeLists.txt (or the
# file named by the second argument, such as an autotools `configure`).
fetch_source() {
  local pkg="$1" marker="${2:-CMakeLists.txt}" dir="$staging/src/$1"
  mkdir -p "$dir"
  (cd "$dir" && apt-get source -q "$pkg=${versions[$pkg]}" >>"$log" 2>&1) ||
    { tail -n 20 "$log" >&2; fail "apt-get source $pkg=${versions[$pkg]} failed"; }
  local top
  top="$(find "$dir" -mindepth 2 -maxdepth 2 -name "$marker" -printf '%h\n' | head -n 1)"
  [ -n "$top" ] || fail "no $marker in the unpacked source of $pkg"
  echo "$top"
}

build_cmake() {
  local name="$1" src="$2"
  shift 2
  local start=$SECONDS
  run_logged cmake -S "$src" -B "$staging/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$stage_prefix" \
    -DCMAKE_PREFIX_PATH="$stage_prefix" -DBUILD_SHARED_LIBS=OFF "$@"
  run_logged cmake --build "$staging/build/$name" -j "$jobs"
  run_logged cmake --install "$staging/build/$name"
  echo "build-windows-deps: $name built in $((SECONDS - start)) s" >&2
}

# An autotools package, configured out of its source folder for the MinGW host. Debian's source
# is the upstream repository without a generated `configure`: it is made as Debian's own build does.
build_autotools() {
  local name="$1" src="$2"
  shift 2
  local start=$SECONDS dir="$staging/build/$name"
  mkdir -p "$dir"
  run_logged env -C "$src" autoreconf -fi
  run_logged env -C "$dir" "$src/configure" --host=$mingw --prefix="$stage_prefix" \
    --disable-shared --enable-static CC=$mingw-gcc-posix AR=$mingw-gcc-ar-posix \
    RANLIB=$mingw-gcc-ranlib-posix "$@"
  run_logged make -C "$dir" -j "$jobs"
  run_logged make -C "$dir" install
  echo "build-windows-deps: $name built in $((SECONDS - start)) s" >&2
}

# Ed25519 for release and patcher signatures.
sodium_src="$(fetch_source libsodium configure.ac)"
build_autotools libsodium "$sodium_src"
build_cmake SDL2 "$(fetch_source libsdl2)" \
  -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_TESTS=OFF
build_cmake freetype "$(fetch_source freetype)" \
  -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_BROTLI=ON \
  -DFT_REQUIRE_ZLIB=ON "${zlib_args[@]}"
build_cmake harfbuzz "$(fetch_source harfbuzz)" \
  -DHB_HAVE_FREETYPE=ON -DHB_BUILD_SUBSET=OFF -DHB_BUILD_UTILS=OFF -DHB_HAVE_GLIB=OFF \
  -DHB_HAVE_ICU=OFF -DHB_HAVE_GOBJECT=OFF "${zlib_args[@]}"
build_cmake SDL2_ttf "$(fetch_source libsdl2-ttf)" \
  -DSDL2TTF_VENDORED=OFF -DSDL2TTF_HARFBUZZ=ON -DSDL2TTF_SAMPLES=OFF "${zlib_args[@]}"
build_cmake curl "$(fetch_source curl)" \
  -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
  -DCURL_USE_LIBSSH2=OFF -DUSE_NGHTTP2=OFF -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_BROTLI=OFF \
  -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DENABLE_MANUAL=OFF -DCURL_ZLIB=ON -DCURL_CA_BUNDLE=none \
  -DCURL_CA_PATH=none "${zlib_args[@]}"

mkdir -p "$staging/src/litehtml"
tar -xzf "$litehtml_archive" -C "$staging/src/litehtml"
build_cmake litehtml "$staging/src/litehtml/litehtml-0.6" -DLITEHTML_UTF8=ON -DBUILD_TESTING=OFF

# Versions for whoever inspects the cache.
{
  for pkg in "${source_packages[@]}"; do echo "$pkg ${versions[$pkg]}"; done
  echo "litehtml 0.6 $litehtml_sha256"
} >"$stage_prefix/SOURCES"
touch "$stage_prefix/.complete"
echo "build-windows-deps: done" >&2
echo "$prefix"
