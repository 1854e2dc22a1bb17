#!/bin/sh
# Debian's package checker on the package: no error, and no warning that the
# package's override file does not set aside. Every tag is printed, down to
# the informational, pedantic and experimental ones, and so are the overridden
# ones. Each override carries its reason in a comment above it and still
# matches something (lintian's unused-override and mismatched-override).
#   lintian_test.sh PACKAGE_DIR
set -eu
package_dir=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v lintian >/dev/null || fail "lintian is missing (tools/install-deps.sh installs it)"
set -- "$package_dir"/vantler_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "expected one package in $package_dir, found: $*"
deb=$1

# No one's lintian settings or private checks change the verdict. The verdict
# is read from the tags printed, where the ones not overridden show as E: and
# W: and the overridden ones as O:, because lintian's --fail-on counts
# overridden tags as failures once --show-overrides displays them.
status=0
output=$(lintian --no-cfg --ignore-lintian-env --no-user-dirs --color never \
    --display-info --display-experimental --pedantic --show-overrides --tag-display-limit 0 \
    --fail-on none "$deb" 2>&1) || status=$?
printf '%s\n' "$output"
[ $status -eq 0 ] || fail "lintian did not run (status $status)"
failing=$(printf '%s\n' "$output" | grep -E '^[EW]: ' || :)
[ -z "$failing" ] || fail "lintian reports errors or warnings that are not overridden:
$failing"
stale=$(printf '%s\n' "$output" | grep -E ': (unused|mismatched)-override ' || :)
[ -z "$stale" ] || fail "overrides that match nothing: $stale"

# An override without its reason is a warning hidden for no stated cause.
overrides=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/lintian/overrides/vantler) ||
    fail "no /usr/share/lintian/overrides/vantler in the package"
printf '%s\n' "$overrides" | awk '/^#/ { reason = 1; next }
     /^[ \t]*$/ { reason = 0; next }
     !reason { print "FAIL: override without a reason above it: " $0; bad = 1 }
     END { exit bad }' >&2
echo "ok"
