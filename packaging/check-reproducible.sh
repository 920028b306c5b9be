#!/bin/sh
# Builds both packages a second time, from another build directory, and
# compares them byte for byte with those of the first build in DIST: the same
# commit must give the same packages wherever it is built.
#
#   check-reproducible.sh SOURCE_DIR DIST SECOND_BUILD_DIR
set -eu

[ $# -eq 3 ] || { echo "usage: $0 SOURCE_DIR DIST SECOND_BUILD_DIR" >&2; exit 2; }
source_dir=$1
dist=$2
second_build=$3

again=$(mktemp -d)
trap 'rm -rf "$again"' EXIT
rm -rf "$second_build"
HALVANE_PACKAGE_BUILD=$second_build sh "$source_dir/scripts/package.sh" "$again" >/dev/null

failures=0
count=0
for first in "$dist"/*.deb "$dist"/*.rpm; do
    [ -f "$first" ] || continue
    count=$((count + 1))
    name=${first##*/}
    if [ ! -f "$again/$name" ]; then
        echo "check-reproducible: the second build made no $name" >&2
        failures=$((failures + 1))
    elif ! cmp "$first" "$again/$name" >&2; then
        echo "check-reproducible: $name differs between the two builds" >&2
        failures=$((failures + 1))
    fi
done
[ "$count" -eq 2 ] || { echo "check-reproducible: $dist holds $count packages, not 2" >&2; exit 1; }
[ "$failures" -eq 0 ] || exit 1
echo "check-reproducible: both packages are the same bytes from two builds"
