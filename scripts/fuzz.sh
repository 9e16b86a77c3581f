#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/<name>_fuzz.cpp) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs them.
#
#   scripts/fuzz.sh TARGET [SECONDS]   runs one target (e.g. manifest) for SECONDS (default 900) on
#                                      its corpus; new inputs that reach new code are merged into
#                                      tests/fuzz/corpus/TARGET, findings go to build-fuzz/findings/
#   scripts/fuzz.sh --ci [RUNS]        runs every target for RUNS executions (default 20000) from its
#                                      seed corpus, at most 30 s each, changing nothing in the tree
#                                      (scripts/test.sh)
#   scripts/fuzz.sh --list             names the targets
# QUENRA_FUZZ_BUILD_DIR (default build-fuzz/) is the build folder. It installs nothing: the packages
# are in scripts/install-deps.sh.
set -euo pipefail
# shellcheck source=scripts/environment.sh
source "$(dirname "${BASH_SOURCE[0]}")/environment.sh"
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${QUENRA_FUZZ_BUILD_DIR:-$root/build-fuzz}"
fuzz_dir="$root/tests/fuzz"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
# shellcheck source=scripts/compiler-cache.sh
source "$root/scripts/compiler-cache.sh"

targets() {
  for source in "$fuzz_dir"/*_fuzz.cpp; do
    basename "$source" _fuzz.cpp
  done
}

build() {
  CC=clang CXX=clang++ cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUENRA_FUZZ=ON -DQUENRA_BUILD_TESTS=OFF >/dev/null
  local names=()
  for target in "$@"; do names+=("${target}_fuzz"); done
  cmake --build "$build_dir" -j "${QUENRA_BUILD_JOBS:-$(nproc)}" --target "${names[@]}"
}

dictionary_args() {
  local dict="$fuzz_dir/dict/$1.dict"
  [ -e "$dict" ] && echo "-dict=$dict"
  return 0
}

# Leak checks stay on: only the page target loads a graphics stack, and it opens its window with
# leak checks paused, so a leak is the project's own.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

case "${1:-}" in
  --list)
    targets
    ;;
  --ci)
    runs="${2:-20000}"
    mapfile -t all < <(targets)
    build "${all[@]}"
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    passed=0
    failed=0
    for target in "${all[@]}"; do
      # A copy of the seeds: libFuzzer adds what it finds to its first corpus folder.
      mkdir -p "$work/$target"
      cp -r "$fuzz_dir/corpus/$target/." "$work/$target/"
      # The page target lays out and draws a document per run, far slower than the parsers: the
      # time bound keeps the test command short, the log says how many runs it made.
      if "$build_dir/tests/fuzz/${target}_fuzz" -runs="$runs" -max_total_time=30 -max_len=65536 -rss_limit_mb=2048 \
          -artifact_prefix="$work/$target-" $(dictionary_args "$target") "$work/$target" \
          >"$work/$target.log" 2>&1; then
        echo "fuzz $target: $(grep -E '^#[0-9]+.*DONE' "$work/$target.log" | tail -1)"
        passed=$((passed + 1))
      else
        echo "fuzz $target: FAILED"
        tail -n 40 "$work/$target.log"
        failed=$((failed + 1))
      fi
    done
    echo "fuzz: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    ;;
  ""|-h|--help)
    sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
    ;;
  *)
    target="$1"
    seconds="${2:-900}"
    [ -f "$fuzz_dir/${target}_fuzz.cpp" ] || { echo "fuzz.sh: no target '$target' (try --list)" >&2; exit 2; }
    build "$target"
    work="$build_dir/corpus/$target"
    findings="$build_dir/findings"
    mkdir -p "$work" "$findings" "$fuzz_dir/corpus/$target"
    cp -rn "$fuzz_dir/corpus/$target/." "$work/"
    status=0
    "$build_dir/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$findings/$target-" $(dictionary_args "$target") "$work" || status=$?
    # Keep only what reaches new code, so the corpus in the tree stays small.
    "$build_dir/tests/fuzz/${target}_fuzz" -merge=1 -artifact_prefix="$findings/$target-" "$fuzz_dir/corpus/$target" \
      "$work" >/dev/null 2>&1 || true
    exit "$status"
    ;;
esac
