#!/usr/bin/env bash
# scripts/run as the README gives it, with the programs of build dir $1 and no
# terminal: -zumtax after the script's own options is taken, the demo runs (the
# browser view answers), and nothing is recorded to a file that would only grow.
# Runs in a network namespace of its own: the demo's ports are fixed.
set -euo pipefail
build=$(realpath "$1")
root=$(realpath "$(dirname "$0")/../..")
# shellcheck source=SCRIPTDIR/own-network.sh
source "$(dirname "$0")/own-network.sh"
run_in_own_network "no network namespace here: the demo's fixed ports could clash" "$0" "$@"

tmp=$(mktemp -d)
demo=
cleanup() {
    [[ -n $demo ]] && kill -TERM -- "-$demo" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "--- scripts/run said:"
    cat "$tmp/err"
    exit 1
}

touch "$tmp/start"
TAVOLIR_BUILD_DIR=$build setsid "$root/scripts/run" -zumtax </dev/null >"$tmp/out" 2>"$tmp/err" &
demo=$!
for ((i = 0; i < 100; i++)); do
    grep -q "browser view at" "$tmp/err" && break
    kill -0 "$demo" 2>/dev/null || fail "scripts/run -zumtax ended"
    sleep 0.1
done
grep -q "browser view at http://127.0.0.1:7080/" "$tmp/err" || fail "no browser view"
# The view answers.
exec 3<>/dev/tcp/127.0.0.1/7080
printf 'GET /frame.png HTTP/1.1\r\nHost: 127.0.0.1:7080\r\nConnection: close\r\n\r\n' >&3
status=$(head -c 12 <&3)
exec 3<&-
[[ $status == "HTTP/1.1 200" ]] || fail "the browser view answered '$status'"
kill -0 "$demo" 2>/dev/null || fail "scripts/run -zumtax ended"
kill -TERM -- "-$demo"
wait "$demo" || true
demo=
if [[ -e $root/tavolir-frames.bin && $root/tavolir-frames.bin -nt $tmp/start ]]; then
    fail "frames were recorded to $root/tavolir-frames.bin"
fi
grep -q "Standard output is not a terminal" "$tmp/err" || fail "the browser-only view is not said"
echo "scripts/run -zumtax: the demo ran, the browser view answered, nothing recorded"
