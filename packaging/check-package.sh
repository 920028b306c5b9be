#!/bin/sh
# Checks the two packages that scripts/package.sh made, without installing
# them: this host's dpkg and rpm databases are never touched.
#
# The Debian package is unpacked into a scratch root, where its fields, its
# files and their modes, the binary it ships, its manual page, its copyright
# and changelog and its systemd unit are checked (the unit by systemd-analyze
# inside that root, so ExecStart= must name the packaged binary), and lintian
# must report no error and no warning that packaging/README.md does not
# explain. The RPM package's requirements, files, tags and scriptlets are
# read with rpm -qp, its binary must be the Debian package's, and rpmlint
# (with packaging/rpm/rpmlint.toml) must report no error and no unexplained
# warning.
#
#   check-package.sh DIST VERSION
set -eu

[ $# -eq 2 ] || { echo "usage: $0 DIST VERSION" >&2; exit 2; }
dist=$(cd "$1" && pwd)
version=$2
here=$(cd "$(dirname "$0")" && pwd)
readme=$here/README.md
export LC_ALL=C

failures=0
fail() {
    echo "check-package: $*" >&2
    failures=$((failures + 1))
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

deb=$dist/halvane-agent_${version}_amd64.deb
rpm_file=$dist/halvane-agent-$version-1.x86_64.rpm
for tool in lintian rpmlint rpm rpm2cpio cpio dpkg-deb systemd-analyze groff; do
    command -v "$tool" >/dev/null || { echo "check-package: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
for package in "$deb" "$rpm_file"; do
    [ -f "$package" ] || { echo "check-package: no $package" >&2; exit 1; }
done

# Every warning tag a linter printed must be named in packaging/README.md,
# where it is explained; `$1` is the linter's output, `$2` its name.
warnings_explained() {
    for tag in $(printf '%s\n' "$1" | sed -n "$3" | sort -u); do
        grep -q "\`$tag\`" "$readme" || fail "$2 warns $tag, which packaging/README.md does not explain"
    done
}

# --- the Debian package: control fields -----------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
expect_field() {
    [ "$(field "$1")" = "$2" ] || fail "$1 is '$(field "$1")', not '$2'"
}
expect_field Package halvane-agent
expect_field Version "$version"
expect_field Architecture amd64
expect_field Depends "libc6 (>= 2.34), libstdc++6 (>= 11), libgcc-s1, libcurl4 (>= 7.81)"
expect_field Recommends "sudo, ca-certificates"
expect_field Section admin
case $(field Maintainer) in
    *'<'*@*.*'>') ;;
    *) fail "Maintainer has no mail address: $(field Maintainer)" ;;
esac
case $(field Maintainer) in
    *@localhost* | *.localdomain*) fail "Maintainer is a local address: $(field Maintainer)" ;;
esac
[ "$(field Description | wc -l)" -ge 5 ] || fail "the description has no extended part"

# --- the archive: exactly these files, owned by root, with these modes ------
dpkg-deb -c "$deb" >"$scratch/contents"
expected="./usr/bin/halvane-agent -rwxr-xr-x
./usr/lib/systemd/system/halvane-agent.service -rw-r--r--
./usr/share/doc/halvane-agent/README.md -rw-r--r--
./usr/share/doc/halvane-agent/changelog.gz -rw-r--r--
./usr/share/doc/halvane-agent/copyright -rw-r--r--
./usr/share/doc/halvane-agent/sudoers.halvane-agent -rw-r--r--
./usr/share/man/man8/halvane-agent.8.gz -rw-r--r--"
files=$(awk '$1 !~ /^d/ { print $6, $1 }' "$scratch/contents" | sort)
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
grep -q -- '--no-block try-restart' "$scratch/control/postinst" ||
    fail "postinst does not queue the upgrade's restart without waiting"

doc=$root/usr/share/doc/halvane-agent
head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not machine-readable"
grep -q 'No licence has been stated' "$doc/copyright" || fail "the copyright file does not say that no licence is stated"
deb_license=$(sed -n 's/^License: //p' "$doc/copyright" | sort -u)
changelog_top=$(gzip -dc "$doc/changelog.gz" | head -n 1)
case $changelog_top in
    "halvane-agent ($version) "*) ;;
    *) fail "the changelog starts with '$changelog_top'" ;;
esac
gzip -dc "$doc/changelog.gz" | grep -q '/etc/ostrelle' || fail "the changelog does not say what purge removes"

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

# --- lintian -------------------------------------------------------------------
lintian_status=0
lintian_out=$(lintian --pedantic "$deb" 2>&1) || lintian_status=$?
lintian_out=$(printf '%s\n' "$lintian_out" | grep -v '^running with root privileges' || true)
# 1 means errors (reported below); more means lintian itself failed.
[ "$lintian_status" -le 1 ] || fail "lintian failed ($lintian_status): $lintian_out"
printf '%s\n' "$lintian_out" | grep -q '^E: ' && fail "lintian reports errors:
$lintian_out"
warnings_explained "$lintian_out" lintian 's/^[WI]: halvane-agent: \([a-z0-9-]*\).*/\1/p'

# --- the RPM package -----------------------------------------------------------
query() { rpm -qp --nosignature "$@" "$rpm_file" 2>/dev/null; }
requires=$(query --requires | sort -u)
for needed in 'libcurl.so.4()(64bit)' 'glibc >= 2.34'; do
    printf '%s\n' "$requires" | grep -qxF "$needed" || fail "the RPM does not require $needed"
done
# Only RPM names: the shell for the scriptlets, glibc, the sonames of glibc,
# libgcc, libstdc++ and libcurl, and rpm's own features.
unexpected=$(printf '%s\n' "$requires" | grep -v \
    -e '^/bin/sh$' -e '^glibc >= 2\.34$' -e '^rtld(GNU_HASH)$' -e '^rpmlib(' \
    -e '^libc\.so\.6(' -e '^libm\.so\.6(' -e '^libgcc_s\.so\.1(' -e '^libstdc++\.so\.6(' \
    -e '^libcurl\.so\.4()(64bit)$' || true)
[ -z "$unexpected" ] || fail "the RPM requires what a DNF host may not have:
$unexpected"
newest_glibc=$(printf '%s\n' "$requires" | sed -n 's/^libc\.so\.6(GLIBC_\([0-9.]*\))(64bit)$/\1/p' | sort -V | tail -n 1)
[ "$(printf '%s\n2.34\n' "$newest_glibc" | sort -V | tail -n 1)" = 2.34 ] ||
    fail "the RPM requires glibc $newest_glibc"

rpm_files=$(query --list | sort)
expected_rpm="/usr/bin/halvane-agent
/usr/lib/systemd/system/halvane-agent.service
/usr/share/doc/halvane-agent
/usr/share/doc/halvane-agent/README.md
/usr/share/doc/halvane-agent/copyright
/usr/share/doc/halvane-agent/sudoers.halvane-agent
/usr/share/man/man8/halvane-agent.8.gz"
# Exactly these: the package owns no directory but its own documentation's.
[ "$rpm_files" = "$expected_rpm" ] || fail "the RPM holds other files than expected:
$rpm_files"
docs=$(query --docfiles | sort | tr '\n' ' ')
[ "$docs" = "/usr/share/doc/halvane-agent/README.md /usr/share/doc/halvane-agent/copyright /usr/share/doc/halvane-agent/sudoers.halvane-agent /usr/share/man/man8/halvane-agent.8.gz " ] ||
    fail "the RPM's documentation is '$docs'"

[ "$(query --qf '%{LICENSE}')" = "$deb_license" ] ||
    fail "the RPM's License '$(query --qf '%{LICENSE}')' is not the copyright file's '$deb_license'"
[ "$(query --qf '%{SUMMARY}')" = "$(field Description | head -n 1)" ] ||
    fail "the RPM's Summary differs from the Debian description's first line"
for tag in URL VENDOR PACKAGER; do
    [ -n "$(query --qf "%{$tag}")" ] && [ "$(query --qf "%{$tag}")" != "(none)" ] || fail "the RPM has no $tag"
done
[ "$(query --qf '%{DESCRIPTION}' | wc -l)" -ge 5 ] || fail "the RPM's description is short"
query --scripts >"$scratch/scriptlets"
for kind in postinstall preuninstall postuninstall; do
    grep -q "^$kind scriptlet" "$scratch/scriptlets" || fail "the RPM has no $kind scriptlet"
done
grep -q -- '--no-block try-restart halvane-agent.service' "$scratch/scriptlets" ||
    fail "the RPM does not queue the upgrade's restart without waiting"

# The same binary as the Debian package's.
mkdir "$scratch/rpm-root"
(cd "$scratch/rpm-root" && rpm2cpio "$rpm_file" | cpio -id --quiet) ||
    fail "the RPM's payload does not unpack"
cmp -s "$scratch/rpm-root/usr/bin/halvane-agent" "$agent" ||
    fail "the RPM's binary is not the Debian package's"

rpmlint_out=$(rpmlint -c "$here/rpm/rpmlint.toml" "$rpm_file" 2>&1 || true)
printf '%s\n' "$rpmlint_out" | grep -q '^ *1 packages and 0 specfiles checked' ||
    fail "rpmlint did not check the package: $rpmlint_out"
printf '%s\n' "$rpmlint_out" | grep -q ': E: ' && fail "rpmlint reports errors:
$rpmlint_out"
warnings_explained "$rpmlint_out" rpmlint 's/^halvane-agent[^:]*: W: \([a-z0-9-]*\).*/\1/p'

[ "$failures" -eq 0 ] || exit 1
echo "check-package: $deb and $rpm_file are sound"
