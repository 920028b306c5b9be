#!/bin/sh
# Sets up the machine, builds the agent and shows its usage.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target halvane-agent
./build/halvane-agent -h || true
