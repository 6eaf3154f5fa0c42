#!/usr/bin/env bash
# Runs the Windows end-to-end tests under Wine in Xvfb.
# Usage: tests/windows/run-wine-tests.sh MINGW_BUILD_DIR TAVOLIR_RENDER [wine_e2e.py options]
set -euo pipefail
# A network of its own where the machine allows one: the program listens on the
# fixed port 7070, where another run of the suite at the same time would meet it.
if [[ -z "${TAVOLIR_WINE_OWN_NETWORK:-}" ]] && command -v unshare >/dev/null &&
    command -v ip >/dev/null && unshare --net true 2>/dev/null; then
    exec env TAVOLIR_WINE_OWN_NETWORK=1 unshare --net -- "$0" "$@"
fi
if [[ "${TAVOLIR_WINE_OWN_NETWORK:-}" == 1 ]]; then
    ip link set lo up
fi
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?mingw build folder}"
render="${2:?Linux tavolir-render}"
shift 2
for tool in wine wineserver Xvfb xdotool import convert python3 node chromium; do
    command -v "$tool" >/dev/null || { echo "run-wine-tests: $tool is missing" >&2; exit 2; }
done
[[ -d "$here/../web/node_modules/playwright-core" ]] || {
    echo "run-wine-tests: tests/web/node_modules is missing (TAVOLIR_WITH_WINDOWS=1 scripts/setup)" >&2
    exit 2
}
# The whole suite is bounded, whatever hangs inside Wine.
exec timeout --kill-after=30 900 python3 "$here/wine_e2e.py" --build "$build" --render "$render" "$@"
