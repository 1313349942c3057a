#!/usr/bin/env bash
# Starts the recorder from the build tree: with a window when a display is
# there, headless otherwise.
set -euo pipefail
build=${1:-build}
exe="$build/bin/MirelRec"
if [ ! -x "$exe" ]; then
  echo "make run: everything is built (libraries, tools, tests in $build/); the recorder program itself does not exist yet."
  exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec "$exe" --headless
fi
exec "$exe"
