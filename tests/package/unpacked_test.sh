#!/bin/sh
# The package unpacked into a temporary root: its layout, nothing pointing back
# into the build or source folder, the programs running from there with their
# own resources, the desktop entry, AppStream metadata and manual pages valid,
# the copyright file and changelog, and a dependency list this machine resolves.
#   unpacked_test.sh PACKAGE_DIR VERSION BUILD_DIR SOURCE_DIR
set -eu
package_dir=$1
version=$2
build_dir=$(cd "$3" && pwd)
source_dir=$(cd "$4" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

set -- "$package_dir"/vantler_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "expected one package in $package_dir, found: $*"
deb=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vantler-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg-deb -x "$deb" "$root"
lib=$root/usr/lib/vantler
resources=$lib/resources
# Settings of their own, so no language chosen by whoever runs the tests applies.
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" LANGUAGE=en
unset LC_ALL LC_MESSAGES LANG

# The control data.
[ "$(dpkg-deb -f "$deb" Package)" = vantler ] || fail "package name: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), project $version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in openssh-client libc6 libqt6core6 libqt6widgets6 libsecret-1-0; do
    printf '%s\n' "$depends" | tr ',' '\n' | grep -q "^ *$needed\( \|$\)" || fail "$needed missing from Depends: $depends"
done
case $depends in *armhf* | *armel*) fail "the instrument's helper leaked into Depends: $depends" ;; esac

# Layout: the programs in their private folder with resources/ beside them,
# linked from /usr/bin.
for program in vantler vantler-cli; do
    [ "$(readlink "$root/usr/bin/$program")" = "../lib/vantler/$program" ] ||
        fail "/usr/bin/$program is not a link to ../lib/vantler/$program"
    [ -x "$lib/$program" ] || fail "$program is not installed in /usr/lib/vantler"
done
for file in Info.json ScreenLocales.json vantler-capture vantler-256.png; do
    [ -f "$resources/$file" ] || fail "resources/$file missing"
done
[ -x "$resources/vantler-capture" ] || fail "the capture helper is not executable"
file -b "$resources/vantler-capture" | grep -q "ELF 32-bit LSB.*ARM" || fail "the capture helper is not an ARM program"
# The helper is shipped byte for byte as its digest was recorded: stripping it
# here would make every connection refuse it.
recorded=$(sed -n 's/.*"ZQHelperSHA256": *"\([0-9a-f]*\)".*/\1/p' "$resources/Info.json")
actual=$(sha256sum "$resources/vantler-capture" | cut -d' ' -f1)
[ -n "$recorded" ] && [ "$recorded" = "$actual" ] || fail "helper digest $actual, recorded $recorded"

# Nothing points into the build or source folder: no search path, no strings.
for program in "$lib/vantler" "$lib/vantler-cli"; do
    if readelf -d "$program" | grep -qE "RPATH|RUNPATH"; then fail "$program has a library search path"; fi
done
for folder in "$build_dir" "$source_dir"; do
    leaks=$(grep -rlF "$folder" "$root" || :)
    for page in "$root"/usr/share/man/man1/*.gz; do
        if zcat "$page" | grep -qF "$folder"; then leaks="$leaks $page"; fi
    done
    [ -z "$leaks" ] || fail "files naming $folder: $leaks"
done

# The programs run from the unpacked root, through their links, and find
# their resources there: the English texts come only from the packaged catalog.
[ "$("$root/usr/bin/vantler-cli" --version)" = "vantler-cli $version" ] || fail "vantler-cli --version"
[ "$("$root/usr/bin/vantler" --version)" = "Vantler $version" ] || fail "vantler --version"
"$root/usr/bin/vantler" --help >"$work/out" || fail "vantler --help: status $?"
grep -qx "The MPC screen over a secure connection." "$work/out" || fail "vantler --help untranslated: $(cat "$work/out")"

# A recorded stream: one frame carrying the packaged 48-pixel icon, a heartbeat.
icon=$resources/vantler-48.png
{
    printf 'VANTLER 1\nF 0 0 %s\n' "$(wc -c <"$icon")"
    cat "$icon"
    printf 'H 1 66666 0\n'
} >"$work/stream"
"$root/usr/bin/vantler-cli" decode "$work/stream" >"$work/out" || fail "decode: status $?"
[ "$(cat "$work/out")" = "$(printf 'F 0 0 %s 48x48\nH 1 66666' "$(wc -c <"$icon")")" ] ||
    fail "decode printed: $(cat "$work/out")"
head -c 40 "$work/stream" >"$work/cut"
decode_cut() {
    status=0
    "$root/usr/bin/vantler-cli" decode "$work/cut" >/dev/null 2>"$work/err" || status=$?
    [ $status -eq 1 ] || fail "decode of a cut stream: status $status"
    cat "$work/err"
}
[ "$(decode_cut)" = "The stream broke off in the middle of a frame" ] || fail "cut stream: $(cat "$work/err")"
# Without the packaged resources the same run falls back to Russian, so the
# English above came from the package and not from anywhere else.
mv "$resources" "$work/moved-resources"
[ "$(decode_cut)" = "Поток оборвался внутри кадра" ] || fail "found a catalog outside the package: $(cat "$work/err")"
mv "$work/moved-resources" "$resources"

# Desktop entry, icons and AppStream metadata.
entry=$root/usr/share/applications/vantler.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate"
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[ -e "$root/usr/bin/$exec_program" ] || fail "Exec=$exec_program is not installed"
icon_name=$(sed -n 's/^Icon=//p' "$entry")
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon_name.svg" ] || fail "no scalable icon $icon_name"
python3 - "$root/usr/share/icons/hicolor" "$icon_name" <<'PY' || fail "icon sizes"
import glob, os, struct, sys
theme, name = sys.argv[1:]
sizes = []
for path in glob.glob(os.path.join(theme, "*x*", "apps", name + ".png")):
    folder = os.path.basename(os.path.dirname(os.path.dirname(path)))
    data = open(path, "rb").read(24)
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", path
    width, height = struct.unpack(">II", data[16:24])
    assert folder == f"{width}x{height}", f"{path} is {width}x{height}"
    sizes.append(width)
for needed in (48, 128, 256):
    assert needed in sizes, f"no {needed}x{needed} icon"
PY
metainfo=$root/usr/share/metainfo/com.tessarine.vantler.metainfo.xml
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"
newest=$(python3 -c 'import sys, xml.etree.ElementTree as T; print(T.parse(sys.argv[1]).find("releases/release").get("version"))' "$metainfo")
[ "$newest" = "$version" ] || fail "the metainfo's newest release is $newest, the package $version"

# The documentation folder: the machine-readable copyright file and the
# changelog, whose newest entry is this version. Compressed files carry no
# name or time, so two builds of the same sources give the same package.
doc=$root/usr/share/doc/vantler
head -n 1 "$doc/copyright" | grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
    fail "the copyright file is not in the machine-readable format"
zcat "$doc/changelog.gz" >"$work/changelog" || fail "changelog.gz"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version) || fail "changelog does not parse"
[ "$changelog_version" = "$version" ] || fail "the changelog's newest entry is $changelog_version, the package $version"
for file in "$doc/changelog.gz" "$root"/usr/share/man/man1/*.gz; do
    # Bytes 4-7 hold the time, bit 3 of byte 3 says a file name follows.
    header=$(od -An -tu1 -N8 "$file" | tr -s ' ')
    case $header in " 31 139 8 0 0 0 0 0") ;; *) fail "$file is compressed with a name or time: $header" ;; esac
done

# Manual pages: render without warnings, name their program, and the client's
# lists every command its overview names.
for program in vantler vantler-cli; do
    page=$root/usr/share/man/man1/$program.1.gz
    MANWIDTH=100 LC_ALL=C.UTF-8 man --warnings -l "$page" >"$work/$program.txt" 2>"$work/err" || fail "man $program"
    [ ! -s "$work/err" ] || fail "man $program warns: $(cat "$work/err")"
    grep -q "^ *$program  *- " "$work/$program.txt" || fail "man $program has no NAME line"
    grep -q -- "--version" "$work/$program.txt" || fail "man $program does not describe --version"
done
for command in $("$root/usr/bin/vantler-cli" --help | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p'); do
    grep -q "^ *vantler-cli  *$command\( \|$\)" "$work/vantler-cli.txt" || fail "man vantler-cli lacks the command $command"
done

# Every dependency is known here, and installing the package would resolve.
# shellcheck disable=SC2046 # one package name per word
apt-cache policy $(printf '%s\n' "$depends" | tr ',|' '\n\n' | sed 's/(.*//' | tr -d ' ') >"$work/policy"
unknown=$(awk '/^[^ ]/ { name = $1 } /^  Candidate: \(none\)/ { print name }' "$work/policy")
[ -z "$unknown" ] || fail "no candidate for: $unknown"
[ "$(grep -c '^  Candidate:' "$work/policy")" -eq "$(printf '%s\n' "$depends" | tr ',|' '\n\n' | grep -c .)" ] ||
    fail "apt knows only some dependencies: $(cat "$work/policy")"
apt-get install --simulate -q "$deb" >"$work/apt" 2>&1 || fail "apt-get --simulate: $(cat "$work/apt")"
grep -qE "^Inst vantler |vantler is already the newest version" "$work/apt" || fail "apt-get --simulate: $(cat "$work/apt")"
echo "ok"
