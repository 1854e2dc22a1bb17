#!/bin/sh
# Builds the simulated instrument's boot image without running any ARM code:
# Debian's armhf packages are fetched with apt-get download, unpacked with
# dpkg-deb, the kernel modules indexed with the host's depmod, and everything
# packed with our own programs and /init into an initramfs.
#
#   sim/build-image.sh GUEST_BIN_DIR OUT_DIR [CACHE_DIR]
#
# OUT_DIR receives vmlinuz, initramfs.cpio.gz and image.key; nothing is done
# when the packages, the guest programs and the root files are unchanged.
# Downloads are kept in CACHE_DIR (default sim/cache/debs).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
guest=$1
out=$2
cache=${3:-$here/cache/debs}
mkdir -p "$out" "$cache"

PACKAGES="busybox-static dropbear-bin openssh-sftp-server libc6 libcrypt1 libtomcrypt1 libtommath1 libgmp10 zlib1g"
GUEST_PROGRAMS="MPC vantler-bridge touch-panel servicerd systemctl sim-probe"
# Modules /init loads, in order; their dependencies come along.
MODULES="virtio_mmio virtio_net drm drm_kms_helper drm_shmem_helper virtio_dma_buf virtio-gpu evdev uinput"

candidate() {
    apt-cache policy "$1:armhf" 2>/dev/null | awk '/Candidate:/ {print $2}'
}

# The package lists must know armhf (install-deps adds the architecture).
if [ -z "$(candidate busybox-static)" ] || [ "$(candidate busybox-static)" = "(none)" ]; then
    echo "build-image: package lists lack armhf; running apt-get update" >&2
    apt-get update -q >&2
fi

kernel=$(apt-cache depends linux-image-armmp:armhf 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {sub(":armhf", "", $2); print $2; exit}')
[ -n "$kernel" ] || { echo "build-image: no armhf kernel package found" >&2; exit 1; }

manifest=$out/packages.manifest.new
: > "$manifest"
for p in $kernel $PACKAGES; do
    v=$(candidate "$p")
    case "$v" in ""|"(none)") echo "build-image: no armhf candidate for $p" >&2; exit 1 ;; esac
    echo "$p $v" >> "$manifest"
done

# Downloads, by exact version; kept across builds.
while read -r p v; do
    file=$(printf '%s_%s_armhf.deb' "$p" "$(echo "$v" | sed 's/:/%3a/')")
    if [ ! -s "$cache/$file" ]; then
        echo "build-image: downloading $p $v" >&2
        (cd "$cache" && apt-get download -q "$p:armhf=$v") >&2
    fi
    [ -s "$cache/$file" ] || { echo "build-image: $file missing after download" >&2; exit 1; }
    echo "$cache/$file"
done < "$manifest" > "$out/debs.list"
# Versions no longer wanted.
for f in "$cache"/*.deb; do
    [ -e "$f" ] || continue
    grep -qxF "$f" "$out/debs.list" || rm -f "$f"
done

key=$( {
    cat "$manifest"
    for g in $GUEST_PROGRAMS; do sha256sum "$guest/$g" | cut -d' ' -f1; done
    (cd "$here/rootfs" && find . -type f | LC_ALL=C sort | xargs sha256sum)
    sha256sum "$0" | cut -d' ' -f1
} | sha256sum | cut -d' ' -f1)

if [ -f "$out/image.key" ] && [ "$(cat "$out/image.key")" = "$key" ] &&
   [ -f "$out/initramfs.cpio.gz" ] && [ -f "$out/vmlinuz" ]; then
    rm -f "$manifest"
    exit 0
fi
echo "build-image: building the instrument image in $out" >&2

work=$(mktemp -d "$out/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
pkgs=$work/packages
root=$work/root
mkdir -p "$pkgs" "$root"
while read -r deb; do dpkg-deb -x "$deb" "$pkgs"; done < "$out/debs.list"

version=$(ls "$pkgs/lib/modules")
cp "$pkgs/boot/vmlinuz-$version" "$work/vmlinuz"

# Modules: index the whole tree, then keep what /init loads and what that needs.
depmod -b "$pkgs" "$version"
mods=$pkgs/lib/modules/$version
needed=$work/modules.needed
: > "$needed"
for m in $MODULES; do
    name=$(echo "$m" | tr '-' '_')
    line=$(awk -v n="$name" '{f=$1; sub(":$", "", f); b=f; sub(".*/", "", b); sub("\\.ko.*$", "", b); gsub("-", "_", b); if (b == n) {print; exit}}' "$mods/modules.dep")
    [ -n "$line" ] || { echo "build-image: module $m not in the kernel package" >&2; exit 1; }
    echo "$line" | tr -d ':' | tr ' ' '\n' | sed '/^$/d' >> "$needed"
done
sort -u "$needed" | while read -r f; do
    mkdir -p "$root/lib/modules/$version/$(dirname "$f")"
    cp "$mods/$f" "$root/lib/modules/$version/$f"
done
cp "$mods/modules.order" "$mods/modules.builtin" "$mods/modules.builtin.modinfo" "$root/lib/modules/$version/"
depmod -b "$root" "$version"

# User land: busybox for the shell and core utilities, dropbear and the SFTP
# server, the C library and what dropbear links.
mkdir -p "$root/bin" "$root/sbin" "$root/usr/bin" "$root/usr/sbin" "$root/usr/lib/openssh" \
    "$root/lib/arm-linux-gnueabihf" "$root/etc/dropbear" "$root/root/.ssh" \
    "$root/proc" "$root/sys" "$root/dev" "$root/run" "$root/tmp" "$root/var/log"
cp "$pkgs/bin/busybox" "$root/bin/busybox"
for applet in sh ash awk basename cat chmod chown cmp cp cut date dd df dirname dmesg du echo env expr false \
    find free grep head hexdump hostname id ip kill killall ln ls md5sum mkdir mknod modprobe insmod lsmod \
    mount mv nc od pgrep pidof pkill poweroff printf ps pwd readlink reboot rm rmdir sed seq sha1sum \
    sha256sum sleep sort stat sync tail tee test [ timeout top touch tr true umount uname uniq uptime \
    vi wc which xargs yes; do
    ln -sf busybox "$root/bin/$applet"
done
cp "$pkgs/usr/sbin/dropbear" "$root/usr/sbin/"
cp "$pkgs/usr/lib/openssh/sftp-server" "$root/usr/lib/openssh/"
cp -a "$pkgs/lib/ld-linux-armhf.so.3" "$root/lib/"
for lib in ld-linux-armhf.so.3 libc.so.6 libm.so.6 libpthread.so.0 libdl.so.2 libresolv.so.2 libnss_files.so.2 \
    libcrypt.so.1 libcrypt.so.1.1.0 libz.so.1 libz.so.1.2.13; do
    [ -e "$pkgs/lib/arm-linux-gnueabihf/$lib" ] && cp -a "$pkgs/lib/arm-linux-gnueabihf/$lib" "$root/lib/arm-linux-gnueabihf/"
done
cp -a "$pkgs/usr/lib/arm-linux-gnueabihf/"libtom*.so.* "$pkgs/usr/lib/arm-linux-gnueabihf/"libgmp.so.* "$root/lib/arm-linux-gnueabihf/"

# Our programs and the root files.
install -m 755 "$guest/MPC" "$root/usr/bin/MPC"
install -m 755 "$guest/systemctl" "$root/usr/bin/systemctl"
install -m 755 "$guest/vantler-bridge" "$root/usr/sbin/vantler-bridge"
install -m 755 "$guest/touch-panel" "$root/usr/sbin/touch-panel"
install -m 755 "$guest/servicerd" "$root/sbin/servicerd"
install -m 755 "$guest/sim-probe" "$root/usr/bin/sim-probe"
cp -R "$here/rootfs/." "$root/"
chmod 700 "$root/root" "$root/root/.ssh"

(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) | gzip -1 -n > "$work/initramfs.cpio.gz"
mv "$work/vmlinuz" "$out/vmlinuz"
mv "$work/initramfs.cpio.gz" "$out/initramfs.cpio.gz"
mv "$manifest" "$out/packages.manifest"
echo "$key" > "$out/image.key"
