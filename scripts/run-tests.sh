#!/usr/bin/env bash
# Installs what is missing, builds, starts the test servers, runs every test through CTest
# inside a private credential store, and stops the servers whatever happened.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
export LUMEDA_TEST_SERVERS_DIR="$PWD/build/test-servers"

cmake -S . -B build -DLUMEDA_WERROR=ON -DLUMEDA_TEST_SERVERS_DIR="$LUMEDA_TEST_SERVERS_DIR" >/dev/null
cmake --build build -j"$jobs"

trap './scripts/test-servers.sh stop' EXIT
./scripts/test-servers.sh start
./scripts/test-keyring.sh ctest --test-dir build --output-on-failure -j"$jobs"
