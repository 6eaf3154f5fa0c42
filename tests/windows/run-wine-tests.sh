#!/usr/bin/env bash
# Runs the Windows end-to-end tests under Wine in Xvfb.
# Usage: tests/windows/run-wine-tests.sh MINGW_BUILD_DIR TAVOLIR_RENDER [wine_e2e.py options]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?mingw build folder}"
render="${2:?Linux tavolir-render}"
shift 2
for tool in wine wineserver Xvfb xdotool import python3; do
    command -v "$tool" >/dev/null || { echo "run-wine-tests: $tool is missing" >&2; exit 2; }
done
# The whole suite is bounded, whatever hangs inside Wine.
exec timeout --kill-after=30 540 python3 "$here/wine_e2e.py" --build "$build" --render "$render" "$@"
