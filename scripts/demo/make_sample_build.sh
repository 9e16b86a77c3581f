#!/usr/bin/env bash
# Makes the demo's sample game build: a few files in nested folders, an empty file, a non-ASCII
# name, two larger data files and the sample game program. The content is the same on every run,
# so publishing it again finds every file unchanged.
# Usage: make_sample_build.sh SAMPLE_GAME_PROGRAM OUT_DIR
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 SAMPLE_GAME_PROGRAM OUT_DIR" >&2
  exit 2
fi
program="$1"
out="$2"

# Deterministic bytes that do not compress away: AES-CTR over zeros with a fixed key.
filler() {  # filler SIZE LABEL
  head -c "$1" /dev/zero |
    openssl enc -aes-128-ctr -nosalt -K "$(printf '%s' "$2" | sha256sum | cut -c1-32)" -iv 00000000000000000000000000000000
}

staging="$out.tmp"
rm -rf "$staging"
mkdir -p "$staging/bin" "$staging/data/maps" "$staging/data/textures" "$staging/data/sound"
install -m 755 "$program" "$staging/bin/quenra-sample-game"
cat > "$staging/readme.txt" <<'TEXT'
Quenra sample build

This folder stands in for a game build: the patcher keeps every file here current.
bin/quenra-sample-game is started by the patcher's PLAY button and writes what it was
started with to sample-game-launches.txt in the game folder.
TEXT
printf 'map: Ämberküste\nsize: 64x64\nspawn: 12,40\n' > "$staging/data/maps/ämberküste.map"
printf 'map: Harbour\nsize: 32x32\nspawn: 4,4\n' > "$staging/data/maps/harbour.map"
filler $((2 * 1024 * 1024)) stone > "$staging/data/textures/stone_wall.tex"
filler $((6 * 1024 * 1024)) ambience > "$staging/data/sound/ambience.ogg"
: > "$staging/data/first-run.flag"

rm -rf "$out"
mv "$staging" "$out"
echo "sample build: $out ($(find "$out" -type f | wc -l) files)"
