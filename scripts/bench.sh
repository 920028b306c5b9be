#!/bin/sh
# Builds the benchmarks (RelWithDebInfo) and prints one table: the median CPU
# and wall time per operation of each benchmark over a few repetitions, with
# the goal where there is one, then the peak memory of reading JSON texts
# (one process per text: bench/peak) beside the text's size. Usage:
# scripts/bench.sh [REGEX] runs only the benchmarks whose name matches (and
# the memory rows only when REGEX matches "peak"); BENCH_REPETITIONS
# (default 5) sets the count, JOBS (default 6) the build's parallel jobs. The
# raw results stay in build/bench-results.csv.
set -eu
cd "$(dirname "$0")/.."

filter=${1:-.}
repetitions=${BENCH_REPETITIONS:-5}
results=build/bench-results.csv

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-6}" --target halvane_bench halvane_json_peak >/dev/null

./build/bench/halvane_bench --benchmark_filter="$filter" \
    --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
    --benchmark_format=csv >"$results" 2>/dev/null

# Goals on CPU time per operation, in nanoseconds: what a user could notice.
# apt and dnf take seconds to print 10,000 lines; reading them takes a small
# part of that.
awk -F, '
function human(ns) {
    if (ns >= 1e6) return sprintf("%.2f ms", ns / 1e6)
    if (ns >= 1e3) return sprintf("%.1f us", ns / 1e3)
    return sprintf("%.0f ns", ns)
}
BEGIN {
    what["BM_ParseAPTOutput"] = "APT scanner parse, 10,000 lines";           goal["BM_ParseAPTOutput"] = 25e6
    what["BM_ParseDNFOutput"] = "DNF scanner parse, 10,000 lines";           goal["BM_ParseDNFOutput"] = 25e6
    what["BM_ParseAPTDependencies"] = "APT dependencies, 10,000 lines";      goal["BM_ParseAPTDependencies"] = 25e6
    what["BM_ParseDNFDependencies"] = "DNF dependencies, 10,000 lines";      goal["BM_ParseDNFDependencies"] = 25e6
    what["BM_EncodeUpdateReport"] = "encode update report, 1,000 items"
    what["BM_DecodeCheckInAnswer"] = "decode check-in answer, 100 commands"
    what["BM_LoadScanCache"] = "load scan cache, 1,000 updates"
    what["BM_ConfigSave"] = "Config save (crash-safe write)"
    what["BM_ConfigLoad"] = "Config load"
    what["BM_AgentPassHostMetrics"] = "agent pass, host metrics (3 commands)"
    what["BM_AgentPassFixedMetrics"] = "agent pass, fixed metrics"
    unit["ns"] = 1; unit["us"] = 1e3; unit["ms"] = 1e6; unit["s"] = 1e9
    printf "%-40s %12s %12s %10s %s\n", "benchmark", "CPU/op", "wall/op", "goal", ""
}
NR > 1 {
    name = $1; gsub(/"/, "", name)
    if (name !~ /_median$/) next
    sub(/_median$/, "", name); sub(/\/process_time$/, "", name)
    scale = unit[$5]
    cpu = $4 * scale; wall = $3 * scale
    label = (name in what) ? what[name] : name
    g = "-"; verdict = ""
    if (name in goal) {
        g = "<= " human(goal[name])
        verdict = cpu <= goal[name] ? "met" : "MISSED"
    }
    extra = ""
    if ($NF != "" && $NF + 0 > 0) extra = sprintf("  (commands: %.2f ms CPU)", $NF)
    printf "%-40s %12s %12s %10s %s%s\n", label, human(cpu), human(wall), g, verdict, extra
}' "$results"

# Peak memory while reading one JSON text, in a process of its own, beyond
# what was resident with the text already in memory; goal: at most 3 times
# the text, for the server's answers and the scan cache.
case $filter in
    .|*peak*) ;;
    *) exit 0 ;;
esac
echo
printf "%-44s %12s %12s %8s   %s\n" "peak memory reading JSON" "text" "peak" "ratio" "goal"
for text in cache-1000 cache-9000 answer-zeros-63MiB answer-commands-8MiB; do
    ./build/bench/halvane_json_peak "$text" 2>/dev/null
done | awk -F, '
function mib(b) { return b >= 1048576 ? sprintf("%.1f MiB", b / 1048576) : sprintf("%.0f KiB", b / 1024) }
{
    printf "%-44s %12s %12s %8.2f   %s\n", $1, mib($2), mib($3), $4, "<= 3 x: " ($4 <= 3 ? "met" : "MISSED")
}'
