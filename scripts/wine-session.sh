# Sourced by scripts/test-windows.sh and scripts/bench-windows.sh: the
# Windows build under wine against encoder simulators on pseudo-terminals.
#
#   wine_prepare          builds the Windows build, and en24-sim if missing,
#                         installs wine (and wine32 where it installs; sets
#                         wine32=yes or no) and makes a throwaway work folder
#                         and wine prefix; everything goes again on exit
#   wine_simulator NAME [en24-sim options]
#                         an encoder simulator linked at $work/NAME; its
#                         commands come from standard input
#   wine_map_port N PATH  COMN is the device PATH, once wine_start_ports ran
#   wine_start_ports      starts the wine server with the ports mapped; sets
#                         missing_port to a COM number wine knows nothing of
#   wine_file NAME TEXT   a plain file $work/NAME that wine may open
#   wine_run ARCH PROGRAM [ARGUMENTS]
#                         runs build-windows/ARCH/bin/PROGRAM under wine
#
# As root, wine and the simulators run as user nobody: wine then reports a
# device it may not open as access denied, and a checkout that only root may
# read does not matter (the programs are copied to the work folder).

wine_fail() { echo "FAIL: $*" >&2; exit 1; }

runner=()
[ "$(id -u)" -ne 0 ] || runner=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
sim_pids=()
work=""

wine_cleanup() {
    if [ -n "$work" ]; then
        wine_env wineserver -k 2>/dev/null || true
        wine_env wineserver -w 2>/dev/null || true
    fi
    # The wine server has let go of the pseudo-terminals: the simulators may go.
    for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -z "$work" ] || rm -rf "$work"
}

wine_install() {
    scripts/install-deps.sh wine wine64
    wine32=yes
    if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"; then
        local sudo="" start=$SECONDS
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        echo "== installing wine32 (i386) for the 32-bit DLL"
        if ! { dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386; } ||
           ! scripts/install-deps.sh wine32:i386; then
            wine32=no
        fi
        echo "== wine32: $([ $wine32 = yes ] && echo installed || echo "could not be installed") in $((SECONDS - start)) s"
    fi
}

wine_prepare() {
    scripts/build-windows.sh
    if [ ! -x build/bin/en24-sim ]; then
        scripts/install-deps.sh
        cmake -S . -B build -G Ninja >/dev/null
        cmake --build build --target en24-sim
    fi
    wine_install

    work=$(mktemp -d)
    trap wine_cleanup EXIT
    mkdir -p "$work/home" "$work/tmp" "$work/bin"
    cp build/bin/en24-sim "$work/bin/"
    for arch in x64 x86; do
        mkdir -p "$work/$arch"
        cp build-windows/$arch/bin/*.exe build-windows/$arch/bin/*.dll "$work/$arch/"
    done
    [ ${#runner[@]} -eq 0 ] || chown -R nobody:nogroup "$work"

    echo "== wine prefix in $work/prefix"
    local start=$SECONDS
    wine_env wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; wine_fail "wineboot"; }
    wine_env wineserver -w
    echo "== wine prefix made in $((SECONDS - start)) s"
}

# A command in the session's wine prefix, as the user wine runs as. No Mono or
# Gecko (their installers would ask), no windows, no wine debugging output;
# the wine server's socket folder in the work folder, so that it goes too.
wine_env() {
    (cd "$work" && "${runner[@]}" env -u DISPLAY HOME="$work/home" TMPDIR="$work/tmp" \
        WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$@")
}

wine_simulator() {
    local name=$1
    shift
    # <&0: a command started with & would read /dev/null, not the caller's input.
    "${runner[@]}" "$work/bin/en24-sim" --link "$work/$name" "$@" <&0 >"$work/$name.out" 2>&1 &
    sim_pids+=($!)
    # The simulator prints its link's path once it answers there.
    for _ in $(seq 100); do
        [ -s "$work/$name.out" ] && return 0
        kill -0 "${sim_pids[-1]}" 2>/dev/null || break
        sleep 0.1
    done
    cat "$work/$name.out" >&2
    wine_fail "the simulator $name did not start"
}

wine_file() {
    echo "$2" >"$work/$1"
    [ ${#runner[@]} -eq 0 ] || chown nobody:nogroup "$work/$1"
}

wine_map_port() {
    wine_env wine reg add 'HKLM\Software\Wine\Ports' /v "COM$1" /t REG_SZ /d "$2" /f >/dev/null
}

# Wine reads the ports when its server starts; a COM number it did not map to
# a device of this machine or of the registry is missing for Windows programs.
wine_start_ports() {
    wine_env wineserver -w
    wine_env wine cmd /c exit
    missing_port=""
    for n in 8 7 6 5 4 3 2 1; do
        [ -e "$work/prefix/dosdevices/com$n" ] || [ -L "$work/prefix/dosdevices/com$n" ] || missing_port=$n
    done
    [ -n "$missing_port" ] || wine_fail "wine maps every port from COM1 to COM8"
}

wine_run() {
    local arch=$1 program=$2
    shift 2
    wine_env wine "$work/$arch/$program" "$@"
}
