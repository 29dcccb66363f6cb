#!/usr/bin/env bash
# Tries the tool for real on this machine (Debian 12, as root): installs what is missing,
# builds the program, starts throw-away Firebird and PostgreSQL servers with the application's
# table, lays out a sandbox (build/sandbox) with the program beside demonstration packages and
# drive C: of its own, stores the servers' passwords in a throw-away keyring and starts the
# window. With a display the operator uses it; without one (DISPLAY unset) a Local and an
# Estadual update are done through the window on a private Xvfb, with a screenshot of each
# step in build/sandbox/screenshots. The servers stop when the window has closed.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6
cmake --preset build >/dev/null
cmake --build --preset build -j"$jobs" --target AtualizadorLUMEDA

sandbox="$PWD/build/sandbox"
export LUMEDA_TEST_SERVERS_DIR="$sandbox/servers"
# Servers left by an earlier sandbox that did not end go before their folder does.
./scripts/test-servers.sh stop
rm -rf "$sandbox"
mkdir -p "$sandbox"

trap './scripts/test-servers.sh stop' EXIT
./scripts/test-servers.sh start
./scripts/test-servers.sh run ./scripts/test-keyring.sh \
    /usr/bin/python3 -B scripts/sandbox.py "$sandbox" \
    "$PWD/build/src/gui/AtualizadorLUMEDA" "${DISPLAY:-}"
