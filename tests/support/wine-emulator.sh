#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, as CTest's emulator for it
# (CMAKE_CROSSCOMPILING_EMULATOR, tests/CMakeLists.txt):
#   wine-emulator.sh DLL-FOLDER... -- PROGRAM.exe [ARGUMENT...]
# The DLL folders (Qt's, the other Windows libraries', MinGW's runtime) go on the program's
# search path. It runs in the Wine prefix WINEPREFIX, which scripts/wine-tests.sh makes for
# the run and removes afterwards; without one it refuses, so that no test ever writes into a
# prefix of the user's own.
set -euo pipefail

folders=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    folders+=("$1")
    shift
done
[ $# -gt 1 ] || {
    echo "usage: $0 DLL-FOLDER... -- PROGRAM.exe [ARGUMENT...]" >&2
    exit 2
}
shift
[ -n "${LUMEDA_TEST_WINE_PREFIX:-}" ] && [ "${WINEPREFIX:-}" = "$LUMEDA_TEST_WINE_PREFIX" ] || {
    echo "wine-emulator: not in a Wine prefix of the run's own: run the tests through scripts/wine-tests.sh" >&2
    exit 1
}

WINEPATH=$(
    IFS=';'
    echo "${folders[*]}"
)
export WINEPATH
# Wine hands Windows programs no variable whose name begins with QT_ (those are meant for the
# machine's own Qt), only the same names prefixed with WINE.
while IFS= read -r name; do
    export "WINE$name=${!name}"
done < <(compgen -e | grep '^QT_' || true)
# Without a console QtTest writes to the debugger, not to its output.
export WINEQT_FORCE_STDERR_LOGGING=1
exec /usr/lib/wine/wine64 "$@"
