#!/usr/bin/env bash
# Builds the Windows program with MinGW-w64 and lays out the folder an operator copies to the
# server, with a .zip of it:
#   build-win64/AtualizadorLUMEDA-<version>-win64/
#   build-win64/AtualizadorLUMEDA-<version>-win64.zip
# The Windows libraries come from scripts/windows-deps.sh (built once, then kept). The build
# tree, tests included, is build-win64, with warnings as errors. The folder ships the Firebird
# client the tests run with, fbclient.dll, and is checked: every DLL its programs and libraries
# import is in it or part of Windows.
# LUMEDA_JOBS sets the number of build jobs (default: the cores, at most 8).
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
prefix=$(./scripts/windows-deps.sh)

jobs=${LUMEDA_JOBS:-$(nproc)}
[ "$jobs" -le 8 ] || jobs=8
build=build-win64

step=$SECONDS
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DLUMEDA_WINDOWS_PREFIX="$prefix" -DLUMEDA_CLIENT_LIBRARIES="$prefix/bin/fbclient.dll" \
    -DCMAKE_BUILD_TYPE=Release -DLUMEDA_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs"
echo "windows-package: built $build in $((SECONDS - step)) s"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=AtualizadorLUMEDA-$version-win64
folder=$build/$name
rm -rf "$build/install" "$folder" "$folder.zip"
cmake --install "$build" --prefix "$build/install" >/dev/null
mv "$build/install/bin" "$folder"
rm -rf "$build/install"
find "$folder" -iname '*.exe' -o -iname '*.dll' | xargs x86_64-w64-mingw32-strip --strip-unneeded

./scripts/windows-check-imports.sh "$folder"
(cd "$build" && zip -qrX9 "$name.zip" "$name")
echo "windows-package: $folder ($(du -sh "$folder" | cut -f1)) and $folder.zip" \
    "($(du -h "$folder.zip" | cut -f1)) in $((SECONDS - started)) s"
