#!/usr/bin/env bash
# Installs what is needed, builds, and starts Voltaris on the simulated kit.
# Extra arguments go to voltaris (for example --port serial:/dev/ttyUSB0).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target voltaris
# The simulated kit unless a --port is given.
args=("$@")
case " $* " in *" --port"*) ;; *) args=(--port sim "${args[@]}") ;; esac
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" build/default/voltaris "${args[@]}"
fi
exec build/default/voltaris "${args[@]}"
