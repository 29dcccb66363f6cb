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
        printf %s test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null
        exec "$@"' _ "$@"
