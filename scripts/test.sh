#!/bin/sh
# Sets up the machine, builds everything and runs every test: the normal
# build (unit and end-to-end tests; both packages built with package.sh,
# checked unpacked, built again to the same bytes, and the .deb installed
# into fresh Debian 12 and 13 roots), then the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then every fuzz target for
# a few seconds on its corpus (past findings included), then the style check
# (formatting and names, as CONTRIBUTING.md has them).
set -eu
cd "$(dirname "$0")/.."

./scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVANE_SANITIZE=ON \
      -DHALVANE_BENCHMARKS=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit --timeout 600

FUZZ_JOBS=$jobs ./scripts/fuzz.sh 3

./scripts/check-style.sh
