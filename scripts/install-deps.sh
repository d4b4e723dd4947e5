#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and tests with, or the
# packages named as arguments; only what is missing.
set -euo pipefail
# python3 runs the protocol document's example client; pkgconf and systemd
# (systemd-analyze) check the installation and the service unit;
# qt6-translations-l10n gives the windows Qt's own Chinese texts; libpq-dev
# reaches the shared store, and the tests start a postgresql-15 server of
# their own; ser2net stands in front of the simulated encoder in the network
# encoder's tests; libcli11-dev (header only) reads every program's command
# line, also en24.exe's in the Windows build; libsystemd-dev lets
# NorvikDoorLockd tell systemd that it is ready and alive (sd_notify);
# libboost-dev (Boost.Asio under the network layer, Boost.Beast for HTTP),
# libssl-dev (TLS) and nlohmann-json3-dev make the HTTPS front end, whose
# tests make their certificate with openssl and run the HTTP API document's
# curl example. chromium, chromium-driver and python3-selenium run the
# browser console's test in a real (headless) browser.
packages=(cmake ninja-build g++ qt6-base-dev libqt6sql6-sqlite libboost-dev libpugixml-dev
          libsqlite3-dev libgtest-dev sqlite3 xvfb xauth fonts-wqy-zenhei
          python3 pkgconf systemd qt6-translations-l10n libpq-dev postgresql-15 ser2net
          libcli11-dev libsystemd-dev libssl-dev nlohmann-json3-dev openssl curl
          chromium chromium-driver python3-selenium)
# The Windows scripts name theirs: the cross compilers, wine.
[ $# -eq 0 ] || packages=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
