#!/usr/bin/env bash
# Cross-builds EN24_C1.dll and en24.exe for Windows, 64-bit into
# build-windows/x64/bin and 32-bit into build-windows/x86/bin (with the
# programs that test and time the DLL under wine), after installing the
# mingw-w64 cross compilers if they are missing. Then checks that each DLL's
# export table names exactly the 27 functions EN24_C1.h declares, under their
# plain names, and that the DLL and en24.exe need no DLL but Windows' own.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh cmake ninja-build libcli11-dev g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix

fail() { echo "FAIL: $*" >&2; exit 1; }
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# The exports as EN24_C1.h declares them, one name a line, sorted.
declared=$(sed -n 's/^EN24_API int32_t EN24_CALL \([A-Za-z_]*\)(.*/\1/p' encoder/include/EN24_C1.h | LC_ALL=C sort)
[ "$(wc -l <<<"$declared")" -eq 27 ] || fail "EN24_C1.h declares $(wc -l <<<"$declared") exports, not 27"

for arch in x64 x86; do
    case $arch in
        x64) triple=x86_64-w64-mingw32 ;;
        x86) triple=i686-w64-mingw32 ;;
    esac
    dir=build-windows/$arch
    echo "== $arch: $dir"
    mkdir -p build-windows
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-$arch.cmake" "${launcher[@]}" >"$dir.configure.log" 2>&1 \
        || { cat "$dir.configure.log"; fail "configuring $dir"; }
    cmake --build "$dir"

    # The names in the export table: the lines after "[Ordinal/Name Pointer] Table".
    exported=$("$triple-objdump" -p "$dir/bin/EN24_C1.dll" |
               sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' | LC_ALL=C sort)
    if [ "$exported" != "$declared" ]; then
        diff <(echo "$declared") <(echo "$exported") | sed 's/^/  /' >&2 || true
        fail "$dir/bin/EN24_C1.dll does not export exactly the 27 functions (< declared, > exported)"
    fi
    for file in EN24_C1.dll en24.exe; do
        imports=$("$triple-objdump" -p "$dir/bin/$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | LC_ALL=C sort -f | tr '\n' ' ')
        for dll in $imports; do
            case ${dll^^} in
                KERNEL32.DLL | MSVCRT.DLL | EN24_C1.DLL) ;;
                *) fail "$dir/bin/$file needs $dll" ;;
            esac
        done
    done
    echo "$dir/bin/EN24_C1.dll exports the 27 functions; it and en24.exe need only: $imports"
done
