#!/usr/bin/env bash
# NorvikDoorLockd killed with SIGKILL at random moments during a stream of
# IssueCard requests, round after round with restarts, against the encoder
# simulator; Option.ini, the card counter, the cards written, Client.mdb and
# the log are checked after every round. About 3 s a round. Then half as
# many rounds (about 3 s each) of the police and member modes with their
# device process killed, and a quarter as many (4 to 10 s each) of a
# restore of the shared store with a desk killed (PostgreSQL's programs
# needed: scripts/install-deps.sh installs them).
#   scripts/crash-test.sh [rounds]      (100 by default; CRASH_SEED=n repeats a run;
#                                        CRASH_ONLY=doorlock|device|store runs that phase alone)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-100}"
if [ ! -f build/CMakeCache.txt ]; then
  scripts/install-deps.sh
  cmake -S . -B build -G Ninja
fi
cmake --build build --target service_crash_test
exec build/bin/service_crash_test "$rounds" ${CRASH_SEED:+"$CRASH_SEED"} \
  ${CRASH_ONLY:+--only "$CRASH_ONLY"}
