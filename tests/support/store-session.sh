#!/usr/bin/env bash
# Runs a command in a session whose credential store is in a given state, for the tests of what
# the tool does when it cannot keep a password. Exports LUMEDA_STORE_SESSION=SESSION.
#   store-session.sh SESSION COMMAND [ARGUMENT...]
# SESSION is one of:
#   no_bus               no session bus at all
#   no_secret_service    a session bus on which nothing provides the Secret Service
#   no_keyring           a session bus that starts gnome-keyring on demand, as a desktop's does,
#                        with no keyring it can open without asking at a display
#   keyring_of_its_own   an unlocked throw-away keyring for this command alone
#                        (scripts/test-keyring.sh), which the command may lock
# Nothing of the user's own session is used; the folders it needs are removed afterwards.
set -euo pipefail
[ $# -gt 1 ] || {
    echo "usage: $0 no_bus|no_secret_service|no_keyring|keyring_of_its_own COMMAND [ARGUMENT...]" >&2
    exit 2
}
session=$1
shift
export LUMEDA_STORE_SESSION=$session

folder=$(mktemp -d "${TMPDIR:-/tmp}/lumeda-store-session.XXXXXX")
trap 'rm -rf "$folder"' EXIT
mkdir -m 700 "$folder/data" "$folder/runtime"
export XDG_DATA_HOME="$folder/data" XDG_RUNTIME_DIR="$folder/runtime"
# No display: nothing may wait on a graphical unlock prompt.
unset DISPLAY WAYLAND_DISPLAY

case $session in
no_bus)
    DBUS_SESSION_BUS_ADDRESS="unix:path=$folder/no-bus" "$@"
    ;;
no_secret_service)
    # A session bus with no service files: nothing is started on demand.
    cat >"$folder/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$folder</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    dbus-run-session --config-file="$folder/session.conf" -- "$@"
    ;;
no_keyring)
    dbus-run-session -- "$@"
    ;;
keyring_of_its_own)
    "$(dirname "$0")/../../scripts/test-keyring.sh" "$@"
    ;;
*)
    echo "$0: unknown session $session" >&2
    exit 2
    ;;
esac
