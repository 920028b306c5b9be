#!/bin/bash
# Measures what the agent costs its host, beside the plain Python check-in
# loop an administrator would otherwise write (scripts/footprint_baseline.py),
# both checking in with the bundled local server in the same run, and beside
# the kernel's share of such a cycle (bench/floor/check_in_floor.cpp: the same
# three commands and request, and nothing else):
#
#   - resident memory (VmRSS) and private memory (RssAnon) between check-ins;
#   - wake-ups between check-ins: context switches, all threads summed;
#   - the process's own CPU time per check-in cycle (its metrics commands'
#     CPU time is theirs, not counted), with the floor's beside it;
#   - the agent's peak memory (VmHWM) while it scans 1,000 updates that a
#     stub apt prints, and its private memory between check-ins afterwards;
#   - the wall time of "halvane-agent -status" without a scan cache, and
#     after local scans of 100 and of those 1,000 updates, and of
#     "-list-updates -export json" of the 1,000.
#
# The agent runs as root in private mount namespaces whose /etc, /var/lib and
# /var/cache are throw-away overlays, so this host's own agent identity
# (/etc/ostrelle) and scan cache stay untouched. The samples and the logs
# are left in build/footprint/.
#
# FOOTPRINT_INTERVAL (default 5) is the check-in interval the server hands
# out; FOOTPRINT_GAPS (default 4) the number of gaps between check-ins
# observed before the scan (2 after it). The agent adds its own 0-29 s jitter
# to every gap, so a run takes two to four minutes. JOBS (default 6) sets the
# build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

interval=${FOOTPRINT_INTERVAL:-5}
gaps=${FOOTPRINT_GAPS:-4}
gaps_after_scan=2
updates=1000
status_runs=21

if [ "$(id -u)" -ne 0 ]; then
    echo "footprint.sh: run as root (private mount namespaces)" >&2
    exit 1
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-6}" --target halvane-agent halvane-devserver halvane_check_in_floor >/dev/null
agent=$root/build/halvane-agent
devserver=$root/build/tools/halvane-devserver
floor=$root/build/bench/halvane_check_in_floor

work=$(mktemp -d /tmp/halvane-footprint-XXXXXX)
started_pids=()
cleanup() {
    for pid in "${started_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Runs a command in a fresh private mount namespace with overlays over /etc,
# /var/lib and /var/cache whose upper layers live under $1. It execs: call it
# in a subshell or in the background.
sandboxed() {
    local dir=$1
    shift
    mkdir -p "$dir"/{etc,lib,cache}-{up,work}
    SANDBOX=$dir exec unshare --mount --propagation private /bin/sh -c '
        for d in etc:/etc lib:/var/lib cache:/var/cache; do
            mount -t overlay overlay -o "lowerdir=${d#*:},upperdir=$SANDBOX/${d%%:*}-up,workdir=$SANDBOX/${d%%:*}-work" "${d#*:}"
        done
        unset SANDBOX
        exec "$@"' sh "$@"
}

config_value() {
    sed -n "s/.*\"$2\": \"\\([^\"]*\\)\".*/\\1/p" "$1/etc-up/ostrelle/config.json"
}

fail() {
    echo "footprint.sh: $*" >&2
    for log in "$work"/*.log; do echo "== $log" >&2; tail -5 "$log" >&2; done
    exit 1
}

# Stub package tools: apt lists $updates upgradable packages (or the first
# STUB_UPDATES of them), apt-get and dnf find nothing to do. The metrics and
# inventory commands stay the host's.
mkdir -p "$work/stubs"
{
    echo "Listing..."
    for i in $(seq "$updates"); do
        echo "libstub$i/bookworm-updates,bookworm-security 2.$i.0-1+deb12u2 amd64 [upgradable from: 2.$i.0-1+deb12u1]"
    done
} >"$work/apt-list.txt"
printf '#!/bin/sh\nexec head -n $((${STUB_UPDATES:-%d} + 1)) %s\n' "$updates" "$work/apt-list.txt" \
    >"$work/stubs/apt"
printf '#!/bin/sh\nexit 0\n' >"$work/stubs/apt-get"
printf '#!/bin/sh\necho "Last metadata expiration check: 0:01:00 ago."\n' >"$work/stubs/dnf"
chmod 755 "$work"/stubs/*
agent_env=(/usr/bin/env "PATH=$work/stubs:$PATH" "DOCKER_HOST=unix://$work/no-docker.sock")

"$devserver" --listen 127.0.0.1:0 --state "$work/state.json" --check-in-interval "$interval" \
    2>"$work/server.log" &
started_pids+=($!)
url=""
for _ in $(seq 100); do
    url=$(sed -n 's/.*listening on \(http:[^,]*\),.*/\1/p' "$work/server.log")
    [ -n "$url" ] && break
    sleep 0.1
done
[ -n "$url" ] || fail "the local server did not start"

(sandboxed "$work/agent" "$agent" -register -server "$url" >/dev/null)
(sandboxed "$work/baseline" "$agent" -register -server "$url" >/dev/null)
(sandboxed "$work/floor" "$agent" -register -server "$url" >/dev/null)
agent_id=$(config_value "$work/agent" agent_id)
baseline_id=$(config_value "$work/baseline" agent_id)
baseline_token=$(config_value "$work/baseline" token)
floor_id=$(config_value "$work/floor" agent_id)
floor_token=$(config_value "$work/floor" token)

sandboxed "$work/agent" "${agent_env[@]}" "$agent" 2>"$work/agent.log" &
agent_pid=$!
started_pids+=("$agent_pid")
/usr/bin/python3 "$root/scripts/footprint_baseline.py" "$url" "$baseline_id" "$baseline_token" \
    "$interval" 2>"$work/baseline.log" &
baseline_pid=$!
started_pids+=("$baseline_pid")
"$floor" "$url" "$floor_id" "$floor_token" "$interval" 2>"$work/floor.log" &
floor_pid=$!
started_pids+=("$floor_pid")
for _ in $(seq 100); do
    [ "$(readlink "/proc/$agent_pid/exe" 2>/dev/null)" = "$agent" ] && break
    sleep 0.05
done
[ "$(readlink "/proc/$agent_pid/exe" 2>/dev/null)" = "$agent" ] || fail "the agent did not start"

# One row per process and sample: time, who, phase, check-ins begun, check-ins
# done, VmRSS, RssAnon, VmHWM (KiB), context switches, CPU time (ns), threads.
samples=$work/samples.txt
phase=idle
count() { grep -c -- "$1" "$2" || true; }
# A sample during which a check-in began or ended is dropped: its figures
# would belong to neither side.
sample_one() {
    local who=$1 pid=$2 log=$3 before after figures
    [ -d "/proc/$pid" ] || fail "$who has ended"
    before="$(count "$4" "$log") $(count "$5" "$log")"
    figures="$(awk '/^VmRSS:/ {r = $2} /^RssAnon:/ {a = $2} /^VmHWM:/ {h = $2}
                    END {print r, a, h}' "/proc/$pid/status")"
    figures+=" $(cat /proc/"$pid"/task/*/status | awk '/ctxt_switches:/ {s += $2} END {print s}')"
    figures+=" $(cat /proc/"$pid"/task/*/schedstat | awk '{s += $1} END {print s}')"
    figures+=" $(ls "/proc/$pid/task" | wc -l)"
    after="$(count "$4" "$log") $(count "$5" "$log")"
    [ "$before" = "$after" ] && echo "$EPOCHREALTIME $who $phase $before $figures" >>"$samples"
    return 0
}
sample() {
    sample_one agent "$agent_pid" "$work/agent.log" "Checking in with server" "Check-in successful"
    sample_one baseline "$baseline_pid" "$work/baseline.log" "checking in" "checked in"
    sample_one floor "$floor_pid" "$work/floor.log" "checking in" "checked in"
    sleep 0.2
}
# Samples until the agent has begun check-in number $1 (the first is number 1).
sample_until_check_in() {
    local deadline=$((SECONDS + 60 * $1))
    while [ "$(count "Checking in with server" "$work/agent.log")" -lt "$1" ]; do
        [ "$SECONDS" -lt "$deadline" ] || fail "too few check-ins"
        sample
    done
    sample
}

echo "footprint: agent $agent_pid and baseline $baseline_pid check in with $url every ${interval} s" \
    "(the agent adds 0-29 s); watching $gaps gaps" >&2
sample_until_check_in $((gaps + 1))

echo "footprint: queueing a scan of $updates stub updates" >&2
"$devserver" queue "$agent_id" scan_updates --server "$url" --state "$work/state.json" >/dev/null
phase=scan
deadline=$((SECONDS + 120))
until grep -q -e "Reported .* updates to server" -e "Error scanning updates" "$work/agent.log"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "no scan result"
    sample
done
grep -q "Reported $updates updates to server" "$work/agent.log" || fail "the scan did not report $updates updates"
# The gaps after the one that ends the scan's pass.
scan_check_in=$(count "Checking in with server" "$work/agent.log")
sample_until_check_in $((scan_check_in + 1))
phase=after
sample_until_check_in $((scan_check_in + 1 + gaps_after_scan))

# The raw samples and logs stay for a look afterwards.
mkdir -p build/footprint
cp "$samples" "$work"/*.log build/footprint/

# Wall time of a local command (-status unless told otherwise) in
# microseconds, the median of $status_runs runs.
status_time() {
    (sandboxed "$work/agent" /bin/bash -c '
        runs=$1 program=$2
        shift 2
        for i in $(seq "$runs"); do
            start=$EPOCHREALTIME; "$program" "$@" >/dev/null 2>&1; end=$EPOCHREALTIME
            echo $(( ${end/./} - ${start/./} ))
        done' sh "$status_runs" "$agent" "${@:--status}") |
        sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}
exec_floor=$( (sandboxed "$work/agent" /bin/bash -c '
    for i in $(seq 21); do start=$EPOCHREALTIME; /bin/true; end=$EPOCHREALTIME
        echo $(( ${end/./} - ${start/./} )); done') | sort -n | awk '{v[NR] = $1} END {print v[11]}')
status_no_cache=$(status_time)
(sandboxed "$work/agent" "${agent_env[@]}" STUB_UPDATES=100 "$agent" -scan >/dev/null 2>&1) ||
    fail "the local scan failed"
status_small_cache=$(status_time)
(sandboxed "$work/agent" "${agent_env[@]}" "$agent" -scan >/dev/null 2>&1) || fail "the local scan failed"
status_cache=$(status_time)
export_cache=$(status_time -list-updates -export json)

awk -v updates="$updates" -v status_no_cache="$status_no_cache" -v status_cache="$status_cache" \
    -v status_small_cache="$status_small_cache" -v export_cache="$export_cache" \
    -v exec_floor="$exec_floor" -f scripts/footprint_report.awk build/footprint/samples.txt
