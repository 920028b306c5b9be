#!/bin/sh
# Sets up, builds, and shows the agent's main job on this one machine:
# starts the bundled local server, registers the agent with it, queues a
# command (a "scan_updates" unless told otherwise), runs the agent until the
# server holds the command's result, then summarises what the server holds
# and stops both.
#
#   ./scripts/run.sh [TYPE [KEY=VALUE...]]
#   ./scripts/run.sh dry_run_update package_type=apt package_name=tzdata update_id=u1
#
# The agent runs as root inside a private mount namespace whose /etc,
# /var/lib and /var/cache are throw-away overlays, so the demo never touches
# this host's own agent identity (/etc/ostrelle) or package state; it does
# read the host's real package lists and run the real package tools. The
# server's whole state and both logs stay in a folder named at the end.
#
# HALVANE_DEMO_BUILD=DIR runs the programs of that build directory as they
# stand, without setup or build (the test of this script does).
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "$(id -u)" -ne 0 ]; then
    echo "run.sh: run as root (the agent writes /etc/ostrelle and runs package tools)" >&2
    exit 1
fi
command_type=${1:-scan_updates}
[ $# -eq 0 ] || shift

keep=$(mktemp -d /tmp/halvane-demo-XXXXXX)
if [ -n "${HALVANE_DEMO_BUILD:-}" ]; then
    build=$(cd "$HALVANE_DEMO_BUILD" && pwd)
else
    build=$root/build
    ./scripts/setup.sh
    echo "== building (log: $keep/build.log)"
    if ! { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
           cmake --build build --target halvane-agent halvane-devserver; } >"$keep/build.log" 2>&1; then
        cat "$keep/build.log" >&2
        exit 1
    fi
fi
agent=$build/halvane-agent
devserver=$build/tools/halvane-devserver

# The overlays' layers; only the logs and the server's state are kept.
sandbox=$keep/sandbox
mkdir -p "$sandbox/etc-up" "$sandbox/etc-work" "$sandbox/lib-up" "$sandbox/lib-work" \
    "$sandbox/cache-up" "$sandbox/cache-work"
server_pid=""
agent_pid=""
cleanup() {
    status=$?
    [ -z "$agent_pid" ] || kill "$agent_pid" 2>/dev/null || true
    [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
    [ -z "$agent_pid" ] || wait "$agent_pid" 2>/dev/null || true
    [ -z "$server_pid" ] || wait "$server_pid" 2>/dev/null || true
    rm -rf "$sandbox"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A free port, so that a server already on 8080 does not get in the way.
"$devserver" --listen 127.0.0.1:0 --state "$keep/server-state.json" \
    --check-in-interval 10 2>"$keep/server.log" &
server_pid=$!
url=""
for _ in $(seq 100); do
    url=$(sed -n 's/^halvane-devserver: listening on \(http[^,]*\),.*/\1/p' "$keep/server.log")
    [ -n "$url" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$url" ]; then
    cat "$keep/server.log" >&2
    echo "run.sh: the local server did not start" >&2
    exit 1
fi
echo "== the local server listens on $url"
devserver_at() { "$devserver" "$@" --server "$url" --state "$keep/server-state.json"; }

# Everything the agent writes under /etc, /var/lib and /var/cache stays in
# $sandbox. The shell execs unshare, which execs the agent: run in a
# subshell, the subshell's pid is the agent's own.
in_sandbox() {
    SANDBOX="$sandbox" exec unshare --mount --propagation private /bin/sh -c '
        mount -t overlay overlay -o "lowerdir=/etc,upperdir=$SANDBOX/etc-up,workdir=$SANDBOX/etc-work" /etc
        mount -t overlay overlay -o "lowerdir=/var/lib,upperdir=$SANDBOX/lib-up,workdir=$SANDBOX/lib-work" /var/lib
        mount -t overlay overlay -o "lowerdir=/var/cache,upperdir=$SANDBOX/cache-up,workdir=$SANDBOX/cache-work" /var/cache
        unset SANDBOX
        exec "$@"' sh "$@"
}

echo "== registering the agent"
(in_sandbox "$agent" -register -server "$url") >"$keep/agent.log" 2>&1 || {
    cat "$keep/agent.log" >&2
    exit 1
}
agent_id=$(sed -n 's/.*"agent_id": "\([0-9a-f-]*\)".*/\1/p' "$sandbox/etc-up/ostrelle/config.json")

command_id=$(devserver_at queue "$agent_id" "$command_type" "$@" |
    sed -n 's/.*"id": *"\([^"]*\)".*/\1/p' | head -n 1)
echo "== queued $command_type ($command_id) for agent $agent_id"

echo "== running the agent until the server holds the result (log: $keep/agent.log)"
(in_sandbox "$agent") >>"$keep/agent.log" 2>&1 &
agent_pid=$!

# Done when the command's log report is in, and for a scan that found
# something, its update report too.
done_test='
import json, sys
agent, command = json.load(sys.stdin), sys.argv[1]
logs = [r["report"] for r in agent["log_reports"] if r["report"]["command_id"] == command]
updates = [r for r in agent["update_reports"] if r["report"]["command_id"] == command]
sys.exit(0 if logs and (updates or "Total Updates Found" not in logs[0]["stdout"]) else 1)
'
deadline=$(($(date +%s) + 180))
finished=""
while [ "$(date +%s)" -lt "$deadline" ]; do
    if devserver_at show "$agent_id" 2>/dev/null | python3 -c "$done_test" "$command_id"; then
        finished=yes
        break
    fi
    kill -0 "$agent_pid" 2>/dev/null || break
    sleep 1
done
kill "$agent_pid" 2>/dev/null || true
wait "$agent_pid" 2>/dev/null || true
agent_pid=""

echo "== the agent's log"
cat "$keep/agent.log"

summary='
import collections, json, sys
agent, command = json.load(sys.stdin), sys.argv[1]
print("== what the server holds for agent", agent["agent_id"])
for received in agent["update_reports"]:
    report = received["report"]
    updates = report["updates"] or []
    print("  update report for %s: %d updates" % (report["command_id"], len(updates)))
    by_type = collections.defaultdict(collections.Counter)
    for u in updates:
        by_type[u["package_type"]][u["severity"] or "none"] += 1
    for kind, severities in sorted(by_type.items()):
        parts = ", ".join("%d %s" % (n, s) for s, n in severities.most_common())
        print("    %s: %d (%s)" % (kind, sum(severities.values()), parts))
for received in agent["dependency_reports"]:
    report = received["report"]
    print("  dependencies of %s: %s" % (report["package_name"], " ".join(report["dependencies"] or []) or "none"))
for received in agent["log_reports"]:
    report = received["report"]
    if report["command_id"] != command:
        continue
    print("  %s %s: %s, exit code %d" % (report["action"] or "command", report["command_id"],
                                         report["result"], report["exit_code"]))
    for line in (report["stdout"] or "").splitlines():
        print("    " + line)
apt = [u["package_name"] for r in agent["update_reports"] for u in (r["report"]["updates"] or [])
       if u["package_type"] == "apt"]
open(sys.argv[2], "w").write(apt[0] if apt else "tzdata")
'
devserver_at show "$agent_id" | python3 -c "$summary" "$command_id" "$sandbox/package" || true
package=$(cat "$sandbox/package" 2>/dev/null || echo tzdata)
echo "== kept in $keep: server-state.json (all the server holds), server.log, agent.log"
echo "== the programs: $agent and $devserver"
echo "== next, to try"
echo "  $agent -scan -color=always | less -R"
echo "      scan this host and page through its updates"
echo "  $agent -list-updates -export json"
echo "      the last scan's updates for other tools; -status shows the agent and that scan's age"
echo "  ./scripts/run.sh dry_run_update package_type=apt package_name=$package update_id=u1"
echo "      a dry run of one package through the local server"
[ -n "$finished" ] || { echo "run.sh: no result for $command_type within 3 minutes" >&2; exit 1; }
echo "== done; the agent and the server are stopped"
