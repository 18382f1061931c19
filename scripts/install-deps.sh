#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, and only those missing.
# Runs apt-get update at most once per call; uses sudo when not root.
set -euo pipefail

packages=(build-essential cmake qt6-base-dev qt6-base-dev-tools libgl-dev fonts-dejavu-core)
case "${1:-}" in
--screenshot) packages+=(xvfb xauth x11-apps imagemagick) ;;
# The serial-driver rig: a virtual machine booting Debian's kernel over a busybox initramfs.
--uart) packages+=(qemu-system-x86 linux-image-amd64 busybox-static) ;;
esac

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    sudo=()
else
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q "${missing[@]}"
