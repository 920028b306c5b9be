#!/bin/sh
# Builds the agent and the fleet simulation (bench/fleet/) and runs it: two
# fleets of built agents, each agent in a private mount namespace with stub
# package tools, against recording servers on 127.0.0.1 whose faults follow a
# script (refused connections, 503 with and without Retry-After, expired
# tokens with a renewal endpoint that sheds load). Prints the figures with
# the goals. Needs root. The defaults are the full run (2 x 300 agents, about
# ten minutes); flags are passed on, e.g. "scripts/fleet.sh -agents 100", and
# "-agent PATH" runs an earlier build of the agent instead. See -help.
set -eu
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
    echo "fleet.sh: run as root (private mount namespaces)" >&2
    exit 1
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j 6 --target halvane_fleet >/dev/null
exec ./build/bench/halvane_fleet "$@"
