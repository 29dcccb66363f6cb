#!/usr/bin/env bash
# Builds the Windows program with MinGW-w64 and lays out the folder an operator copies to the
# server, with a .zip of it:
#   build-win64/AtualizadorLUMEDA-<version>-win64/
#   build-win64/AtualizadorLUMEDA-<version>-win64.zip
# The Windows libraries come from scripts/windows-deps.sh (built once, then kept). The build
# tree, tests included, is build-win64, with warnings as errors. The folder ships the Firebird
# client the tests run with, fbclient.dll, and is checked: every DLL its programs and libraries
# import is in it or part of Windows, and none of them holds a time stamp or a folder of this
# machine (the cache's, the checkout's).
# The same sources make the same bytes, in the folder and in the .zip, wherever they are built
# (scripts/windows-check-reproducible.sh checks it): the files are dated LUMEDA_PACKAGE_DATE
# (seconds since 1970), by default the time of the checkout's last commit.
# LUMEDA_JOBS sets the number of build jobs (default: the cores, at most 8); LUMEDA_BUILD_TESTS=OFF
# leaves the tests out.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
prefix=$(./scripts/windows-deps.sh)

jobs=${LUMEDA_JOBS:-$(nproc)}
[ "$jobs" -le 8 ] || jobs=8
build=build-win64

# The build finds the prefix through a link inside the tree: Ninja names what lies there by
# relative paths, and the linker orders the executable's imports by the paths of the import
# libraries, which for absolute ones would follow where the cache is. A tree configured with
# another prefix would go on with what it found in that one: such a tree is configured anew.
mkdir -p "$build"
if [ "$(readlink "$build/windows-deps")" != "$prefix" ]; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
    ln -sfn "$prefix" "$build/windows-deps"
fi

step=$SECONDS
LUMEDA_WINDOWS_PREFIX=$PWD/$build/windows-deps cmake --preset "$build" \
    -DLUMEDA_BUILD_TESTS="${LUMEDA_BUILD_TESTS:-ON}" >/dev/null
cmake --build --preset "$build" -j"$jobs"
echo "windows-package: built $build in $((SECONDS - step)) s"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=AtualizadorLUMEDA-$version-win64
folder=$build/$name
rm -rf "$build/install" "$folder" "$folder.zip"
cmake --install "$build" --prefix "$build/install" >/dev/null
mv "$build/install/bin" "$folder"
rm -rf "$build/install"
# strip writes the PE header's time stamp anew, from SOURCE_DATE_EPOCH when set: none (0) here,
# as the linker leaves it.
find "$folder" -iname '*.exe' -o -iname '*.dll' |
    SOURCE_DATE_EPOCH=0 xargs x86_64-w64-mingw32-strip --strip-unneeded

./scripts/windows-check-imports.sh "$folder"
# What is shipped carries no time stamp and no folder of this machine. The DLLs that are not
# the prefix's are Debian's builds (the MinGW runtime, zlib), whose export tables hold the time
# Debian linked them: that goes as the PE header's did.
debian_dlls=()
for file in "$folder"/*.dll; do
    [ -e "$prefix/bin/$(basename "$file")" ] || debian_dlls+=("$file")
done
./scripts/windows_pe.py clear-export-stamps "${debian_dlls[@]}"
./scripts/windows_pe.py check "$folder" "$(dirname "$(realpath "$prefix")")" "$PWD"
date=${LUMEDA_PACKAGE_DATE:-$(git log -1 --format=%ct)}
find "$folder" -exec touch -h -d "@$date" {} +
(cd "$build" && find "$name" | LC_ALL=C sort | zip -qX9 "$name.zip" -@)
echo "windows-package: $folder ($(du -sh "$folder" | cut -f1)) and $folder.zip" \
    "($(du -h "$folder.zip" | cut -f1)) in $((SECONDS - started)) s"
