#!/usr/bin/env bash
# Starts the recorder from the build tree: with a window when a display is
# there, headless otherwise.
set -euo pipefail
build=${1:-build}
exe="$build/bin/MirelRec"
if [ ! -x "$exe" ]; then
  echo "make run: $exe was not built; see the build's output above." >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec "$exe" --headless
fi
exec "$exe"
