#!/bin/sh
# scripts/setup.sh with dpkg-query and apt-get stubbed on PATH, in a private
# mount namespace whose /usr/sbin and /var/lib/apt/lists are empty tmpfs
# mounts: the host's policy-rc.d and package lists are never touched, and
# nothing is installed. Needs root (exits 77, "skipped", without it).
#
#   setup_test.sh SOURCE_DIR
set -eu

[ $# -eq 1 ] || { echo "usage: $0 SOURCE_DIR" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then
    echo "setup_test: needs root for a private mount namespace" >&2
    exit 77
fi
if [ -z "${SETUP_TEST_IN_NAMESPACE:-}" ]; then
    exec env SETUP_TEST_IN_NAMESPACE=1 unshare --mount --propagation private sh "$0" "$@"
fi
setup=$1/scripts/setup.sh
policy=/usr/sbin/policy-rc.d

mount -t tmpfs tmpfs /usr/sbin
mount -t tmpfs tmpfs /var/lib/apt/lists

stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
log=$stubs/calls

# Two of the listed packages are missing; every other one is installed.
cat >"$stubs/dpkg-query" <<'EOF'
#!/bin/sh
case "$3" in
    git|file) exit 1 ;;
    *) printf 'ii ' ;;
esac
EOF
# Records each call and the policy-rc.d that package scripts would see.
cat >"$stubs/apt-get" <<'EOF'
#!/bin/sh
if [ -e /usr/sbin/policy-rc.d ]; then
    seen=$(tr '\n' ' ' </usr/sbin/policy-rc.d)
else
    seen=none
fi
echo "apt-get $* | policy: $seen" >>"$SETUP_TEST_LOG"
case "$1" in install) exit "${SETUP_TEST_INSTALL_STATUS:-0}" ;; esac
EOF
chmod 755 "$stubs/dpkg-query" "$stubs/apt-get"

failures=0
fail() {
    echo "setup_test: $*" >&2
    failures=$((failures + 1))
}

# run NAME EXPECTED_STATUS [INSTALL_STATUS]: runs setup.sh and checks its status.
run() {
    rm -f "$log"
    status=0
    env PATH="$stubs:$PATH" SETUP_TEST_LOG="$log" SETUP_TEST_INSTALL_STATUS="${3:-0}" \
        sh "$setup" 2>"$stubs/stderr" || status=$?
    [ "$status" -eq "$2" ] || fail "$1: exit status $status, expected $2: $(cat "$stubs/stderr")"
}

ours='#!/bin/sh exit 101 '
installed='apt-get install -y -qq --no-install-recommends git file'

# No policy-rc.d yet: one is made for the install and removed afterwards.
run "without a policy" 0
[ ! -e "$policy" ] || fail "without a policy: the policy made for the install was left behind"
expected="apt-get update -qq | policy: $ours
$installed | policy: $ours"
[ "$(cat "$log")" = "$expected" ] || fail "without a policy: calls were
$(cat "$log")"

# The host's own policy-rc.d is used as it stands and kept.
printf '#!/bin/sh\nexit 0\n' >"$policy"
chmod 755 "$policy"
run "with a policy" 0
[ "$(cat "$policy")" = "$(printf '#!/bin/sh\nexit 0')" ] || fail "with a policy: it was changed or removed"
grep -qx "$installed | policy: #!/bin/sh exit 0 " "$log" || fail "with a policy: calls were
$(cat "$log")"
rm -f "$policy"

# A failed install fails the script (after one retry) and still removes the policy.
run "failing install" 100 100
[ ! -e "$policy" ] || fail "failing install: the policy made for the install was left behind"
[ "$(grep -c '^apt-get install ' "$log")" -eq 2 ] || fail "failing install: calls were
$(cat "$log")"

# Nothing missing: apt-get is not run at all.
printf '#!/bin/sh\nprintf "ii "\n' >"$stubs/dpkg-query"
run "nothing missing" 0
[ ! -e "$log" ] || fail "nothing missing: apt-get ran: $(cat "$log")"

[ "$failures" -eq 0 ] || exit 1
echo "setup_test: 4 cases passed"
