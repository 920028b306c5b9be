#!/bin/sh
# Checks that a built binary needs nothing that a supported host may lack:
# glibc 2.34, the C++ runtime of GCC 11 and its libgcc. It reads the dynamic
# section and the version references (readelf) and fails on
#   - a NEEDED library other than glibc's own, libstdc++ and libgcc_s,
#   - a program interpreter other than glibc's,
#   - a symbol version newer than GLIBC_2.34, GLIBCXX_3.4.29, CXXABI_1.3.13
#     or GCC_7.0.0 (the newest of GCC 11's libgcc_s), or one of another name.
# Each fault is one line on standard error; the status is 1 when there is any.
#
#   check-binary.sh BINARY...
set -eu

[ $# -ge 1 ] || { echo "usage: $0 BINARY..." >&2; exit 2; }
export LC_ALL=C

allowed_libraries="libc.so.6 libm.so.6 libstdc++.so.6 libgcc_s.so.1 ld-linux-x86-64.so.2
libpthread.so.0 libdl.so.2 librt.so.1"
interpreter=/lib64/ld-linux-x86-64.so.2

failures=0
fail() {
    echo "check-binary: $*" >&2
    failures=$((failures + 1))
}

# Whether version $1 is at most $2 (dotted numbers).
at_most() {
    [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$2" ]
}

check() {
    binary=$1
    if ! dynamic=$(readelf -dW "$binary" 2>&1) || ! headers=$(readelf -lW "$binary" 2>&1) ||
        ! versions=$(readelf -VW "$binary" 2>&1); then
        fail "$binary: not an ELF file readelf can read: $(readelf -h "$binary" 2>&1 | head -n 1)"
        return
    fi

    for library in $(printf '%s\n' "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
        case " $(echo $allowed_libraries) " in
            *" $library "*) ;;
            *) fail "$binary needs $library" ;;
        esac
    done

    wanted=$(printf '%s\n' "$headers" | sed -n 's/.*\[Requesting program interpreter: \(.*\)\]$/\1/p')
    if [ -n "$wanted" ] && [ "$wanted" != "$interpreter" ]; then
        fail "$binary asks for the interpreter $wanted"
    fi

    # The version references: "File: LIB" opens a library's list, "Name: V" follows.
    printf '%s\n' "$versions" | awk '
        /^Version needs section/ { inside = 1; next }
        /^Version (definition|symbols) section/ { inside = 0 }
        inside && /File:/ { for (i = 1; i < NF; i++) if ($i == "File:") file = $(i + 1) }
        inside && /Name:/ { for (i = 1; i < NF; i++) if ($i == "Name:") print file, $(i + 1) }
    ' >"$scratch/versions"
    while read -r file version; do
        case $version in
            GLIBC_[0-9]*) at_most "${version#GLIBC_}" 2.34 ;;
            GLIBCXX_[0-9]*) at_most "${version#GLIBCXX_}" 3.4.29 ;;
            CXXABI_[0-9]*) at_most "${version#CXXABI_}" 1.3.13 ;;
            GCC_[0-9]*) at_most "${version#GCC_}" 7.0.0 ;;
            *) false ;;
        esac || fail "$binary needs $version of $file"
    done <"$scratch/versions"
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for binary in "$@"; do
    before=$failures
    if [ -f "$binary" ]; then
        check "$binary"
    else
        fail "$binary: no such file"
    fi
    [ "$failures" -ne "$before" ] ||
        echo "check-binary: $binary needs only glibc 2.34, GCC 11's C++ runtime and libgcc"
done

[ "$failures" -eq 0 ]
