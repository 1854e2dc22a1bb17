#!/bin/sh
# The agent must run on the instrument's old system: 32-bit ARM EABI5
# hard-float, the armhf loader, only libc, libpthread and libdl, and no
# symbol version newer than GLIBC_2.17.
set -eu
binary=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

header=$(readelf -hW "$binary")
echo "$header" | grep -q 'Class:[[:space:]]*ELF32' || fail "not ELF32"
echo "$header" | grep -q 'Machine:[[:space:]]*ARM' || fail "not ARM"
echo "$header" | grep -q 'Version5 EABI' || fail "not EABI5"
echo "$header" | grep -q 'hard-float ABI' || fail "not hard-float"

interpreter=$(readelf -lW "$binary" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
[ "$interpreter" = /lib/ld-linux-armhf.so.3 ] || fail "interpreter is '$interpreter'"

needed=$(readelf -dW "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
[ "$needed" = "libc.so.6 libdl.so.2 libpthread.so.0 " ] || fail "NEEDED is '$needed'"

versions=$(readelf -VW "$binary" | grep -o 'GLIBC_[0-9][0-9.]*' | sort -u)
[ -n "$versions" ] || fail "no symbol versions found"
for v in $versions; do
    minor=${v#GLIBC_2.}
    minor=${minor%%.*}
    [ "${v#GLIBC_2.}" != "$v" ] && [ "$minor" -le 17 ] || fail "symbol version $v is newer than GLIBC_2.17"
done
if readelf -sW --dyn-syms "$binary" | grep -E 'GLIBCXX|CXXABI|GCC_[0-9]' >/dev/null; then
    fail "needs libstdc++ or libgcc_s symbols"
fi
echo "ok: $(echo $versions | tr '\n' ' ')"
