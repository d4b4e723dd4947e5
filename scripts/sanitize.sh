#!/usr/bin/env bash
# The test suite under the sanitizers, each kind in a build folder of its own:
#
#   scripts/sanitize.sh asan   # every test, Qt windows included, under
#                              # AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
#   scripts/sanitize.sh tsan   # the tests labelled "concurrency", without Qt,
#                              # under ThreadSanitizer (build-tsan/)
#
# Reports go to files (build-*/sanitizer/), so that one from a program a test
# starts (NorvikDoorLockd, en24) is seen even when the test does not look at
# its exit code; any report fails the run and is printed. Extra arguments go
# to ctest (-R name runs one test); SANITIZE_TARGETS builds only the programs
# it names, for a run limited to their tests:
#
#   SANITIZE_TARGETS="https_listener_test https_service_test" scripts/sanitize.sh tsan -R https
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-}
shift || true
case "$kind" in
asan)
    build=build-asan
    configure=(-DNORVIK_SANITIZE=address,undefined)
    tests=()
    targets=()
    ;;
tsan)
    # Qt's own threads are not built for TSan and would be reported.
    build=build-tsan
    configure=(-DNORVIK_SANITIZE=thread -DNORVIK_WITH_WINDOWS=OFF)
    tests=(-L concurrency)
    targets=(--target concurrency_tests)
    ;;
*)
    echo "usage: $0 asan|tsan [ctest arguments]" >&2
    exit 2
    ;;
esac

scripts/install-deps.sh
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja "${launcher[@]}" "${configure[@]}" >/dev/null
if [ -n "${SANITIZE_TARGETS:-}" ]; then
    read -r -a names <<<"$SANITIZE_TARGETS"
    targets=()
    for name in "${names[@]}"; do
        targets+=(--target "$name")
    done
fi
cmake --build "$build" "${targets[@]}"

reports=$PWD/$build/sanitizer
rm -rf "$reports"
mkdir -p "$reports"
# A program killed on purpose by a test leaves no report; one that ends
# normally reports its leaks.
export ASAN_OPTIONS="log_path=$reports/asan:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="log_path=$reports/tsan:halt_on_error=1:second_deadlock_stack=1"
status=0
ctest --test-dir "$build" --output-on-failure -j2 "${tests[@]}" "$@" || status=$?

if compgen -G "$reports/*" >/dev/null; then
    for report in "$reports"/*; do
        echo "==== $report"
        cat "$report"
    done
    echo "sanitize $kind: reports above" >&2
    exit 1
fi
[ "$status" -eq 0 ] || exit "$status"
echo "sanitize $kind: clean"
