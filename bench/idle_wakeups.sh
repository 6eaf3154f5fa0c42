#!/usr/bin/env bash
# Prints how often an idle tavolir wakes up, with no telemetry client, over a
# few seconds: voluntary context switches of all its threads (/proc/PID/status)
# and, where strace is installed, the returns from its waiting system calls
# (some virtual machines do not count a wake-up from epoll_wait as a switch).
# A figure, not a test. Usage: bench/idle_wakeups.sh [path/to/tavolir] [seconds]
set -euo pipefail
tavolir=${1:-build/default/tavolir}
seconds=${2:-5}

switches() {
    awk '/^voluntary_ctxt_switches/ { s += $2 } END { print s + 0 }' /proc/"$1"/task/*/status
}

measure() {
    local label=$1
    shift
    "$tavolir" --bind 127.0.0.1 --port 0 "$@" </dev/null >/dev/null 2>&1 &
    local pid=$!
    sleep 1 # past start-up
    local before after waits=""
    before=$(switches "$pid")
    sleep "$seconds"
    after=$(switches "$pid")
    # strace's own stops count as switches: it is attached only afterwards.
    if command -v strace >/dev/null; then
        waits=$(timeout -s INT "$seconds" strace -f -c -p "$pid" \
            -e trace=epoll_wait,epoll_pwait,poll,ppoll,select,pselect6,nanosleep,clock_nanosleep \
            2>&1 >/dev/null | awk '$NF == "total" { n = $(NF-1) } END { print n + 0 }') || true
    fi
    kill -TERM "$pid"
    wait "$pid" || true
    awk -v l="$label" -v d=$((after - before)) -v w="${waits:-}" -v s="$seconds" 'BEGIN {
        printf "%-50s %7.1f switches/s", l, d / s
        if (w != "") printf "  %7.1f waits/s", w / s
        printf "\n" }'
}

measure "idle, --lcd none" --lcd none
measure "idle, --lcd none --media-keys evdev" --lcd none --media-keys evdev
measure "idle, --lcd g15daemon, no daemon (retry 1/s)" --lcd g15daemon:127.0.0.1:9 --media-keys none
