#!/usr/bin/env bash
# Prints how often an idle tavolir wakes up: voluntary context switches of all
# its threads over 5 seconds, with no telemetry client. A figure, not a test.
# Usage: bench/idle_wakeups.sh [path/to/tavolir] [seconds]
set -euo pipefail
tavolir=${1:-build/default/tavolir}
seconds=${2:-5}

switches() {
    local total=0 n
    for status in /proc/"$1"/task/*/status; do
        n=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$status" 2>/dev/null || echo 0)
        total=$((total + ${n:-0}))
    done
    echo "$total"
}

measure() {
    local label=$1
    shift
    "$tavolir" --bind 127.0.0.1 --port 0 "$@" </dev/null >/dev/null 2>&1 &
    local pid=$!
    sleep 1 # past start-up
    local before after
    before=$(switches "$pid")
    sleep "$seconds"
    after=$(switches "$pid")
    kill -TERM "$pid"
    wait "$pid" || true
    awk -v l="$label" -v d=$((after - before)) -v s="$seconds" \
        'BEGIN { printf "%-52s %6d wake-ups in %ds = %6.1f/s\n", l, d, s, d / s }'
}

measure "idle, --lcd none" --lcd none
measure "idle, --lcd none --media-keys evdev" --lcd none --media-keys evdev
measure "idle, --lcd g15daemon, no daemon (retries 1/s)" --lcd g15daemon:127.0.0.1:9 --media-keys none
