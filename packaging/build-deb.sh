#!/bin/sh
# Writes the Debian package from a build folder whose programs, resources,
# manual pages and icons are built: installs the "vantler" component into a
# staging root (programs stripped, so no build paths travel along), derives
# the shared-library dependencies with dpkg-shlibdeps and packs the root
# with dpkg-deb. Prints the package's path.
#   build-deb.sh BUILD_DIR OUT_DIR
set -eu
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
umask 022
export LC_ALL=C

for tool in dpkg-deb dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || { echo "build-deb: $tool is missing (tools/install-deps.sh installs it)" >&2; exit 1; }
done
[ -f "$build/packaging/control" ] || { echo "build-deb: $build is not a configured build folder" >&2; exit 1; }
for manual in vantler vantler-cli; do
    [ -f "$build/packaging/man/$manual.1.gz" ] || { echo "build-deb: no manual page $manual.1.gz (needs help2man)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vantler-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/debian/vantler
DESTDIR=$root cmake --install "$build" --prefix /usr --component vantler --strip >/dev/null

# Library dependencies of the programs that run here; the capture helper in
# the resources folder is an ARM program for the instrument and needs nothing
# from this machine. dpkg-shlibdeps runs from a source package's top folder,
# given the programs below debian/PACKAGE/, which has its DEBIAN folder.
mkdir -p "$root/DEBIAN"
: >"$work/debian/control"
programs=$(cd "$work" && find debian/vantler -path debian/vantler/usr/lib/vantler/resources -prune -o \
    -type f -perm -u+x -print | sort | while read -r file; do
        [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] && echo "$file"
    done)
[ -n "$programs" ] || { echo "build-deb: no programs installed" >&2; exit 1; }
# shellcheck disable=SC2086 # one path per word; the staging paths hold no spaces
shlibs=$(cd "$work" && dpkg-shlibdeps -O $(echo "$programs" | sed 's/^/-e/') | sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || { echo "build-deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

architecture=$(dpkg --print-architecture)
installed_size=$(du -sk --apparent-size "$root/usr" | cut -f1)
sed -e "s#\${Architecture}#$architecture#" -e "s#\${Installed-Size}#$installed_size#" \
    -e "s#\${shlibs:Depends}#$shlibs#" "$build/packaging/control" >"$root/DEBIAN/control"
(cd "$root" && find usr -type f | sort | xargs md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

version=$(sed -n 's/^Version: //p' "$root/DEBIAN/control")
package="$out/vantler_${version}_${architecture}.deb"
# Only the newest package stays, so "apt install ./vantler_*.deb" means one file.
rm -f "$out"/vantler_*.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$package.part" >/dev/null
mv "$package.part" "$package"
echo "$package"
