#!/bin/sh
# Checks the tree against CONTRIBUTING.md without changing a file: the
# formatting (clang-format with the root's .clang-format), the naming
# convention (clang-tidy's identifier naming, configured in .clang-tidy, over
# every translation unit of a clang build in build-tidy/), abbreviations
# written as words, and the rooms of src/ against their table of edges
# (scripts/check_rooms.py). Prints what is off and fails; `clang-format -i
# FILE` mends the formatting.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)
status=0

if ! git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror; then
    echo "check-style: the files above are not formatted (clang-format -i FILE)" >&2
    status=1
fi

if ! git ls-files -z '*.cpp' '*.h' | xargs -0 python3 scripts/check_abbreviations.py; then
    status=1
fi

if ! python3 scripts/check_rooms.py; then
    status=1
fi

build=build-tidy
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
      -DHALVANE_FUZZ=ON -DHALVANE_BENCHMARKS=ON >/dev/null
root=$(pwd)
report=$build/naming.txt
python3 -c 'import json, sys; print("\n".join(e["file"] for e in json.load(open(sys.argv[1]))))' \
        "$build/compile_commands.json" |
    grep -E "^$root/(src|tests|tools|bench|fuzz)/" |
    xargs -P "$jobs" -n 4 clang-tidy -p "$build" --quiet --checks='-*,readability-identifier-naming' \
        2>/dev/null |
    grep -E 'warning: .*\[readability-identifier-naming\]' | sort -u >"$report" || true
if [ -s "$report" ]; then
    cat "$report" >&2
    echo "check-style: names off the convention of CONTRIBUTING.md" >&2
    status=1
fi
exit "$status"
