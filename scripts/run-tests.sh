#!/usr/bin/env bash
# Installs what is missing, builds, starts the test servers, runs every test through CTest
# inside a private credential store, and stops the servers whatever happened.
#
# Two trees are built at the same time and both run the whole suite against the same servers:
# build/ with warnings as errors, and build-asan/ with AddressSanitizer and
# UndefinedBehaviorSanitizer, where any finding or leak fails its test (tests/CMakeLists.txt).
# A third, build-win64/, is the program and its tests cross-compiled for Windows, whose suite
# runs under Wine against the same servers (scripts/wine-tests.sh); the operator's folder made
# from it must come out the same, byte for byte, built again elsewhere.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh windows
./scripts/check-format.sh

# At most 8 jobs, or as many as LUMEDA_JOBS says.
jobs=${LUMEDA_JOBS:-$(nproc)}
[ "$jobs" -le 8 ] || jobs=8
export LUMEDA_TEST_SERVERS_DIR="$PWD/build/test-servers"

# build_tree PRESET: configures and builds the tree of a preset of CMakePresets.json, in the
# folder of its name, with half the jobs, so that two trees build side by side; the output
# goes to PRESET/build.log and is shown when the build fails.
build_tree() {
    local dir=$1
    mkdir -p "$dir"
    if ! { cmake --preset "$dir" -DLUMEDA_TEST_SERVERS_DIR="$LUMEDA_TEST_SERVERS_DIR" &&
        cmake --build --preset "$dir" -j$(((jobs + 1) / 2)); } >"$dir/build.log" 2>&1; then
        cat "$dir/build.log" >&2
        echo "run-tests: building $dir failed" >&2
        return 1
    fi
    echo "run-tests: built $dir"
}

build_tree build &
plain=$!
build_tree build-asan &
sanitized=$!
failed=0
wait $plain || failed=1
wait $sanitized || failed=1
[ $failed -eq 0 ] || exit 1

# The Windows build and the operator's folder, with warnings as errors. Its libraries are built
# from Debian's sources the first time (about 40 minutes on 2 cores) and kept afterwards.
mkdir -p build-win64
if ! LUMEDA_JOBS=$jobs ./scripts/windows-package.sh >build-win64/build.log 2>&1; then
    cat build-win64/build.log >&2
    echo "run-tests: building build-win64 failed" >&2
    exit 1
fi
echo "run-tests: built build-win64 and its operator's folder"
LUMEDA_JOBS=$jobs ./scripts/windows-check-reproducible.sh

trap './scripts/test-servers.sh stop' EXIT
./scripts/test-servers.sh start
status=0
for tree in build build-asan; do
    echo "run-tests: the whole suite in $tree"
    ./scripts/test-servers.sh run ./scripts/test-keyring.sh \
        ctest --preset "$tree" -j"$jobs" || status=1
done
echo "run-tests: the whole suite in build-win64, under Wine"
./scripts/test-servers.sh run ./scripts/wine-tests.sh \
    ctest --preset build-win64 -j"$jobs" || status=1

# Fuzzing: the archive component built with clang, libFuzzer and both sanitizers in
# build-fuzz, seeded with every archive the archive tests make and run for a minute; inputs it
# once broke on (fuzz/regressions) are run first. Any finding fails the run.
cmake --preset build-fuzz >/dev/null
cmake --build --preset build-fuzz -j"$jobs"
ctest --preset build-fuzz
rm -rf build-fuzz/seeds
mkdir -p build-fuzz/seeds build-fuzz/corpus
for seeder in test_zip_extractor test_inflate; do
    LUMEDA_FIXTURE_CORPUS="$PWD/build-fuzz/seeds" QT_QPA_PLATFORM=offscreen \
        build/tests/archive/$seeder >/dev/null
done
find build-fuzz/seeds -size +64k -delete
if ! TMPDIR=/dev/shm build-fuzz/fuzz/fuzz_zip_extractor -max_total_time=60 -max_len=65536 \
    -timeout=20 -print_final_stats=1 -artifact_prefix=build-fuzz/ \
    build-fuzz/corpus build-fuzz/seeds fuzz/regressions 2>build-fuzz/fuzz.log; then
    tail -n 60 build-fuzz/fuzz.log >&2
    echo "fuzz: a finding; the input is in build-fuzz/ (crash-*, leak-*, timeout-*, oom-*)" >&2
    exit 1
fi
grep -E '^(#[0-9]+[[:space:]]+DONE|stat::)' build-fuzz/fuzz.log
exit $status
