#!/bin/sh
# Builds the Debian package in a build directory (cpack) and checks it
# without installing it: this host's dpkg database is never touched. The
# package is unpacked into a scratch root, where its fields, its files and
# their modes, the binary it ships, its manual page and its systemd unit are
# checked; the unit is verified by systemd-analyze inside that root, so that
# ExecStart= must name the packaged binary.
#
#   check-package.sh BUILD_DIR VERSION [CPACK]
set -eu

[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR VERSION [CPACK]" >&2; exit 2; }
build=$1
version=$2
cpack=${3:-cpack}

failures=0
fail() {
    echo "check-package: $*" >&2
    failures=$((failures + 1))
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if ! (cd "$build" && "$cpack" -G DEB) >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log" >&2
    echo "check-package: cpack failed" >&2
    exit 1
fi
deb=$build/halvane-agent_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "check-package: cpack made no $deb" >&2; exit 1; }

# --- control fields ---------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = halvane-agent ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Recommends)" = "sudo (>= 1.9.10)" ] || fail "Recommends is '$(field Recommends)'"
# The binary needs only what every supported release has under these names.
depends=$(field Depends | tr ',' '\n' | sed 's/(.*)//; s/ //g' | LC_ALL=C sort | tr '\n' ' ')
[ "$depends" = "libc6 libcurl4 libgcc-s1 libstdc++6 " ] || fail "Depends is '$(field Depends)'"

# --- the archive: exactly these files, owned by root, with these modes ------
dpkg-deb -c "$deb" >"$scratch/contents"
expected="./usr/bin/halvane-agent -rwxr-xr-x
./usr/lib/systemd/system/halvane-agent.service -rw-r--r--
./usr/share/doc/halvane-agent/README.md -rw-r--r--
./usr/share/doc/halvane-agent/sudoers.halvane-agent -rw-r--r--
./usr/share/man/man8/halvane-agent.8.gz -rw-r--r--"
files=$(awk '$1 !~ /^d/ { print $6, $1 }' "$scratch/contents" | LC_ALL=C sort)
[ "$files" = "$expected" ] || fail "unexpected contents:
$files"
if awk '$2 != "root/root"' "$scratch/contents" | grep -q .; then
    fail "files not owned by root:
$(awk '$2 != "root/root"' "$scratch/contents")"
fi

root=$scratch/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$scratch/control"
(cd "$root" && md5sum --quiet -c "$scratch/control/md5sums") >&2 || fail "md5sums do not match"
for script in postinst prerm postrm; do
    [ -x "$scratch/control/$script" ] || fail "$script missing or not executable"
    sh -n "$scratch/control/$script" || fail "$script does not parse"
done

# --- the binary --------------------------------------------------------------
agent=$root/usr/bin/halvane-agent
file -b "$agent" | grep -q ', stripped' || fail "the binary is not stripped: $(file -b "$agent")"
if "$agent" -h >"$scratch/help" 2>&1; then
    grep -q 'Register agent with server' "$scratch/help" || fail "-h printed no usage: $(cat "$scratch/help")"
else
    fail "the packaged binary's -h failed: $(cat "$scratch/help")"
fi

# --- the manual page -------------------------------------------------------
page=$root/usr/share/man/man8/halvane-agent.8.gz
if gzip -t "$page" 2>/dev/null; then
    out=$(gzip -dc "$page" | groff -ww -z -man -Tutf8 2>&1) || fail "groff failed on the manual page"
    [ -z "$out" ] || fail "groff warns about the manual page: $out"
    gzip -dc "$page" | grep -q '^\.TH HALVANE-AGENT 8 ' || fail "the manual page has no HALVANE-AGENT(8) title"
else
    fail "the manual page is not gzip-compressed"
fi

# --- the unit ----------------------------------------------------------------
unit_dir=$root/usr/lib/systemd/system
unit=$unit_dir/halvane-agent.service
grep -qx 'ExecStart=/usr/bin/halvane-agent' "$unit" || fail "ExecStart= does not name /usr/bin/halvane-agent"
grep -qx 'Documentation=file:/usr/share/doc/halvane-agent/README.md' "$unit" ||
    fail "Documentation= does not name the packaged README"
# The agent speaks the notify protocol and stops by itself on SIGTERM; the
# stop timeout must leave a running installation its deadline.
for setting in Type=notify WatchdogSec=5min KillMode=mixed TimeoutStopSec=62min; do
    grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done
# The targets the unit is ordered against come from this host's systemd.
for target in /usr/lib/systemd/system/*.target /lib/systemd/system/*.target; do
    [ -f "$target" ] || continue
    [ -e "$unit_dir/${target##*/}" ] || cp "$target" "$unit_dir/"
done
# systemd-analyze exits 0 on unknown or malformed settings and only prints
# them, so any output counts as a failure.
if ! out=$(systemd-analyze verify --root="$root" "$unit" 2>&1) || [ -n "$out" ]; then
    fail "systemd-analyze verify: $out"
fi

[ "$failures" -eq 0 ] || exit 1
echo "check-package: $deb is sound"
