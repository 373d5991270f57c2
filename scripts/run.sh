#!/usr/bin/env bash
# Starts Talvoro from the build folder: the window when it is built and a display is there,
# otherwise the command-line front end's overview.
set -euo pipefail
build_dir=${1:-build}
if [ -x "$build_dir/app/talvoro" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
    exec "$build_dir/app/talvoro"
fi
exec "$build_dir/cli/talvoro-cli" --help
