#!/bin/sh
# Checks sudoers.halvane-agent with a real sudo: visudo must accept it, and
# each line of sudoers.cases ("allow CMD..." or "deny CMD...") must get that
# answer from "sudo -l -U halvane CMD...". Needs root and unshare; the host
# is left alone: the sudo package is only unpacked, and /etc and
# /usr/libexec are overlaid in a private mount namespace.
#
#   apt-get download sudo
#   packaging/check-sudoers.sh sudo_*.deb
set -eu
here=$(cd "$(dirname "$0")" && pwd)
deb=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"

unshare -m --propagation private sh -eu -s "$work" "$here" <<'INNER'
work=$1 here=$2
mkdir -p "$work/etc/u" "$work/etc/w" "$work/lx/u" "$work/lx/w"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$work/etc/u,workdir=$work/etc/w" /etc
mount -t overlay overlay -o "lowerdir=/usr/libexec,upperdir=$work/lx/u,workdir=$work/lx/w" /usr/libexec
cp -a "$work/root/usr/libexec/sudo" /usr/libexec/
printf 'root ALL=(ALL:ALL) ALL\n@includedir /etc/sudoers.d\n' > /etc/sudoers
mkdir -p /etc/sudoers.d
install -m 0440 "$here/sudoers.halvane-agent" /etc/sudoers.d/halvane-agent
chmod 0440 /etc/sudoers
id halvane >/dev/null 2>&1 || useradd --system --no-create-home halvane
"$work/root/usr/sbin/visudo" -c
failures=0
while read -r want cmd; do
  case $want in allow|deny) ;; *) continue ;; esac
  # The command's words are meant to be split here.
  # shellcheck disable=SC2086
  if "$work/root/usr/bin/sudo" -l -U halvane $cmd >/dev/null 2>&1; then got=allow; else got=deny; fi
  if [ "$got" = "$want" ]; then
    echo "ok    $want  $cmd"
  else
    echo "FAIL  expected $want, got $got:  $cmd"
    failures=$((failures + 1))
  fi
done < "$here/sudoers.cases"
[ "$failures" -eq 0 ]
INNER
