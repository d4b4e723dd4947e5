#!/usr/bin/env bash
# README's command that builds the Debian packages, taken from README.md as it
# stands (the line with cpack in the block after "<!-- package commands -->"),
# run in a copy of the source in a temporary folder with a build folder
# configured as scripts/test.sh configures it; then the packages its comment
# names ("after a full build: NAME, NAME, ...") must be there, and no other.
# A full build from nothing: about 30 minutes on two cores with the cache cold
# (ccache is used when it is installed), so CI runs it, not ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The fenced block after the marker, without its fences.
block=$(awk '/^<!-- package commands -->$/ { marked = 1; next }
             marked && /^```/ { if (inside) exit; inside = 1; next }
             inside { print }' README.md)
[ -n "$block" ] || fail "README.md has no block after <!-- package commands -->"
line=$(grep -m1 'cpack' <<<"$block") || fail "README's package block has no cpack line: $block"
command=${line%%#*}
comment=${line#*#}
[[ "$comment" == *"after a full build:"* ]] ||
    fail "README's cpack line does not say which packages appear: $line"
mapfile -t expected < <(sed 's/.*after a full build://' <<<"$comment" | tr ',' '\n' | sed 's/^ *//; s/ *$//' |
    grep . | sort)
echo "README: $command"
echo "README's packages: ${expected[*]}"

# The tracked files and those not yet committed, but no build folder.
mkdir "$work/source"
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/source"
cd "$work/source"
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    # Paths under the copy hash alike from run to run, so the cache serves the next run.
    export CCACHE_BASEDIR=$work/source
fi
cmake -S . -B build -G Ninja "${launcher[@]}" >"$work/configure.log" ||
    { cat "$work/configure.log"; fail "configure"; }
export CMAKE_BUILD_PARALLEL_LEVEL=2
start=$SECONDS
bash -c "set -e; $command" >"$work/commands.log" 2>&1 ||
    { tail -50 "$work/commands.log"; fail "README's command failed: $command"; }
echo "built and packed in $((SECONDS - start)) s"

mapfile -t made < <(find build -maxdepth 1 -name '*.deb' -printf '%f\n' | sed 's/_.*//' | sort)
[ ${#made[@]} -gt 0 ] || fail "no package in build/"
if [ "${made[*]}" != "${expected[*]}" ]; then
    echo "README names: ${expected[*]}" >&2
    echo "cpack made:   ${made[*]}" >&2
    fail "the packages are not those README names"
fi
echo "README's packages: all ${#made[@]} made ($source)"
