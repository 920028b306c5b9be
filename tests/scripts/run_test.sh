#!/bin/sh
# scripts/run.sh on an existing build, with apt, apt-get, dnf and rpm stubbed
# on PATH (two APT updates, no DNF ones), no Docker Engine, and the sleeps of
# every program it starts shortened: it must end with the summary and leave
# no process of the demo behind. Needs root (exits 77, "skipped", without it).
#
#   run_test.sh SOURCE_DIR BUILD_DIR FAST_SLEEP_LIBRARY
set -eu

[ $# -eq 3 ] || { echo "usage: $0 SOURCE_DIR BUILD_DIR FAST_SLEEP_LIBRARY" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then
    echo "run_test: run.sh needs root" >&2
    exit 77
fi
source_dir=$1
build=$2
fast_sleep=$3

scratch=$(mktemp -d)
kept=""
trap 'rm -rf "$scratch" ${kept:+"$kept"}' EXIT
stubs=$scratch/stubs
mkdir "$stubs"
cat >"$stubs/apt" <<'STUB'
#!/bin/sh
echo 'Listing...'
echo 'openssl/bookworm-security 3.0.15-1~deb12u1 amd64 [upgradable from: 3.0.14-1~deb12u2]'
echo 'tzdata/bookworm-updates 2025a-0+deb12u1 all [upgradable from: 2024a-0+deb12u1]'
STUB
printf '#!/bin/sh\nexit 0\n' >"$stubs/apt-get"
printf '#!/bin/sh\nexit 0\n' >"$stubs/dnf"
printf '#!/bin/sh\nexit 1\n' >"$stubs/rpm"
chmod 755 "$stubs"/*

# Every process run.sh starts inherits this mark, so any left behind is found.
mark=halvane-run-test-$$-$(date +%s%N)
status=0
env PATH="$stubs:$PATH" DOCKER_HOST="unix://$scratch/no-docker.sock" \
    HALVANE_DEMO_BUILD="$build" HALVANE_DEMO_MARK="$mark" \
    LD_PRELOAD="$fast_sleep" HALVANE_TEST_SLEEP_DIVISOR=20 \
    sh "$source_dir/scripts/run.sh" >"$scratch/out" 2>&1 </dev/null || status=$?

failures=0
fail() {
    echo "run_test: $*" >&2
    failures=$((failures + 1))
}
[ "$status" -eq 0 ] || fail "run.sh exited with $status"

left=""
for environ in /proc/[0-9]*/environ; do
    # Processes this shell may not look into are not the demo's.
    if { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qx "HALVANE_DEMO_MARK=$mark"; then
        pid=${environ#/proc/}
        pid=${pid%/environ}
        left="$left $pid:$(cat "/proc/$pid/comm" 2>/dev/null)"
        kill "${pid}" 2>/dev/null || true
    fi
done
[ -z "$left" ] || fail "processes of the demo were left running:$left"

out=$scratch/out
kept=$(sed -n 's/^== kept in \([^:]*\):.*/\1/p' "$out")
for expected in \
    "  update report for .*: 2 updates" \
    "    apt: 2 (1 important, 1 moderate)" \
    "  scan_updates .*: success, exit code 0" \
    "== the programs: $build/halvane-agent and $build/tools/halvane-devserver" \
    "  $build/halvane-agent -list-updates -export json" \
    ".*; -status shows .*" \
    "  ./scripts/run.sh dry_run_update package_type=apt package_name=openssl update_id=u1" \
    "== done; the agent and the server are stopped"; do
    grep -qx -- "$expected" "$out" || fail "the output lacks a line \"$expected\""
done
if [ -z "$kept" ] || [ ! -d "$kept" ]; then
    fail "no kept folder named: '$kept'"
else
    for file in server-state.json server.log agent.log; do
        [ -s "$kept/$file" ] || fail "the kept folder lacks $file"
    done
    [ ! -e "$kept/sandbox" ] || fail "the overlays' layers were kept"
fi
lines=$(wc -l <"$out")
[ "$lines" -le 80 ] || fail "run.sh printed $lines lines"

if [ "$failures" -ne 0 ] || [ -n "${RUN_TEST_VERBOSE:-}" ]; then
    echo "--- run.sh printed:" >&2
    cat "$out" >&2
    exit 1
fi
echo "run_test: run.sh showed the scan and stopped everything it started"
