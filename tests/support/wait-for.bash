# SPDX-License-Identifier: GPL-2.0-or-later
# Sourced by the tests' shell scripts:
#   wait_for LIMIT STATE COMMAND [ARG]...
# runs COMMAND (a shell function too) until it succeeds, and fails the
# script when it has not within LIMIT seconds, naming STATE: a script waits
# for a state as the kernel or LVM reports it, never for a length of time.
# The limit only keeps a state that never comes from hanging the run.
wait_for() {
    local limit=$1 state=$2 give_up=$((SECONDS + $1))
    shift 2
    until "$@"; do
        if ((SECONDS >= give_up)); then
            echo "wait_for: never saw $state (gave up after $limit s)" >&2
            exit 1
        fi
        sleep 0.2
    done
}
