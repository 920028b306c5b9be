#!/bin/sh
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent and quiet: packages already installed are not touched, and
# apt-get runs only when something is missing. Needs root (or sudo).
set -eu

PACKAGES="
  cmake ninja-build g++ pkg-config git
  libcurl4-openssl-dev libre2-dev nlohmann-json3-dev libfmt-dev
  libcpp-httplib-dev libssl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang clang-format clang-tidy libclang-rt-14-dev
  apt-utils rpm dnf createrepo-c docker.io docker-registry
  openssl curl iproute2 util-linux procps python3 dpkg-dev file systemd groff-base binutils
  lintian rpmlint mmdebstrap cpio
"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=""
for p in $PACKAGES; do
    status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
    case "$status" in
        ii*) ;;
        *) missing="$missing $p" ;;
    esac
done
[ -z "$missing" ] && exit 0

echo "setup: installing$missing" >&2
export DEBIAN_FRONTEND=noninteractive

# Package installs must not start services (docker.io would start a system
# dockerd, docker-registry a registry on :5000); the tests start their own.
policy=/usr/sbin/policy-rc.d
own_policy=no
if [ ! -e "$policy" ]; then
    as_root sh -c "printf '#!/bin/sh\nexit 101\n' > $policy && chmod 755 $policy"
    own_policy=yes
fi
# An EXIT trap's last command sets the script's exit status in dash, so the
# cleanup hands back the status the script was leaving with.
cleanup() {
    status=$?
    if [ "$own_policy" = yes ]; then as_root rm -f "$policy"; fi
    exit "$status"
}
trap cleanup EXIT

if [ -z "$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v -e '^lock$' -e '^partial$' || true)" ]; then
    as_root apt-get update -qq >/dev/null
fi
# shellcheck disable=SC2086
if ! as_root apt-get install -y -qq --no-install-recommends $missing >/dev/null; then
    # Stale package lists: refresh once and try again.
    as_root apt-get update -qq >/dev/null
    # shellcheck disable=SC2086
    as_root apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
