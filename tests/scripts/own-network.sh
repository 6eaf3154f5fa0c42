# shellcheck shell=bash
# Sourced by the checks that need a network of their own (fixed ports, addresses
# besides loopback): run_in_own_network REASON "$0" "$@" runs the calling script
# again inside a new user and network namespace with loopback up, or exits 0
# saying REASON where this machine cannot make one.
run_in_own_network() {
    local reason=$1
    shift
    if [[ -z ${TAVOLIR_IN_OWN_NETWORK:-} ]]; then
        if ! unshare --user --map-root-user --net true 2>/dev/null; then
            echo "$reason; skipped"
            exit 0
        fi
        exec env TAVOLIR_IN_OWN_NETWORK=1 unshare --user --map-root-user --net "$@"
    fi
    ip link set lo up
}
