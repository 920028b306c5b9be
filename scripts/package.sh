#!/bin/sh
# Builds the agent's two packages from this tree: the Debian package
# (halvane-agent_VERSION_amd64.deb) and the RPM package
# (halvane-agent-VERSION-1.x86_64.rpm), both into OUT (default dist/).
#
#   ./scripts/package.sh [OUT]
#
# One Release build of the binary (in HALVANE_PACKAGE_BUILD, default
# build-package/), stripped, staged with "cmake --install", then packed twice:
# by dpkg-deb with the control files of packaging/debian/, and by rpmbuild
# with packaging/rpm/halvane-agent.spec. Both are reproducible: times come
# from SOURCE_DATE_EPOCH (the last commit's time unless set), paths of the
# tree and of the build are kept out of the binary, and file order, owners
# and compression are fixed, so two runs on the same commit give the same
# bytes. Needs dpkg-dev, rpm and the build's own packages (scripts/setup.sh).
set -eu
cd "$(dirname "$0")/.."
src=$(pwd)

out=${1:-dist}
mkdir -p "$out"
out=$(cd "$out" && pwd)
build=${HALVANE_PACKAGE_BUILD:-$src/build-package}
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=${HALVANE_PACKAGE_JOBS:-$(nproc)}

die() {
    echo "package.sh: $*" >&2
    exit 1
}

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct 2>/dev/null) ||
        die "not a git checkout: set SOURCE_DATE_EPOCH to the release's time"
fi
export SOURCE_DATE_EPOCH
# Sorting, dates in tools' output and the umask must not differ between runs.
export LC_ALL=C TZ=UTC
umask 022

# --- the binary --------------------------------------------------------------
# Debian's hardening flags for amd64 (dpkg-buildflags with hardening=+all);
# -ffile-prefix-map keeps the tree's and the build's paths out of the binary.
cxxflags="-fstack-protector-strong -fstack-clash-protection -fcf-protection -D_FORTIFY_SOURCE=2"
cxxflags="$cxxflags -Wformat -Werror=format-security"
cxxflags="$cxxflags -ffile-prefix-map=$src=. -ffile-prefix-map=$build=build"
ldflags="-Wl,-z,relro -Wl,-z,now"
cmake -S "$src" -B "$build/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DHALVANE_TESTS=OFF -DHALVANE_BENCHMARKS=OFF -DHALVANE_FUZZ=OFF \
    "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" \
    >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log" >&2; die "cmake failed"; }
cmake --build "$build/cmake" -j "$jobs" --target halvane-agent halvane-agent-man-page \
    >"$build/build.log" 2>&1 || { cat "$build/build.log" >&2; die "the build failed"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/cmake/CMakeCache.txt")
[ -n "$version" ] || die "no project version in $build/cmake/CMakeCache.txt"

# --- the staged tree, common to both packages ---------------------------------
stage=$build/stage
rm -rf "$stage"
DESTDIR=$stage/root cmake --install "$build/cmake" --prefix /usr >"$build/install.log" 2>&1 ||
    { cat "$build/install.log" >&2; die "cmake --install failed"; }
root=$stage/root
doc=$root/usr/share/doc/halvane-agent
# As dh_strip strips a program: symbols and the compiler's notes go, the
# build ID stays.
strip --remove-section=.comment --remove-section=.note "$root/usr/bin/halvane-agent"
install -m 0644 packaging/debian/copyright "$doc/copyright"

# The packages' dependencies name only glibc, the C++ runtime and libgcc
# (and libcurl, loaded at run time): the binary must need nothing else.
sh packaging/check-binary.sh "$root/usr/bin/halvane-agent" ||
    die "the binary needs more than the packages depend on"
# Both packers take the files' times from here: all of them are
# SOURCE_DATE_EPOCH, whenever the build made them.
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

# --- the Debian package --------------------------------------------------------
check_changelog_version() {
    top=$(sed -n '1s/^halvane-agent (\([^)]*\)).*/\1/p' packaging/debian/changelog)
    [ "$top" = "$version" ] ||
        die "packaging/debian/changelog starts at $top, the project is at $version"
    spec_version=$(sed -n 's/^Version: *//p' packaging/rpm/halvane-agent.spec)
    [ "$spec_version" = "$version" ] ||
        die "packaging/rpm/halvane-agent.spec has Version $spec_version, the project is at $version"
}
check_changelog_version

arch=$(dpkg --print-architecture)
deb_root=$stage/deb
cp -a "$root" "$deb_root"
gzip -9nc packaging/debian/changelog >"$deb_root/usr/share/doc/halvane-agent/changelog.gz"
chmod 0644 "$deb_root/usr/share/doc/halvane-agent/changelog.gz"
mkdir -p "$deb_root/DEBIAN"
for script in postinst prerm postrm; do
    install -m 0755 "packaging/debian/$script" "$deb_root/DEBIAN/$script"
done
(cd "$deb_root" && find usr -type f | sort | xargs md5sum) >"$deb_root/DEBIAN/md5sums"
chmod 0644 "$deb_root/DEBIAN/md5sums"
# Installed-Size as dpkg-gencontrol counts it: KiB per file, rounded up, and
# one per directory.
installed_size=$(cd "$deb_root" && find usr -printf '%y %s\n' |
    awk '$1 == "f" { total += int(($2 + 1023) / 1024) } $1 != "f" { total += 1 } END { print total }')
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@INSTALLED_SIZE@/$installed_size/" \
    packaging/debian/control.in >"$deb_root/DEBIAN/control"
chmod 0644 "$deb_root/DEBIAN/control"
# Every time in the archive is SOURCE_DATE_EPOCH: a clamp alone would keep
# the times of files made before it (the unit and the man page, generated by
# the build), and those differ between two builds of the same commit.
find "$deb_root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
deb=$out/halvane-agent_${version}_$arch.deb
dpkg-deb --root-owner-group -Zxz -z9 --build "$deb_root" "$deb" >/dev/null

# --- the RPM package -----------------------------------------------------------
rpm_top=$stage/rpm
mkdir -p "$rpm_top"
rpmbuild -bb --quiet \
    --define "_topdir $rpm_top" \
    --define "_rpmdir $rpm_top/RPMS" \
    --define "_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm" \
    --define "staged_root $root" \
    --target x86_64 \
    packaging/rpm/halvane-agent.spec >"$build/rpmbuild.log" 2>&1 ||
    { cat "$build/rpmbuild.log" >&2; die "rpmbuild failed"; }
rpm_name=halvane-agent-$version-1.x86_64.rpm
mv "$rpm_top/RPMS/$rpm_name" "$out/$rpm_name"

echo "$deb"
echo "$out/$rpm_name"
