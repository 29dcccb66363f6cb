#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring Secret Service
# whose keyring lives in a folder of its own and is thrown away afterwards, so that tests never
# touch the user's own keyring.
#   test-keyring.sh COMMAND [ARGUMENT...]
set -euo pipefail
[ $# -gt 0 ] || {
    echo "usage: $0 COMMAND [ARGUMENT...]" >&2
    exit 2
}

keyring=$(mktemp -d "${TMPDIR:-/tmp}/lumeda-test-keyring.XXXXXX")
trap 'rm -rf "$keyring"' EXIT
mkdir -m 700 "$keyring/data" "$keyring/runtime"

# No display: the tests must never wait on a graphical unlock prompt.
env -u DISPLAY -u WAYLAND_DISPLAY \
    XDG_DATA_HOME="$keyring/data" XDG_RUNTIME_DIR="$keyring/runtime" \
    LUMEDA_TEST_KEYRING="$keyring" \
    dbus-run-session -- bash -c '
        # In the foreground, so that it ends with this session and not whenever it notices.
        printf %s test-keyring |
            gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
        daemon=$!
        trap "kill $daemon 2>/dev/null; wait $daemon 2>/dev/null" EXIT
        ready() {
            dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
                org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
                grep -q "boolean true"
        }
        for i in $(seq 100); do
            ready && break
            sleep 0.1
        done
        ready || { echo "test-keyring: the Secret Service did not start" >&2; exit 1; }
        "$@"' _ "$@"
