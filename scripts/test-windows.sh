#!/usr/bin/env bash
# EN24_C1.dll and en24.exe under wine against the encoder simulator: builds
# them (scripts/build-windows.sh), installs wine when it is missing, makes a
# throwaway wine prefix and maps COM ports to simulators on pseudo-terminals,
# then runs en24_dll_test.exe (the DLL loaded by name and driven through its
# exports) and en24.exe: 64-bit always, 32-bit where wine32 installs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-session.sh

wine_prepare
erased=FFFFFFFFFFFFFFFFFFFFFFFF
wine_simulator encoder --card $erased --delay 0 </dev/null
wine_simulator silent <<<"fault silence"
# A device the user wine runs as may not open.
wine_simulator denied </dev/null
chmod 000 "$(readlink -f "$work/denied")"
wine_file plain-file "not a serial port"
wine_map_port 1 "$work/encoder"
wine_map_port 2 "$work/silent"
wine_map_port 3 "$work/denied"
wine_map_port 4 "$work/plain-file"
wine_start_ports
echo "== COM1 encoder, COM2 silent encoder, COM3 not permitted, COM4 a plain file, COM$missing_port missing"

failed=0
check_en24() { # arch description expected-exit expected-output-line en24-arguments...
    local arch=$1 what=$2 status=$3 line=$4 output code=0
    shift 4
    output=$(wine_run "$arch" en24.exe "$@" 2>&1) || code=$?
    if [ "$code" -eq "$status" ] && grep -qF -- "$line" <<<"$output"; then
        echo "ok   en24.exe $what"
    else
        echo "FAIL en24.exe $what: exit $code (expected $status), output:"
        sed 's/^/       /' <<<"$output"
        failed=1
    fi
}

for arch in x64 x86; do
    echo "== $arch"
    if [ $arch = x86 ] && [ "$wine32" = no ]; then
        echo "the 32-bit DLL was built but not run: wine32 could not be installed"
        continue
    fi
    wine_run $arch en24_dll_test.exe --encoder 1 --silent 2 --denied 3 --not-serial 4 --missing "$missing_port" ||
        failed=1
    check_en24 $arch "--version" 0 "en24 $(sed -n 's/^project(NorvikDoorLock VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" \
        --version
    check_en24 $arch "guest" 0 "guest card written and verified" \
        guest --port 1 --hotel 1343 --card 200001 --lock 105001 --checkout 0812311459
    check_en24 $arch "read" 0 "card number     200001" read --port=1
    check_en24 $arch "bad command line" 64 "en24: unknown command \"frob\"" frob
    check_en24 $arch "erase" 0 "card erased and verified" erase --port 1
    check_en24 $arch "read on a missing port" 20 "result -80, COM$missing_port = \\\\.\\COM$missing_port" \
        read --port "$missing_port"
done
[ $failed -eq 0 ] || wine_fail "checks under wine failed"
echo "== passed under wine: 64-bit$([ "$wine32" = yes ] && echo " and 32-bit")"
