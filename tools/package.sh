#!/usr/bin/env bash
# tools/package.sh: builds the normal build (tools/build.sh normal) and makes
# the Debian packages quorvil-server, quorvil-client and quorvil-dev from it,
# into out/normal/packages/, installed under /usr, with their dependencies
# found from the binaries.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh normal
rm -f out/normal/packages/*.deb
(cd out/normal && cpack -G DEB > /dev/null)
ls out/normal/packages/*.deb
