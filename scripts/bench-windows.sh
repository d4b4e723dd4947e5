#!/usr/bin/env bash
# Times the read and write exchanges and a whole guest card of EN24_C1.dll
# under wine against the encoder simulator on a pseudo-terminal, each as a
# ratio to the encoder's own pace (goal: at most 1.02), 64-bit and, where
# wine32 installs, 32-bit.
#   scripts/bench-windows.sh [read-count] [write-count] [guest-count]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-session.sh

wine_prepare
wine_simulator encoder --card 030D4168053F0115038CFF73 --delay 0 </dev/null
wine_map_port 1 "$work/encoder"
wine_start_ports
for arch in x64 x86; do
    if [ $arch = x86 ] && [ "$wine32" = no ]; then
        echo "== x86: not run, wine32 could not be installed"
        continue
    fi
    echo "== $arch"
    wine_run $arch en24_dll_bench.exe --port 1 "$@"
done
