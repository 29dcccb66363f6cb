#!/usr/bin/env bash
# Checks that the operator's Windows folder and its .zip do not depend on where they are built:
# copies the sources of this checkout (what git tracks, and what it does not ignore) to another
# folder, build-win64-again/, builds the program there without its tests
# (scripts/windows-package.sh) and compares both, byte for byte, with those of build-win64/,
# which scripts/windows-package.sh made first.
#
#   scripts/windows-check-reproducible.sh              with the same Windows libraries (the
#                                                      test command runs this)
#   scripts/windows-check-reproducible.sh --cache DIR  with the Windows libraries built in the
#                                                      cache folder DIR (LUMEDA_CACHE_DIR), from
#                                                      nothing when it is empty: about as long
#                                                      as scripts/windows-deps.sh from nothing
set -euo pipefail
cd "$(dirname "$0")/.."

second_cache=()
if [ "${1:-}" = --cache ] && [ -n "${2:-}" ]; then
    mkdir -p "$2"
    second_cache=("LUMEDA_CACHE_DIR=$(realpath "$2")")
elif [ $# -ne 0 ]; then
    echo "usage: $0 [--cache DIR]" >&2
    exit 2
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-win64/CMakeCache.txt)
name=AtualizadorLUMEDA-$version-win64
[ -d "build-win64/$name" ] || {
    echo "windows-check-reproducible: no build-win64/$name: run scripts/windows-package.sh first" >&2
    exit 1
}

# A path of another length, so that a folder name left in the code shifts what follows it.
again=$PWD/build-win64-again/sources-elsewhere
rm -rf build-win64-again
mkdir -p "$again"
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$again"
# The copy is no git checkout: its files are dated as the first build dated them.
env "${second_cache[@]}" LUMEDA_PACKAGE_DATE="$(git log -1 --format=%ct)" LUMEDA_BUILD_TESTS=OFF \
    "$again/scripts/windows-package.sh" >build-win64-again/build.log 2>&1 || {
    cat build-win64-again/build.log >&2
    echo "windows-check-reproducible: the second build failed" >&2
    exit 1
}

if ! diff -r "build-win64/$name" "$again/build-win64/$name" >&2 ||
    ! cmp "build-win64/$name.zip" "$again/build-win64/$name.zip" >&2; then
    echo "windows-check-reproducible: the folder built in $again differs from build-win64's" >&2
    exit 1
fi
echo "windows-check-reproducible: $name and its .zip are the same, byte for byte, built in" \
    "build-win64 and in $again${second_cache:+ with the Windows libraries of ${second_cache#*=}}"
rm -rf build-win64-again
