#!/usr/bin/env bash
# The browser view off loopback names the addresses another device opens: in a
# network namespace of its own with two addresses besides loopback, tavolir
# with --lcd web:0.0.0.0:PORT prints both, /status names both for the page,
# and the view on loopback names none.
set -euo pipefail
build=$(realpath "$1")
# shellcheck source=SCRIPTDIR/own-network.sh
source "$(dirname "$0")/own-network.sh"
run_in_own_network "no network namespace here" "$0" "$@"
ip link add v0 type veth peer name v1
ip addr add 10.20.30.40/24 dev v0
ip addr add 10.20.31.41/24 dev v1
ip link set v0 up
ip link set v1 up

tmp=$(mktemp -d)
pid=
cleanup() {
    [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    cat "$tmp/err"
    exit 1
}
# Starts tavolir with the view at $1:7080 and waits for its start message.
start() {
    "$build/tavolir" --port 7070 --lcd "web:$1:7080" </dev/null >/dev/null 2>"$tmp/err" &
    pid=$!
    for ((i = 0; i < 100; i++)); do
        grep -q "waiting for the simulator" "$tmp/err" && return
        kill -0 "$pid" 2>/dev/null || fail "tavolir ended"
        sleep 0.1
    done
    fail "tavolir did not start"
}
stop() {
    kill "$pid"
    wait "$pid" || true
    pid=
}
addresses() {
    exec 3<>/dev/tcp/$1/7080
    printf 'GET /status HTTP/1.1\r\nHost: %s:7080\r\nConnection: close\r\n\r\n' "$1" >&3
    sed -n '$p' <&3
    exec 3<&-
}

start 0.0.0.0
grep -q "browser view at http://127.0.0.1:7080/" "$tmp/err" || fail "no browser view"
line=$(grep "from other devices" "$tmp/err") || fail "no addresses for other devices"
for url in http://10.20.30.40:7080/ http://10.20.31.41:7080/; do
    [[ $line == *"$url"* ]] || fail "$url not printed: $line"
done
[[ $line != *127.0.0.1* ]] || fail "loopback printed for other devices: $line"
json=$(addresses 10.20.30.40)
[[ $json == *'"http://10.20.30.40:7080/"'* && $json == *'"http://10.20.31.41:7080/"'* &&
   $json != *127.0.0.1* ]] || fail "/status said $json"
stop

start 127.0.0.1
! grep -q "from other devices" "$tmp/err" || fail "addresses printed on loopback"
json=$(addresses 127.0.0.1)
[[ $json != *addresses* ]] || fail "/status on loopback said $json"
stop
echo "off loopback: both addresses printed and on /status; on loopback none"
