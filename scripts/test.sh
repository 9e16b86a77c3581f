#!/usr/bin/env bash
# Installs what is needed, builds and runs the whole test suite: a normal build; the Windows tests
# under Wine; again with AddressSanitizer and UndefinedBehaviorSanitizer
# (QUENRA_SKIP_SANITIZERS=1 skips that); the threaded suites under ThreadSanitizer
# (QUENRA_SKIP_TSAN=1); every fuzz target for a short fixed run (QUENRA_SKIP_FUZZ=1). Tests that need
# a display run under xvfb-run, so no display is needed.
set -euo pipefail
# shellcheck source=scripts/environment.sh
source "$(dirname "${BASH_SOURCE[0]}")/environment.sh"
root="$(cd "$(dirname "$0")/.." && pwd)"

bash "$root/scripts/install-deps.sh"

run_suite() {
  local build_dir="$1"
  shift
  bash "$root/scripts/build.sh" "$build_dir" "$@"
  (cd "$build_dir" && xvfb-run -a -s "-screen 0 1280x1024x24" \
      ctest --output-on-failure --timeout 600 -j "${QUENRA_TEST_JOBS:-2}")
}

echo "==> Test suite (normal build)"
run_suite "${QUENRA_BUILD_DIR:-$root/build}"

# The Windows platform layer, cross-compiled and run under Wine; the Linux build provides the HTTPS
# fixture server and quenra-cdn. It includes the program: its libraries (built once into a cache
# outside the clone), QuenraPatcher.exe, the portable suites and the end-to-end run
# (QUENRA_WINDOWS_PROGRAM=0 leaves them out). QUENRA_SKIP_WINDOWS=1 skips the Windows pass.
echo "==> Windows tests (MinGW-w64 build under Wine)"
bash "$root/scripts/test-windows.sh" "${QUENRA_BUILD_DIR:-$root/build}"

if [ "${QUENRA_SKIP_SANITIZERS:-0}" != "1" ]; then
  echo "==> Test suite (AddressSanitizer + UndefinedBehaviorSanitizer)"
  # Leak checking stays off here: the graphics stack (Mesa, X11, SDL) that the UI and end-to-end tests
  # load keeps allocations until exit, which would fail runs for leaks that are not the project's.
  export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=0:strict_string_checks=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
  QUENRA_BUILD_TYPE=Debug run_suite "${QUENRA_SANITIZE_BUILD_DIR:-$root/build-sanitize}" -DQUENRA_SANITIZE=ON
fi

# The suites whose code runs threads without the graphics stack, under ThreadSanitizer.
# QUENRA_SKIP_TSAN=1 skips it.
if [ "${QUENRA_SKIP_TSAN:-0}" != "1" ]; then
  echo "==> Threaded suites (ThreadSanitizer)"
  tsan_dir="${QUENRA_TSAN_BUILD_DIR:-$root/build-tsan}"
  tsan_suites=(platform remote patch news update app)
  # shellcheck source=scripts/compiler-cache.sh
  source "$root/scripts/compiler-cache.sh"
  cmake -S "$root" -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENRA_TSAN=ON
  cmake --build "$tsan_dir" -j "${QUENRA_BUILD_JOBS:-$(nproc)}" --target "${tsan_suites[@]/%/_tests}"
  (
    # Children that drop to `nobody` must read the suppressions too, whatever the clone's folder allows.
    suppressions="$(mktemp)"
    trap 'rm -f "$suppressions"' EXIT
    cp "$root/tests/tsan.supp" "$suppressions"
    chmod 0644 "$suppressions"
    # Tests fork children beside their HTTPS server's thread; those children may start threads.
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$suppressions"
    cd "$tsan_dir"
    # These two run a whole download in a child forked beside the HTTPS server's thread; a child
    # that starts threads after such a fork is beyond ThreadSanitizer ("dup thread with used id").
    # The normal and AddressSanitizer passes run them.
    ctest --output-on-failure --timeout 600 -j "${QUENRA_TEST_JOBS:-2}" -L "^($(IFS='|'; echo "${tsan_suites[*]}"))\$" \
      -E '^DownloadInstallTest\.(ReadOnlyFolderKeepsPreviousVersionAndNamesTheHolder|FailedInstallAfterBackupRestoresThePreviousVersion)$'
  )
fi

# Every libFuzzer target for a short, fixed number of executions from its seed corpus.
if [ "${QUENRA_SKIP_FUZZ:-0}" != "1" ]; then
  echo "==> Fuzz targets (short runs)"
  bash "$root/scripts/fuzz.sh" --ci "${QUENRA_FUZZ_RUNS:-20000}"
fi
