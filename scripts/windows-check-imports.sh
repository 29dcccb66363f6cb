#!/usr/bin/env bash
# Checks a folder laid out for Windows: every DLL that one of its programs or libraries imports
# is in the folder beside the executable, or is part of Windows (cmake/windows-system-dlls.txt).
# That covers fbclient.dll, the Firebird client the folder ships, and what it imports.
#
#   scripts/windows-check-imports.sh FOLDER
set -euo pipefail
folder=${1:?usage: $0 FOLDER}
system_list=$(dirname "$0")/../cmake/windows-system-dlls.txt

declare -A known
while read -r dll; do
    known[${dll,,}]=system
done < <(grep -v '^#' "$system_list" | grep .)
while read -r file; do
    known[$(basename "${file,,}")]=folder
done < <(find "$folder" -maxdepth 1 -iname '*.dll')

missing=0
checked=0
while read -r file; do
    checked=$((checked + 1))
    while read -r dll; do
        if [ -z "${known[${dll,,}]:-}" ] && [[ "${dll,,}" != api-ms-win-* ]]; then
            echo "windows-check-imports: ${file#"$folder"/} imports $dll, which is neither" \
                "in the folder nor part of Windows" >&2
            missing=1
        fi
    done < <(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
done < <(find "$folder" -iname '*.exe' -o -iname '*.dll')

if [ $missing -ne 0 ]; then
    echo "windows-check-imports: $folder is incomplete" >&2
    exit 1
fi
echo "windows-check-imports: the imports of all $checked programs and libraries in $folder" \
    "are there or part of Windows"
