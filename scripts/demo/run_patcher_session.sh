#!/usr/bin/env bash
# Runs the patcher in an X session that nobody watches (xvfb-run): lets it work until the game
# folder is current (or a time limit passes, or it ends by itself), takes a screenshot, then closes
# it as a window manager would (SIGTERM reaches SDL as a quit request).
# Usage: run_patcher_session.sh PATCHER QUENRA_CDN CDN_DIR INSTALL_DIR SCREENSHOT SECONDS
set -uo pipefail
patcher="$1" tool="$2" cdn_dir="$3" install_dir="$4" screenshot="$5" seconds="$6"
# The window needs a moment to load its configuration and draw, even when nothing is to download.
minimum_seconds=8

"$patcher" &
pid=$!
ended=0
for ((second = 1; second <= seconds; second++)); do
  sleep 1
  if ! kill -0 "$pid" 2>/dev/null; then
    ended=1
    break
  fi
  if ((second >= minimum_seconds)) && "$tool" verify-install "$cdn_dir" "$install_dir" >/dev/null 2>&1; then
    sleep 2  # let the window show the finished state
    break
  fi
done

if ((ended == 0)); then
  if import -window root "$screenshot" 2>/dev/null; then
    echo "screenshot: $screenshot"
  fi
  kill -TERM "$pid" 2>/dev/null
  for ((wait = 0; wait < 10; wait++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 1
  done
  kill -KILL "$pid" 2>/dev/null
fi
wait "$pid"
status=$?
echo "patcher exit status: $status"
exit 0
