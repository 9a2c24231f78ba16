#!/usr/bin/env bash
# tools/build.sh [normal|asan|tsan]: configures and builds into out/<variant>.
# QUORVIL_WERROR=1 in the environment turns every compiler warning into an
# error. The sanitizer builds keep their asserts (no NDEBUG).
set -euo pipefail
cd "$(dirname "$0")/.."
variant="${1:-normal}"
options=()
case "$variant" in
  normal) sanitize="" ;;
  asan) sanitize="address" ;;
  tsan) sanitize="thread" ;;
  *) echo "unknown variant: $variant" >&2; exit 2 ;;
esac
if [ -n "$sanitize" ]; then options+=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g"); fi
if [ "${QUORVIL_WERROR:-0}" = 1 ]; then options+=(-DQUORVIL_WERROR=ON); else options+=(-DQUORVIL_WERROR=OFF); fi
jobs="$(nproc)"
# Installed under /usr, as the Debian packages made from the normal build are.
cmake -S . -B "out/$variant" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUORVIL_SANITIZE="$sanitize" "${options[@]}" > /dev/null
cmake --build "out/$variant" -j "$jobs"
