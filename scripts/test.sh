#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build
# The tests at the encoder's real pace (label realtime) are left to CI.
# They mostly wait on the simulated encoder, so six run side by side.
ctest --test-dir build --output-on-failure -j6 -LE realtime
