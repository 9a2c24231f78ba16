#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# Does nothing when they are all there already.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev
  libdw-dev
  qt6-base-dev libgl1-mesa-dev
  xvfb xauth xdotool
  at-spi2-core python3-pyatspi dbus
  iproute2 util-linux
  clang-14 libclang-rt-14-dev
  dpkg-dev file
  libminiupnpc-dev libnatpmp-dev miniupnpd-nftables nftables
  lintian mmdebstrap desktop-file-utils appstream systemd strace
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
