#!/usr/bin/env bash
# Runs a command against a private Xvfb and returns the command's status:
#   tests/with-xvfb.sh COMMAND [ARGUMENT...]
# Xvfb picks a free display itself and writes its number to fd 3 once it accepts clients, so
# reading that number is the wait for the server to be ready. -noreset, so a client leaving
# never resets the server under another that is still connecting.
set -euo pipefail

if (($# == 0)); then
    echo "usage: $0 COMMAND [ARGUMENT...]" >&2
    exit 2
fi

workdir=$(mktemp -d "${TMPDIR:-/tmp}/with-xvfb.XXXXXX")
xvfb_pid=""
command_pid=""
cleanup() {
    if [[ -n "$command_pid" ]]; then
        kill "$command_pid" 2>/dev/null || true
        wait "$command_pid" 2>/dev/null || true
    fi
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$workdir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

mkfifo "$workdir/displayfd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$workdir/displayfd" \
    >"$workdir/xvfb.log" 2>&1 &
xvfb_pid=$!

# End of file (Xvfb died) or no number within the limit both mean no server.
display=""
read -r -t 60 display <"$workdir/displayfd" || true
if [[ ! "$display" =~ ^[0-9]+$ ]]; then
    echo "with-xvfb: Xvfb did not start; its output:" >&2
    cat "$workdir/xvfb.log" >&2
    exit 1
fi

# In the background, so a TERM or INT (a test timeout) is handled at once and stops both.
DISPLAY=":$display" "$@" <&0 &
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid=""
exit "$status"
