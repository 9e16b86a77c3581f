#!/usr/bin/env bash
# Installs what is needed, builds the patcher and runs its main job.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$root/build"

demo_dir="${QUENRA_DEMO_DIR:-$root/build/demo}"
mkdir -p "$demo_dir/game"
cp "$root/build/QuenraPatcher" "$demo_dir/game/QuenraPatcher"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$demo_dir/game/QuenraPatcher"
else
  xvfb-run -a "$demo_dir/game/QuenraPatcher"
fi
echo "Log: ${XDG_STATE_HOME:-$HOME/.local/state}/QuenraPatcher/patcher.log"
