#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (build-fuzz/), runs each once over its seed corpus
# and then for the given number of seconds (default 60):
#
#   scripts/fuzz.sh          # 60 s per target
#   scripts/fuzz.sh 20       # a short run of each
#
# New inputs go to build-fuzz/corpus/<target>/ (kept between runs); an input
# that breaks a target is saved in build-fuzz/findings/<target>/ and its path
# printed. Rerun one with build-fuzz/bin/<target> <file>; once it is fixed,
# copy it into tests/fuzz/corpus/<target>/ and add its case to the unit tests.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

scripts/install-deps.sh
# clang and its sanitizer and fuzzer runtimes are needed only here.
missing=()
for p in clang-14 libclang-rt-14-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

build=build-fuzz
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja "${launcher[@]}" \
    -DNORVIK_FUZZ=ON -DNORVIK_WITH_WINDOWS=OFF >/dev/null
cmake --build "$build" --target fuzz_targets

# Every seed first: a finding kept among them stays fixed.
ctest --test-dir "$build" -L fuzz --output-on-failure

failed=()
for source in tests/fuzz/corpus/*/; do
    target=$(basename "$source")
    corpus=$build/corpus/$target
    findings=$build/findings/$target
    mkdir -p "$corpus" "$findings"
    dict=()
    [ -f "tests/fuzz/$target.dict" ] && dict=(-dict="tests/fuzz/$target.dict")
    echo "== $target: ${seconds} s"
    # One input may take at most 25 s (the longest, a record download, takes
    # 39 s of the encoder's clock, which runs virtually here).
    if ! "$build/bin/$target" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
        -artifact_prefix="$findings/" "${dict[@]}" "$corpus" "$source" 2>"$build/$target.log"; then
        tail -n 60 "$build/$target.log"
        failed+=("$target")
    else
        grep -E '^stat::(number_of_executed_units|new_units_added)' "$build/$target.log" || true
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: findings in ${failed[*]} (inputs in $build/findings/)" >&2
    exit 1
fi
echo "fuzz: ${seconds} s per target, no finding"
