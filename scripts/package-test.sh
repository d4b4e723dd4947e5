#!/usr/bin/env bash
# Builds the Debian packages from build/, checks what each holds, installs the
# service with its library and tools on this machine, points it at a simulated
# encoder, starts it (with systemd where systemd runs, else by the unit's own
# ExecStart line as the unit's user), issues a card with doorlock-client and
# purges the packages again, checking that nothing of them stays behind.
# Runs as root (through sudo otherwise), after scripts/test.sh has built build/.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"
source=$PWD
work=$(mktemp -d)
# Under /run, not /tmp: the unit gives the service a private /tmp.
sim_dir=$(mktemp -d /run/norvik-package-test.XXXXXX)
sim_pid="" daemon_pid="" notify_pid=""
packages=(norvik-doorlockd norvik-doorlock-tools liben24-c1-1)
cleanup() {
    [ -z "$daemon_pid" ] || kill "$daemon_pid" 2>/dev/null || true
    [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
    [ -z "$notify_pid" ] || kill "$notify_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    if dpkg-query -W -f='${Status}' norvik-doorlockd 2>/dev/null | grep -q installed; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "${packages[@]}" >/dev/null || true
    fi
    rm -rf "$work" "$sim_dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

step "packages"
(cd build && cpack -G DEB -B "$work/debs" >"$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack"; }
deb() { ls "$work"/debs/"$1"_*.deb; }
holds() { # package path...
    local package=$1; shift
    dpkg-deb -c "$(deb "$package")" | awk '{print $6}' | sed 's|^\./|/|' >"$work/$package.list"
    for path in "$@"; do
        grep -qx "$path" "$work/$package.list" || fail "$package does not hold $path"
    done
}
libdir=$(sed -n 's/^libdir=\${prefix}\///p' build/en24-c1.pc)
holds liben24-c1-1 "/usr/$libdir/libEN24_C1.so.1" "/usr/$libdir/libEN24_C1.so.1.0.0"
holds liben24-c1-dev /usr/include/EN24_C1.h /usr/include/EN24_CardYears.h \
    "/usr/$libdir/libEN24_C1.so" "/usr/$libdir/pkgconfig/en24-c1.pc" \
    "/usr/$libdir/cmake/EN24_C1/EN24_C1Config.cmake" "/usr/$libdir/cmake/EN24_C1/EN24_C1Targets.cmake"
holds norvik-doorlockd /usr/bin/NorvikDoorLockd /usr/lib/systemd/system/norvik-doorlockd.service \
    /etc/default/norvik-doorlockd /usr/share/norvik-doorlock/Client.mdb /usr/share/norvik-doorlock/Option.ini \
    /usr/share/doc/norvik-doorlockd/operations.md /usr/share/doc/norvik-doorlockd/pms-protocol.md \
    /usr/share/doc/norvik-doorlockd/plugins.md /usr/include/NorvikDevicePlugin.h \
    "/usr/$libdir/norvik-doorlock/examples/NorvikMemberDevice.so" \
    "/usr/$libdir/norvik-doorlock/examples/NorvikPoliceDevice.so"
holds norvik-doorlock-tools /usr/bin/en24 /usr/bin/en24-sim /usr/bin/doorlock-client /usr/bin/make-client-mdb /usr/bin/migrate-client-mdb \
  /usr/bin/NorvikDeviceHost
if [ -n "$(ls "$work"/debs/norvik-doorlock-desktop_*.deb 2>/dev/null)" ]; then
    holds norvik-doorlock-desktop /usr/bin/NorvikDoorLock /usr/bin/norvik-doorlock /usr/bin/Cardemo \
        /usr/share/applications/NorvikDoorLock.desktop /usr/share/icons/hicolor/scalable/apps/norvik-doorlock.svg
fi
# Nothing of one package in another, and no data file among the programs.
cat "$work"/*.list | grep -v '/$' | sort | uniq -d | grep . && fail "a file in two packages"
grep -q '^/usr/bin/Client.mdb$' "$work"/*.list && fail "a Client.mdb among the programs"
[[ "$(dpkg-deb -f "$(deb norvik-doorlockd)" Depends)" == "liben24-c1-1 (= "* ]] || fail "service without its library"
dpkg-deb -f "$(deb norvik-doorlockd)" Depends | grep -qw libsystemd0 || fail "service without libsystemd0"
for script in postinst prerm postrm conffiles; do
    dpkg-deb -I "$(deb norvik-doorlockd)" "$script" >/dev/null || fail "norvik-doorlockd has no $script"
done

step "install"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "$(deb liben24-c1-1)" "$(deb norvik-doorlockd)" "$(deb norvik-doorlock-tools)" >"$work/apt.log" ||
    { cat "$work/apt.log"; fail "apt-get install"; }
user=norvik-doorlock data=/var/lib/norvik-doorlock
id -nG "$user" | grep -qw dialout || fail "$user is not in dialout"
[ "$(stat -c %U "$data/Option.ini")" = "$user" ] && [ "$(stat -c %U "$data/Client.mdb")" = "$user" ] ||
    fail "$data does not belong to $user"
unit=/usr/lib/systemd/system/norvik-doorlockd.service
systemd-analyze verify "$unit" 2>"$work/verify.log" || { cat "$work/verify.log"; fail "systemd-analyze verify"; }
for setting in "User=$user" "SupplementaryGroups=dialout" "EnvironmentFile=-/etc/default/norvik-doorlockd" \
               "Restart=on-failure" "ProtectSystem=strict" "NoNewPrivileges=yes" "StateDirectory=norvik-doorlock" \
               "Type=notify" "NotifyAccess=main"; do
    grep -qx "$setting" "$unit" || fail "the unit has no $setting"
done

step "service on the simulated encoder"
port=$(tests/support/free-port)
sed -i -e 's/^HotelID=.*/HotelID=1343\r/' -e "s/^DoorlockPortNo=.*/DoorlockPortNo=$port\r/" "$data/Option.ini"
en24-sim --link "$sim_dir/com1" --card FFFFFFFFFFFFFFFFFFFFFFFF </dev/null >"$work/sim.out" &
sim_pid=$!
for _ in $(seq 50); do [ -e "$sim_dir/com1" ] && break; sleep 0.1; done
# The simulator's terminal is root's; the service's user must be able to open it.
chown "$user" "$(readlink -f "$sim_dir/com1")"
chmod 755 "$sim_dir"
echo "EN24_COM1=$sim_dir/com1" >>/etc/default/norvik-doorlockd
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
runuser -u "$user" -- env EN24_COM1="$sim_dir/com1" $exec_start --check >"$work/check.out" ||
    { cat "$work/check.out"; fail "--check as $user"; }
if [ -d /run/systemd/system ]; then
    systemctl restart norvik-doorlockd.service
else
    # No systemd as process 1: a notify socket of this script's own stands
    # in for systemd's, read until READY=1 and a WATCHDOG=1 after it (asked
    # for every half second here), each message a line of notify.out.
    notify=$sim_dir/notify
    /usr/bin/python3 - "$notify" "$user" >"$work/notify.out" <<'EOF' &
import shutil, socket, sys
listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
listener.bind(sys.argv[1])
shutil.chown(sys.argv[1], sys.argv[2])
listener.settimeout(20)
ready = False
try:
    while True:
        message = listener.recv(4096).decode()
        print(message.replace("\n", " | "), flush=True)
        if ready and message == "WATCHDOG=1":
            break
        ready = ready or "READY=1" in message.split("\n")
except socket.timeout:
    sys.exit(("no WATCHDOG=1 after READY=1" if ready else "no READY=1") + " within 20 s")
EOF
    notify_pid=$!
    for _ in $(seq 50); do [ -S "$notify" ] && break; sleep 0.1; done
    # The unit's command line as the unit's user (setpriv execs it, so the
    # signal below reaches the service itself), in its working folder, with
    # its environment file.
    (cd "$data" && set -a && . /etc/default/norvik-doorlockd && set +a &&
        export NOTIFY_SOCKET="$notify" WATCHDOG_USEC=1000000 &&
        exec setpriv --reuid="$user" --regid="$user" --init-groups -- $exec_start) \
        >"$work/daemon.out" 2>"$work/daemon.err" &
    daemon_pid=$!
    wait "$notify_pid" || fail "readiness: $(cat "$work/notify.out" "$work/daemon.err")"
    notify_pid=""
    grep -qx "READY=1 | STATUS=listening on $port; 0 cards today" "$work/notify.out" ||
        fail "readiness: $(cat "$work/notify.out")"
    sed 's/^/   /' "$work/notify.out"
    # Ready means listening: no waiting for the port.
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || fail "READY=1 before port $port listened"
fi
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
doorlock-client issue --building 0 --floor 01 --room 101 --checkout "$(date -d '+2 days' '+%Y-%m-%d') 12:00" --port "$port" \
    >"$work/issue.out" || { cat "$work/issue.out" "$work"/daemon.* 2>/dev/null; fail "issue"; }
grep -q "200 发卡成功: card written, card number 2$" "$work/issue.out" || fail "issue: $(cat "$work/issue.out")"
doorlock-client read --port "$port" | grep -q "card number 2$" || fail "the card read back"
grep -q "写卡成功,卡号为:2" "$data"/*.LOG || fail "no log in $data"
if [ -n "$daemon_pid" ]; then
    kill -TERM "$daemon_pid"
    wait "$daemon_pid" || fail "the service did not end cleanly: $(cat "$work/daemon.err")"
    daemon_pid=""
    grep -q "folder $data/, TCP port $port, encoder COM1 = $sim_dir/com1" "$work/daemon.err" ||
        fail "start-up line: $(cat "$work/daemon.err")"
fi

step "purge"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "${packages[@]}" >"$work/purge.log" ||
    { cat "$work/purge.log"; fail "apt-get purge"; }
for path in "$data" /usr/bin/NorvikDoorLockd "$unit" /etc/default/norvik-doorlockd \
            /etc/systemd/system/multi-user.target.wants/norvik-doorlockd.service; do
    [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is left after purge"
done
getent passwd "$user" >/dev/null && fail "user $user is left after purge"
getent group "$user" >/dev/null && fail "group $user is left after purge"
echo "packages: all checks passed"
