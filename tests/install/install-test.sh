#!/usr/bin/env bash
# cmake --install into an empty prefix, then the installation is moved and
# run from where it lies: every program gives its version, the daemon keeps
# its data beside itself, checks its set-up and issues a card on the
# simulated encoder to the installed doorlock-client, and programs built
# against the installed library (CMake package, pkg-config) run.
#   install-test.sh BUILD_DIR WITH_WINDOWS(ON|OFF) VERSION LIBDIR
set -euo pipefail
build=$1 windows=$2 version=$3 lib=$4
support=$(cd "$(dirname "$0")/../support" && pwd)
work=$(mktemp -d)
sim_pid="" daemon_pid=""
cleanup() {
    [ -z "$daemon_pid" ] || kill "$daemon_pid" 2>/dev/null || true
    [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
mv "$work/prefix" "$work/moved"
prefix=$work/moved
cd "$prefix"

# ---- Layout
files=(bin/NorvikDoorLockd bin/make-client-mdb bin/migrate-client-mdb bin/en24 bin/en24-sim bin/doorlock-client bin/Client.mdb
       include/EN24_C1.h include/EN24_CardYears.h $lib/libEN24_C1.so.1.0.0 $lib/pkgconfig/en24-c1.pc
       $lib/cmake/EN24_C1/EN24_C1Config.cmake $lib/cmake/EN24_C1/EN24_C1ConfigVersion.cmake
       share/norvik-doorlock/Client.mdb share/norvik-doorlock/Option.ini
       share/doc/norvik-doorlockd/operations.md share/doc/norvik-doorlockd/pms-protocol.md
       share/doc/norvik-doorlockd/plugins.md include/NorvikDevicePlugin.h
       $lib/norvik-doorlock/examples/NorvikMemberDevice.so $lib/norvik-doorlock/examples/NorvikPoliceDevice.so
       share/doc/norvik-doorlockd/examples/ExampleMemberDevice.cpp
       share/doc/norvik-doorlockd/examples/ExamplePoliceDevice.cpp)
programs=(NorvikDoorLockd make-client-mdb migrate-client-mdb en24 en24-sim doorlock-client)
if [ "$windows" = ON ]; then
    files+=(bin/NorvikDoorLock bin/norvik-doorlock bin/Cardemo share/applications/NorvikDoorLock.desktop
            share/icons/hicolor/scalable/apps/norvik-doorlock.svg)
    programs+=(NorvikDoorLock Cardemo)
fi
for f in "${files[@]}"; do [ -f "$f" ] || fail "not installed: $f"; done
[ "$(readlink $lib/libEN24_C1.so)" = libEN24_C1.so.1 ] || fail "libEN24_C1.so is not a link to libEN24_C1.so.1"
[ "$(readlink $lib/libEN24_C1.so.1)" = libEN24_C1.so.1.0.0 ] || fail "libEN24_C1.so.1 is not a link to .so.1.0.0"
[ ! -e lib/systemd ] && [ ! -e etc ] || fail "a plain installation holds the package's system files"

# ---- Every program runs from here, with the library from here
for p in "${programs[@]}"; do
    out=$(QT_QPA_PLATFORM=offscreen "bin/$p" --version) || fail "$p --version failed"
    [ "$out" = "$p $version" ] || fail "$p --version gave \"$out\""
done
if [ "$windows" = ON ]; then
    # The desktop entry's launcher: the user's own folder with a fresh Client.mdb.
    out=$(HOME=$work/home QT_QPA_PLATFORM=offscreen bin/norvik-doorlock --version)
    [ "$out" = "NorvikDoorLock $version" ] || fail "norvik-doorlock --version gave \"$out\""
    [ -s "$work/home/NorvikDoorLock/Client.mdb" ] || fail "norvik-doorlock made no Client.mdb"
fi
libraries=$(ldd bin/NorvikDoorLockd)
[[ "$libraries" == *"libEN24_C1.so.1 => $prefix/bin/../$lib/libEN24_C1.so.1 "* ]] ||
    fail "NorvikDoorLockd does not take the installed library: $libraries"

# ---- The daemon with its data beside it, on the simulated encoder
port=$("$support/free-port")
sed -e 's/^HotelID=.*/HotelID=1343\r/' -e "s/^DoorlockPortNo=.*/DoorlockPortNo=$port\r/" \
    share/norvik-doorlock/Option.ini >bin/Option.ini
bin/en24-sim --link "$work/com1" --card FFFFFFFFFFFFFFFFFFFFFFFF </dev/null >"$work/sim.out" &
sim_pid=$!
for _ in $(seq 50); do [ -e "$work/com1" ] && break; sleep 0.1; done
export EN24_COM1=$work/com1
bin/NorvikDoorLockd --check >"$work/check.out" || fail "--check: $(cat "$work/check.out")"
grep -qx "a card can be issued" "$work/check.out" || fail "--check: $(cat "$work/check.out")"
bin/NorvikDoorLockd >"$work/daemon.out" 2>"$work/daemon.err" &
daemon_pid=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
bin/doorlock-client issue --building 0 --floor 01 --room 101 --checkout "$(date -d '+2 days' '+%Y-%m-%d') 12:00" --port "$port" \
    >"$work/issue.out" || fail "issue: $(cat "$work/issue.out")"
grep -q "card written, card number 2$" "$work/issue.out" || fail "issue: $(cat "$work/issue.out")"
kill -TERM "$daemon_pid"
wait "$daemon_pid" || fail "the daemon did not end cleanly: $(cat "$work/daemon.err")"
daemon_pid=""
grep -q "folder $prefix/bin/, TCP port $port, encoder COM1 = $work/com1" "$work/daemon.err" ||
    fail "start-up line: $(cat "$work/daemon.err")"
grep -q "写卡成功,卡号为:2" bin/*.LOG || fail "no log beside the program"

# ---- The member card and police interfaces with the installed example
# plug-ins, and a plug-in built from an installed example source against the
# installed header alone
for mode in member police; do
    plugin=$lib/norvik-doorlock/examples/Norvik${mode^}Device.so
    bin/NorvikDoorLockd --check --mode "$mode" --plugin "$plugin" >"$work/check-$mode.out" ||
        fail "--check --mode $mode: $(cat "$work/check-$mode.out")"
done
c++ -std=c++17 -shared -fPIC -fvisibility=hidden -I"$prefix/include" -o "$work/NorvikMemberDevice.so" \
    share/doc/norvik-doorlockd/examples/ExampleMemberDevice.cpp
bin/NorvikDoorLockd --check --mode member --plugin "$work/NorvikMemberDevice.so" >"$work/check-built.out" ||
    fail "a plug-in built from the installed example: $(cat "$work/check-built.out")"

# ---- Programs that link the installed library
mkdir "$work/consumer"
cat >"$work/consumer/main.c" <<'C'
#include <EN24_C1.h>
#include <stdio.h>
int main(void) { printf("%d\n", test()); return 0; }
C
cat >"$work/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(EN24_C1 1.0 REQUIRED)
add_executable(consumer main.c)
target_link_libraries(consumer PRIVATE EN24::C1)
CMAKE
cmake -S "$work/consumer" -B "$work/consumer/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer/build" >/dev/null
[ "$("$work/consumer/build/consumer")" = 2008 ] || fail "the CMake package's program"
flags=$(PKG_CONFIG_PATH="$prefix/$lib/pkgconfig" pkg-config --cflags --libs en24-c1)
# CFLAGS and LDFLAGS as CMake takes them above (a sanitizer build sets them).
cc ${CFLAGS:-} ${LDFLAGS:-} -o "$work/consumer/by-pkg-config" "$work/consumer/main.c" $flags
[ "$(LD_LIBRARY_PATH="$prefix/$lib" "$work/consumer/by-pkg-config")" = 2008 ] || fail "the pkg-config program"
echo "install layout: all checks passed"
