#!/bin/bash
# Runs a desktop test's driver in an X server of its own:
#
#   with_xvfb.sh SCREEN PROGRAM [ARG...]
#
# The server picks a free display number itself and says which one once it
# accepts connections (-displayfd), so drivers started at the same moment
# never race for a number, as two `xvfb-run -a` can (one of them then finds
# no server). The server ends with the driver, whatever its end.
set -u
if [ $# -lt 2 ]; then
    echo "usage: with_xvfb.sh SCREEN PROGRAM [ARG...]" >&2
    exit 2
fi
screen=$1
shift
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$dir/display" 2>"$dir/server.log" &
server=$!
cleanup() {
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
for _ in $(seq 1 300); do
    [ -s "$dir/display" ] && break
    if ! kill -0 "$server" 2>/dev/null; then
        echo "with_xvfb.sh: the X server did not start:" >&2
        cat "$dir/server.log" >&2
        exit 1
    fi
    sleep 0.1
done
if [ ! -s "$dir/display" ]; then
    echo "with_xvfb.sh: the X server gave no display number within 30 s" >&2
    exit 1
fi
DISPLAY=:$(head -n1 "$dir/display")
export DISPLAY
"$@"
