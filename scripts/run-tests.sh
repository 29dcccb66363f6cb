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

# Fuzzing: the archive component built with clang, libFuzzer and both sanitizers in
# build-fuzz, seeded with every archive the archive tests make and run for a minute; inputs it
# once broke on (fuzz/regressions) are run first. Any finding fails the run.
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DLUMEDA_FUZZ=ON -DLUMEDA_BUILD_TESTS=OFF \
  -DLUMEDA_WERROR=ON >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzz_zip_extractor
rm -rf build-fuzz/seeds
mkdir -p build-fuzz/seeds build-fuzz/corpus
LUMEDA_FIXTURE_CORPUS="$PWD/build-fuzz/seeds" QT_QPA_PLATFORM=offscreen \
  build/tests/archive/test_zip_extractor >/dev/null
find build-fuzz/seeds -size +64k -delete
if ! TMPDIR=/dev/shm build-fuzz/fuzz/fuzz_zip_extractor -max_total_time=60 -max_len=65536 \
  -timeout=20 -print_final_stats=1 -artifact_prefix=build-fuzz/ \
  build-fuzz/corpus build-fuzz/seeds fuzz/regressions 2>build-fuzz/fuzz.log; then
  tail -n 60 build-fuzz/fuzz.log >&2
  echo "fuzz: a finding; the input is in build-fuzz/ (crash-*, leak-*, timeout-*, oom-*)" >&2
  exit 1
fi
grep -E '^(#[0-9]+[[:space:]]+DONE|stat::)' build-fuzz/fuzz.log
