#!/usr/bin/env bash
# tools/package.sh [BUILD_DIR]: makes the Debian packages quorvil-server,
# quorvil-client and quorvil-dev, with quorvil-server-dbgsym and
# quorvil-client-dbgsym beside them, into BUILD_DIR/packages/, installed
# under /usr whatever prefix the build was configured with, with their
# dependencies found from the binaries. Without BUILD_DIR: from the normal
# build, which it builds first (tools/build.sh normal).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  tools/install-deps.sh
  tools/build.sh normal
fi
build=${1:-out/normal}
rm -f "$build"/packages/*.deb "$build"/packages/*.ddeb
(cd "$build" && cpack -G DEB > /dev/null)

# CPack's -dbgsym packages list their files in md5sums under the paths they
# were made at, and come without documentation. Each is made again from its
# own files, with its md5sums recomputed and its documentation folder a link
# to that of the package it belongs to, as Debian's own have it.
for ddeb in "$build"/packages/*-dbgsym_*.ddeb; do
  tree=$(mktemp -d)
  chmod 755 "$tree"
  dpkg-deb -R "$ddeb" "$tree"
  package=$(dpkg-deb -f "$ddeb" Package)
  mkdir -p "$tree/usr/share/doc"
  ln -s "${package%-dbgsym}" "$tree/usr/share/doc/$package"
  (cd "$tree/usr" && find . -type f -printf '%P\0' | sort -z | xargs -0 md5sum | sed 's|  |  usr/|') \
    > "$tree/DEBIAN/md5sums"
  dpkg-deb --root-owner-group -b "$tree" "$ddeb" > /dev/null
  rm -rf "$tree"
done
ls "$build"/packages/*.deb "$build"/packages/*.ddeb
