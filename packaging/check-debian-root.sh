#!/bin/sh
# Installs the Debian package with apt-get into a fresh minimal Debian root
# (mmdebstrap --variant=apt of SUITE, cached under CACHE) and runs the agent
# there: -version, a terminal scan against the root's real apt, and a
# registration plus a server-requested scan against halvane-devserver on
# 127.0.0.1. Then the maintainer scripts, with a stub systemctl that records
# its calls: install and remove without a running systemd, the upgrade's
# queued try-restart, policy-rc.d's veto, an enabled unit kept across an
# upgrade, stop on remove, and purge removing the agent's state and identity.
# For bookworm, the RPM package's scriptlets run the same way through rpm
# --root.
#
# Everything runs in a private mount namespace on an overlay of the cached
# root, so the cache stays as mmdebstrap made it and a second run only
# refreshes the package lists. Needs root (exits 77, "skipped", without it)
# and Debian's archive (the mirror of /etc/apt/sources.list*, or
# HALVANE_DEBIAN_MIRROR).
#
#   check-debian-root.sh SUITE CACHE DIST VERSION DEVSERVER FAST_SLEEP_LIBRARY
set -eu

[ $# -eq 6 ] || { echo "usage: $0 SUITE CACHE DIST VERSION DEVSERVER FAST_SLEEP_LIBRARY" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then
    echo "check-debian-root: needs root for mmdebstrap and a private mount namespace" >&2
    exit 77
fi
if [ -z "${HALVANE_ROOT_IN_NAMESPACE:-}" ]; then
    exec env HALVANE_ROOT_IN_NAMESPACE=1 unshare --mount --propagation private sh "$0" "$@"
fi
suite=$1
mkdir -p "$2"
cache=$(cd "$2" && pwd)
dist=$(cd "$3" && pwd)
version=$4
devserver=$5
fast_sleep=$6
deb_name=halvane-agent_${version}_amd64.deb
rpm_file=$dist/halvane-agent-$version-1.x86_64.rpm
unit=halvane-agent.service
export LC_ALL=C

failures=0
fail() {
    echo "check-debian-root ($suite): $*" >&2
    failures=$((failures + 1))
}
step() { echo "== $suite: $*"; }

# --- the cached root ---------------------------------------------------------
mirror() {
    [ -z "${HALVANE_DEBIAN_MIRROR:-}" ] || { echo "$HALVANE_DEBIAN_MIRROR"; return; }
    found=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
        sed -n -e 's|^URIs: *\(.*/debian\)/*$|\1|p' -e 's|^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*/debian\)/* .*|\2|p' |
        head -n 1)
    echo "${found:-http://deb.debian.org/debian}"
}
lower=$cache/$suite
archives=$cache/$suite.archives
mkdir -p "$archives/partial"
(
    flock 9
    # A month-old root is made again, so that it does not drift too far from
    # the archive it was made from.
    if [ -d "$lower" ] && [ -n "$(find "$lower" -maxdepth 0 -mtime +30)" ]; then
        rm -rf --one-file-system "$lower"
    fi
    if [ ! -d "$lower" ]; then
        step "making the root with mmdebstrap from $(mirror)"
        rm -rf --one-file-system "$lower.new"
        mmdebstrap --quiet --variant=apt --mode=root "$suite" "$lower.new" "$(mirror)" ||
            { echo "check-debian-root: mmdebstrap $suite failed" >&2; exit 1; }
        mv "$lower.new" "$lower"
    fi
) 9>"$cache/$suite.lock"

# --- the session: an overlay over the root, discarded at the end -------------
work=$(mktemp -d "$cache/session.$suite.XXXXXX")
merged=$work/merged
server_pid=""
agent_pid=""
cleanup() {
    status=$?
    [ -z "$agent_pid" ] || kill "$agent_pid" 2>/dev/null || true
    [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    umount -R "$merged" 2>/dev/null || true
    rm -rf --one-file-system "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$work/upper" "$work/work" "$merged"
mount -t overlay overlay -o "lowerdir=$lower,upperdir=$work/upper,workdir=$work/work" "$merged"
mount -t proc proc "$merged/proc"
mount --rbind /dev "$merged/dev"
mount -t tmpfs tmpfs "$merged/run"
mount -t tmpfs tmpfs "$merged/tmp"
mount --bind "$archives" "$merged/var/cache/apt/archives"
rm -f "$merged/etc/resolv.conf"
cp /etc/resolv.conf "$merged/etc/resolv.conf"

in_root() {
    chroot "$merged" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive "$@"
}
# Runs a command in the root; on failure prints its output and stops.
must() {
    if ! in_root "$@" >"$work/out" 2>&1; then
        cat "$work/out" >&2
        fail "failed in the root: $*"
        exit 1
    fi
}
installed() { in_root dpkg-query -W -f '${db:Status-Abbrev}' "$1" 2>/dev/null | grep -q '^ii'; }

# Records every call, one line each; nothing else of systemd is in the root.
calls=$merged/tmp/systemctl.calls
cat >"$merged/usr/bin/systemctl" <<'EOF'
#!/bin/sh
echo "$*" >>/tmp/systemctl.calls
EOF
chmod 755 "$merged/usr/bin/systemctl"
: >"$calls"
expect_calls() {
    want=$(printf '%s\n' "$@")
    got=$(cat "$calls")
    [ "$got" = "$want" ] || fail "$what: systemctl was called with
${got:-(nothing)}
instead of
${want:-(nothing)}"
    : >"$calls"
}

# A package with an update in a local repository, for the scans to find.
repo=$merged/tmp/repo
make_probe() {
    mkdir -p "$work/probe-$1/DEBIAN" "$repo"
    printf 'Package: halvane-probe\nVersion: %s\nArchitecture: all\nMaintainer: Test <test@halvane.example>\nDescription: probe package\n' \
        "$1" >"$work/probe-$1/DEBIAN/control"
    dpkg-deb --root-owner-group --build "$work/probe-$1" "$repo/halvane-probe_$1_all.deb" >/dev/null
}
make_probe 1.0
make_probe 1.1
(cd "$repo" && apt-ftparchive packages . >Packages)
echo 'deb [trusted=yes] file:/tmp/repo ./' >"$merged/etc/apt/sources.list.d/halvane-probe.list"
cp "$dist/$deb_name" "$merged/tmp/$deb_name"
cp "$fast_sleep" "$merged/tmp/fast_sleep.so"

step "apt-get update; the probe package at 1.0"
must apt-get update -q
must apt-get install -y -q halvane-probe=1.0

# --- install without a running systemd ---------------------------------------
step "apt-get install ./$deb_name"
must sh -c "cd /tmp && apt-get install -y -q ./$deb_name"
installed halvane-agent || fail "halvane-agent is not installed"
for package in sudo ca-certificates; do
    installed "$package" || fail "the recommended $package was not installed"
done
in_root dpkg-query -W -f '${Package} ${db:Status-Abbrev}\n' 'libcurl4*' | grep -q ' ii' ||
    fail "no libcurl4 package was installed"
what="an install without systemd" expect_calls
wants=$merged/etc/systemd/system/multi-user.target.wants/$unit
[ ! -e "$wants" ] && [ ! -L "$wants" ] || fail "the install enabled the unit"
[ -e "$merged/var/lib/systemd/deb-systemd-helper-enabled/$unit.dsh-also" ] ||
    fail "deb-systemd-helper keeps no state for the unit"

step "halvane-agent -version"
[ "$(in_root halvane-agent -version 2>&1)" = "halvane-agent $version" ] ||
    fail "-version printed '$(in_root halvane-agent -version 2>&1)'"

step "halvane-agent -scan -export json"
in_root halvane-agent -scan -export json >"$work/scan.json" 2>"$work/scan.err" ||
    { cat "$work/scan.err" >&2; fail "-scan -export json failed"; }
probe_found='
import json, sys
items = json.load(open(sys.argv[1])) or []
sys.exit(0 if any(i["package_type"] == "apt" and i["package_name"] == "halvane-probe"
                  and i["current_version"] == "1.0" and i["available_version"] == "1.1"
                  for i in items) else 1)
'
python3 -c "$probe_found" "$work/scan.json" ||
    fail "the scan's export does not list halvane-probe 1.0 -> 1.1: $(cat "$work/scan.json") $(cat "$work/scan.err")"

# --- registration and a server-requested scan --------------------------------
step "registration and a scan_updates against halvane-devserver"
"$devserver" --listen 127.0.0.1:0 --state "$work/server.json" --check-in-interval 5 \
    2>"$work/server.log" &
server_pid=$!
url=""
for _ in $(seq 100); do
    url=$(sed -n 's/^halvane-devserver: listening on \(http[^,]*\),.*/\1/p' "$work/server.log")
    [ -n "$url" ] && break
    sleep 0.1
done
[ -n "$url" ] || { cat "$work/server.log" >&2; fail "the local server did not start"; exit 1; }
must halvane-agent -register -server "$url"
agent_id=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["agent_id"])' \
    "$merged/etc/ostrelle/config.json")
server() { "$devserver" "$@" --server "$url" --state "$work/server.json"; }
command_id=$(server queue "$agent_id" scan_updates | python3 -c 'import json, sys; print(json.load(sys.stdin)["id"])')
# Not through in_root: $! must be the agent's own pid (chroot and env exec).
chroot "$merged" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    LD_PRELOAD=/tmp/fast_sleep.so HALVANE_TEST_SLEEP_DIVISOR=20 halvane-agent \
    >"$work/agent.log" 2>&1 &
agent_pid=$!
scan_reported='
import json, sys
agent, command, version = json.load(sys.stdin), sys.argv[1], sys.argv[2]
logs = [r["report"] for r in agent["log_reports"] if r["report"]["command_id"] == command]
updates = [u for r in agent["update_reports"] if r["report"]["command_id"] == command
           for u in (r["report"]["updates"] or [])]
probe = [u for u in updates if u["package_name"] == "halvane-probe" and u["available_version"] == "1.1"]
sys.exit(0 if logs and logs[0]["result"] == "success" and probe
         and agent["last_metrics"]["version"] == version else 1)
'
reported=""
for _ in $(seq 600); do
    if server show "$agent_id" 2>/dev/null | python3 -c "$scan_reported" "$command_id" "$version"; then
        reported=yes
        break
    fi
    kill -0 "$agent_pid" 2>/dev/null || break
    sleep 0.2
done
[ -n "$reported" ] || fail "the server holds no successful scan with halvane-probe from agent $version:
$(server show "$agent_id" 2>&1)
agent log:
$(cat "$work/agent.log")"
kill -TERM "$agent_pid"
agent_status=0
wait "$agent_pid" || agent_status=$?
agent_pid=""
[ "$agent_status" -eq 0 ] || fail "the agent exited with status $agent_status on SIGTERM: $(tail -n 5 "$work/agent.log")"
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=""

# --- the maintainer scripts with a running systemd ---------------------------
mkdir -p "$merged/run/systemd/system"

step "an upgrade queues a try-restart"
must sh -c "cd /tmp && apt-get install -y -q --reinstall ./$deb_name"
what="an upgrade" expect_calls "--system daemon-reload" "--system --no-block try-restart $unit"

step "policy-rc.d forbids the restart"
printf '#!/bin/sh\nexit 101\n' >"$merged/usr/sbin/policy-rc.d"
chmod 755 "$merged/usr/sbin/policy-rc.d"
must sh -c "cd /tmp && apt-get install -y -q --reinstall ./$deb_name"
what="an upgrade under policy-rc.d's 101" expect_calls "--system daemon-reload"
rm -f "$merged/usr/sbin/policy-rc.d"

step "an enabled unit stays enabled across an upgrade"
# As "systemctl enable" would.
mkdir -p "${wants%/*}"
ln -s "/usr/lib/systemd/system/$unit" "$wants"
must sh -c "cd /tmp && apt-get install -y -q --reinstall ./$deb_name"
: >"$calls"
[ -L "$wants" ] || fail "the upgrade disabled the unit"

step "apt-get remove stops the agent and keeps its files"
must apt-get remove -y -q halvane-agent
what="a removal" expect_calls "stop $unit" "--system daemon-reload"
[ -f "$merged/etc/ostrelle/config.json" ] || fail "removal deleted the identity"
[ -d "$merged/var/lib/ostrelle" ] || fail "removal deleted /var/lib/ostrelle"

step "dpkg --purge removes the agent's state and identity"
must dpkg --purge halvane-agent
# deb-systemd-helper reloads systemd itself after removing the symlink.
what="a purge" expect_calls "daemon-reload"
for gone in /etc/ostrelle /var/lib/ostrelle "/var/lib/systemd/deb-systemd-helper-enabled/$unit.dsh-also"; do
    [ ! -e "$merged$gone" ] || fail "purge left $gone"
done
[ ! -L "$wants" ] || fail "purge left the unit's symlink"

step "a fresh install with systemd running only reloads"
must sh -c "cd /tmp && apt-get install -y -q ./$deb_name"
what="a fresh install" expect_calls "--system daemon-reload"
[ ! -L "$wants" ] || fail "the install enabled the unit"
must dpkg --purge halvane-agent
: >"$calls"

# --- the RPM package's scriptlets (once) ---------------------------------------
if [ "$suite" = bookworm ]; then
    rpm_in_root() { rpm --root "$merged" --nosignature --nodeps "$@" >"$work/rpm.out" 2>&1 || {
        cat "$work/rpm.out" >&2
        fail "rpm $*"
    }; }
    step "the RPM's scriptlets through rpm --root"
    rpm --root "$merged" --initdb
    cp "$rpm_file" "$merged/tmp/"
    rpm_in_root -i "$rpm_file"
    what="an RPM install" expect_calls "daemon-reload"
    [ "$(in_root halvane-agent -version 2>&1)" = "halvane-agent $version" ] ||
        fail "the RPM's binary printed '$(in_root halvane-agent -version 2>&1)'"
    rpm_in_root -U --replacepkgs "$rpm_file"
    what="an RPM upgrade" expect_calls "daemon-reload" "daemon-reload" "--no-block try-restart $unit"
    rpm_in_root -e halvane-agent
    what="an RPM erase" expect_calls "--no-reload disable $unit" "stop $unit" "daemon-reload"
    rm -r "$merged/run/systemd/system"
    rpm_in_root -i "$rpm_file"
    rpm_in_root -e halvane-agent
    what="an RPM install and erase without systemd" expect_calls "--no-reload disable $unit"
fi

[ "$failures" -eq 0 ] || exit 1
echo "check-debian-root: $deb_name installs and runs on Debian $suite"
