#!/bin/sh
# packaging/check-binary.sh against small programs built here, each with one
# need that a supported host may lack (or none): the check must pass the
# sound one and name the fault of each other. Exits 77 ("skipped") without a
# C++ compiler.
#
#   check_binary_test.sh SOURCE_DIR
set -eu

[ $# -eq 1 ] || { echo "usage: $0 SOURCE_DIR" >&2; exit 2; }
check=$1/packaging/check-binary.sh
cxx=${CXX:-c++}
command -v "$cxx" >/dev/null || { echo "check_binary_test: no $cxx" >&2; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/plain.cpp" <<'EOF'
#include <cstdio>
#include <string>
int main(int argc, char**) { std::string s(argc, 'x'); std::puts(s.c_str()); }
EOF
# libcurl linked rather than loaded at run time.
cat >"$work/curl.cpp" <<'EOF'
#include <curl/curl.h>
int main() { return curl_global_init(CURL_GLOBAL_DEFAULT); }
EOF
# glibc 2.36.
cat >"$work/arc4random.cpp" <<'EOF'
#include <cstdlib>
int main() { return static_cast<int>(arc4random() & 1); }
EOF
# GCC 12's libstdc++ gives condition_variable::wait a new version.
cat >"$work/wait.cpp" <<'EOF'
#include <condition_variable>
#include <mutex>
std::mutex m;
std::condition_variable c;
int main(int argc, char**) { std::unique_lock lock(m); if (argc > 5) c.wait(lock); }
EOF
# GCC 12's _GLIBCXX_ASSERTIONS call a function GCC 11's runtime lacks.
cat >"$work/assertions.cpp" <<'EOF'
#include <cstddef>
#include <vector>
int main(int argc, char**) { std::vector<int> v(3); return v[static_cast<std::size_t>(argc)]; }
EOF
echo "not a program" >"$work/text"

failures=0
# Each row: name, source, extra compiler flags ("-" for none), and the rest
# of the line: the text the check must print ("-": it must pass).
while read -r name source flags expected; do
    [ "$flags" = - ] && flags=
    binary=$work/$name
    if [ "$source" = text ]; then
        binary=$work/text
    else
        # shellcheck disable=SC2086
        "$cxx" -std=c++20 -O1 -o "$binary" "$work/$source" $flags 2>"$work/$name.build" || {
            echo "FAIL $name: does not build: $(cat "$work/$name.build")"
            failures=$((failures + 1))
            continue
        }
    fi
    status=0
    out=$(sh "$check" "$binary" 2>&1) || status=$?
    if [ "$expected" = - ]; then
        [ "$status" -eq 0 ] || { echo "FAIL $name: refused ($status): $out"; failures=$((failures + 1)); }
        continue
    fi
    if [ "$status" -ne 1 ]; then
        echo "FAIL $name: status $status, not 1: $out"
        failures=$((failures + 1))
    elif ! printf '%s\n' "$out" | grep -qF -- "$expected"; then
        echo "FAIL $name: no '$expected' in: $out"
        failures=$((failures + 1))
    fi
done <<'EOF'
plain plain.cpp - -
curl curl.cpp -lcurl needs libcurl.so.4
arc4random arc4random.cpp - needs GLIBC_2.36 of libc.so.6
wait wait.cpp - needs GLIBCXX_3.4.30 of libstdc++.so.6
assertions assertions.cpp -D_GLIBCXX_ASSERTIONS needs GLIBCXX_3.4.30 of libstdc++.so.6
interpreter plain.cpp -Wl,--dynamic-linker=/lib/ld-elsewhere.so.1 asks for the interpreter /lib/ld-elsewhere.so.1
text text - not an ELF file
EOF

# A missing file is a fault too, and every binary given is checked.
status=0
out=$(sh "$check" "$work/plain" "$work/missing" "$work/curl" 2>&1) || status=$?
for expected in "$work/plain needs only" "$work/missing: no such file" "needs libcurl.so.4"; do
    printf '%s\n' "$out" | grep -qF -- "$expected" || {
        echo "FAIL several: no '$expected' in: $out"
        failures=$((failures + 1))
    }
done
[ "$status" -eq 1 ] || { echo "FAIL several: status $status, not 1"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] || exit 1
echo "check_binary_test: passed"
