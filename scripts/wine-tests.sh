#!/usr/bin/env bash
# Runs a command (CTest over the Windows build) with a Windows of its own: a new 64-bit Wine
# prefix in a temporary folder, made once for the run, and a private X server with a window
# manager as its desktop. Everything goes afterwards, with what the tests wrote into the
# prefix: its drive C: holds the tool's fixed C:\inetpub paths, its Credential Manager the
# stored passwords.
#   wine-tests.sh COMMAND [ARGUMENT...]
# The Windows programs run through tests/support/wine-emulator.sh, which checks that they are
# inside such a prefix (LUMEDA_TEST_WINE_PREFIX, which the tests check too).
set -euo pipefail
[ $# -gt 0 ] || {
    echo "usage: $0 COMMAND [ARGUMENT...]" >&2
    exit 2
}

work=$(mktemp -d "${TMPDIR:-/tmp}/lumeda-wine.XXXXXX")
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
# A new prefix would offer to download Mono and Gecko, which nothing here needs.
export WINEDLLOVERRIDES="mscoree,mshtml="
export LUMEDA_TEST_WINE_PREFIX=$WINEPREFIX
wineserver=/usr/lib/wine/wineserver64
mkdir "$WINEPREFIX"
pids=()
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# The desktop: Xvfb on a display number no other server holds, openbox for frames and focus.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" \
    >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || {
    echo "wine-tests: Xvfb did not start" >&2
    exit 1
}
export DISPLAY=:$(cat "$work/display")
unset WAYLAND_DISPLAY
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)

# A Windows program cannot run a Linux one and wait for it, so the tests that stop and start
# a test server ask for it here: a file NAME.request in this folder holds the arguments of
# test-servers.sh, one a line; its exit status comes back in NAME.status.
requests=$work/server-requests
mkdir "$requests"
export LUMEDA_TEST_SERVER_REQUESTS=$requests
serve_requests() {
    local request status
    while true; do
        for request in "$requests"/*.request; do
            [ -e "$request" ] || continue
            status=0
            mapfile -t arguments <"$request"
            "$(dirname "$0")/test-servers.sh" "${arguments[@]}" >&2 || status=$?
            rm -f "$request"
            echo $status >"${request%.request}.status.part"
            mv "${request%.request}.status.part" "${request%.request}.status"
        done
        sleep 0.1
    done
}
serve_requests &
pids+=($!)

# One Wine server for the whole run rather than one per program.
"$wineserver" -p
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
"$@"
