#!/usr/bin/env bash
# README's command that builds the Debian packages, taken from README.md as it
# stands (the line with cpack in the block after "<!-- package commands -->"),
# run on a fresh build folder; then the packages its comment names ("after a
# full build: NAME, NAME, ...") must be there, and no other.
#   readme-packages-test.sh          copies the source (committed or not, no
#                                    build folder) into a temporary folder,
#                                    configures build/ there as scripts/test.sh
#                                    does and runs the command: a full build
#                                    from nothing, with ccache when installed
#   readme-packages-test.sh --here   runs the command in this tree, on the
#                                    build/ that scripts/test.sh configured and
#                                    built; fresh in CI's new clone, so CI pays
#                                    only for cpack, not for a second build
set -euo pipefail
cd "$(dirname "$0")/.."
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
mapfile -t expected < <(sed 's/.*after a full build://' <<<"$comment" | tr ',' '\n' |
    sed 's/^ *//; s/ *$//' | grep . | sort)
echo "README: $command"
echo "README's packages: ${expected[*]}"

if [ "${1:-}" = "--here" ]; then
    [ -f build/CMakeCache.txt ] || fail "no build/ here: run scripts/test.sh first"
else
    # The tracked files and those not yet committed, but no build folder.
    mkdir "$work/source"
    git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/source"
    cd "$work/source"
    launcher=()
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
        # Paths within the copy hash alike from run to run, so the cache serves the next run.
        export CCACHE_BASEDIR=$work/source
    fi
    cmake -S . -B build -G Ninja "${launcher[@]}" >"$work/configure.log" ||
        { cat "$work/configure.log"; fail "configure"; }
    # The machine's two cores are shared with other builds.
    export CMAKE_BUILD_PARALLEL_LEVEL=2
fi
touch "$work/start"
start=$SECONDS
bash -c "set -e; $command" >"$work/commands.log" 2>&1 ||
    { tail -50 "$work/commands.log"; fail "README's command failed: $command"; }
echo "README's command took $((SECONDS - start)) s in $PWD"

# Only the packages this run made: a build folder of one's own may hold older ones.
mapfile -t made < <(find build -maxdepth 1 -name '*.deb' -newer "$work/start" -printf '%f\n' |
    sed 's/_.*//' | sort)
[ ${#made[@]} -gt 0 ] || fail "no package made in build/"
if [ "${made[*]}" != "${expected[*]}" ]; then
    echo "README names: ${expected[*]}" >&2
    echo "cpack made:   ${made[*]}" >&2
    fail "the packages are not those README names"
fi
echo "README's packages: all ${#made[@]} made"
