#!/usr/bin/env bash
# quenra-cdn publish against what the same work costs with standard tools, in the same run:
# `cp -r` + `xxhsum -H1` over every file + `sync`. The target is publish within 1.3 times that, and a
# republish of the unchanged build (nothing read again) under 0.5 s.
#
#   bench/publish_bench.sh QUENRA_CDN [WORK_FOLDER]
#
# Makes (once; later runs reuse it) a 1 GiB build of 300 files below the work folder, warms the page
# cache with one untimed read, then times, best of three each, a first publish into an empty CDN
# folder and the reference, then three republishes of the unchanged build into the last CDN folder.
# Prints the times, MiB/s and the ratio; never fails on the figures.
set -euo pipefail
cdn_tool="$(realpath "$1")"
work="${2:-${TMPDIR:-/tmp}/quenra-publish-bench}"
build="$work/build"
files=300
file_bytes=$((1024 * 1024 * 1024 / files))

if [ ! -f "$build/.complete" ]; then
  rm -rf "$build"
  mkdir -p "$build"
  for i in $(seq 0 $((files - 1))); do
    folder="$build/data/$((i % 10))"
    mkdir -p "$folder"
    head -c "$file_bytes" /dev/urandom > "$folder/pack$i.bin"
  done
  printf '{"version": "1.0.0", "game": {"executable": "data/0/pack0.bin"}}\n' > "$work/config.json"
  touch "$build/.complete"
fi
total_mib=$(du -sm --apparent-size "$build" | cut -f1)
cat "$build"/data/*/* > /dev/null

now() { date +%s.%N; }
best=""
best_of() {  # best_of NAME COMMAND...; sets $best to the fastest of three runs
  local name="$1"; shift
  best=""
  for run in 1 2 3; do
    rm -rf "$work/out"
    sync
    local start end elapsed
    start=$(now)
    "$@" > /dev/null 2>&1
    sync
    end=$(now)
    elapsed=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$elapsed < $best" | bc -l)" = 1 ]; then best=$elapsed; fi
    printf '  %-10s run %d: %.2f s\n' "$name" "$run" "$elapsed"
  done
}

reference() {
  cp -r "$build" "$work/out"
  find "$build" -type f -name '*.bin' -print0 | xargs -0 xxhsum -H1 > /dev/null
}
publish() {
  "$cdn_tool" publish "$build" "$work/out" --config "$work/config.json" --progress none
}

echo "build: $files files, $total_mib MiB, in $work (page cache warm)"
best_of reference reference
reference_s=$best
best_of publish publish
publish_s=$best
printf 'cp -r + xxhsum -H1 + sync: %.2f s (%.0f MiB/s)\n' "$reference_s" "$(echo "$total_mib / $reference_s" | bc -l)"
printf 'quenra-cdn publish:        %.2f s (%.0f MiB/s)\n' "$publish_s" "$(echo "$total_mib / $publish_s" | bc -l)"
printf 'ratio publish / reference: %.2f (target: at most 1.3)\n' "$(echo "$publish_s / $reference_s" | bc -l)"

publish > /dev/null 2>&1
best_republish=""
for run in 1 2 3; do
  start=$(now)
  publish > /dev/null 2>&1
  end=$(now)
  elapsed=$(echo "$end - $start" | bc -l)
  if [ -z "$best_republish" ] || [ "$(echo "$elapsed < $best_republish" | bc -l)" = 1 ]; then best_republish=$elapsed; fi
  printf '  %-10s run %d: %.2f s\n' republish "$run" "$elapsed"
done
printf 'unchanged republish:       %.2f s (target: under 0.5 s)\n' "$best_republish"
rm -rf "$work/out"
