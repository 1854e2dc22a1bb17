#!/bin/sh
# Installs the Debian 12 packages that building and testing Vantler need.
# Idempotent: does nothing when everything is already present.
set -eu

PACKAGES="
build-essential cmake ninja-build ccache pkg-config git python3 file
clang lld libclang-rt-14-dev
gcc-arm-linux-gnueabihf g++-arm-linux-gnueabihf libc6-dev-armhf-cross binutils-arm-linux-gnueabihf
qemu-user libc6:armhf
libgtest-dev libgmock-dev googletest libbenchmark-dev libpng-dev zlib1g-dev
qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev libgl-dev qt6-qpa-plugins
libsecret-1-dev libsecret-tools gnome-keyring dbus dbus-bin
openssh-client openssh-server openssl
libavahi-compat-libdnssd-dev avahi-daemon avahi-utils libnss-mdns
libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
libpulse-dev pulseaudio pulseaudio-utils
xvfb xauth x11-utils x11-apps xdotool fonts-dejavu-core libxcb1-dev
qemu-system-arm cpio kmod dpkg-dev dropbear-bin openssl util-linux
help2man librsvg2-bin desktop-file-utils appstream man-db lintian
"

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

echo "install-deps: installing:$missing" >&2
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    $SUDO dpkg --add-architecture armhf
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# Services the packages would start are started by the tests themselves.
if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod 755 /usr/sbin/policy-rc.d
    trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
$SUDO apt-get install -y -q --no-install-recommends $missing
