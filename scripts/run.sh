#!/bin/sh
# Sets up, builds, and shows the agent's main job on this one machine:
# starts the bundled local server, registers the agent with it, queues a
# "scan_updates", runs the agent until the server holds the update report,
# then prints what the server received and stops both.
#
# The agent runs as root inside a private mount namespace whose /etc,
# /var/lib and /var/cache are throw-away overlays, so the demo never touches this host's own
# agent identity (/etc/ostrelle) or package state; it does read the host's
# real package lists and run the real package tools.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "$(id -u)" -ne 0 ]; then
    echo "run.sh: run as root (the agent writes /etc/ostrelle and runs package tools)" >&2
    exit 1
fi

./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target halvane-agent halvane-devserver

work=$(mktemp -d /tmp/halvane-demo-XXXXXX)
mkdir -p "$work/etc-up" "$work/etc-work" "$work/lib-up" "$work/lib-work" \
    "$work/cache-up" "$work/cache-work"
server_pid=""
agent_pid=""
cleanup() {
    [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null || true
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

port=8080
url="http://127.0.0.1:$port"
echo "== starting the local server on $url (log: $work/server.log)"
./build/tools/halvane-devserver --listen "127.0.0.1:$port" --state "$work/server-state.json" \
    --check-in-interval 10 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 50); do
    curl -s -o /dev/null "$url/" && break
    sleep 0.1
done

# Everything the agent writes under /etc, /var/lib and /var/cache stays in $work.
in_sandbox() {
    SANDBOX="$work" unshare --mount --propagation private /bin/sh -c '
        mount -t overlay overlay -o "lowerdir=/etc,upperdir=$SANDBOX/etc-up,workdir=$SANDBOX/etc-work" /etc
        mount -t overlay overlay -o "lowerdir=/var/lib,upperdir=$SANDBOX/lib-up,workdir=$SANDBOX/lib-work" /var/lib
        mount -t overlay overlay -o "lowerdir=/var/cache,upperdir=$SANDBOX/cache-up,workdir=$SANDBOX/cache-work" /var/cache
        exec "$@"' sh "$@"
}

echo "== registering the agent"
in_sandbox "$root/build/halvane-agent" -register -server "$url"
agent_id=$(sed -n 's/.*"agent_id": "\([0-9a-f-]*\)".*/\1/p' "$work/etc-up/ostrelle/config.json")

echo "== queueing scan_updates for $agent_id"
./build/tools/halvane-devserver queue "$agent_id" scan_updates \
    --server "$url" --state "$work/server-state.json"

echo "== running the agent (log: $work/agent.log); waiting for its update report"
in_sandbox "$root/build/halvane-agent" 2>"$work/agent.log" &
agent_pid=$!
shown=""
for _ in $(seq 180); do
    if grep -q -e "Reported .* updates to server" -e "No updates found" \
            -e "Error scanning updates" "$work/agent.log"; then
        shown=yes
        break
    fi
    sleep 1
done
echo "== the agent's log"
cat "$work/agent.log"
echo "== what the server received (update reports and command logs)"
./build/tools/halvane-devserver show "$agent_id" --server "$url" --state "$work/server-state.json"
[ -n "$shown" ] || { echo "run.sh: no scan result within 3 minutes" >&2; exit 1; }
echo "== done; the agent and the server are stopped"
