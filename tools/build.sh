#!/usr/bin/env bash
# tools/build.sh [normal|asan|tsan]: configures and builds into out/<variant>.
set -euo pipefail
cd "$(dirname "$0")/.."
variant="${1:-normal}"
case "$variant" in
  normal) sanitize="" ;;
  asan) sanitize="address" ;;
  tsan) sanitize="thread" ;;
  *) echo "unknown variant: $variant" >&2; exit 2 ;;
esac
jobs="$(nproc)"
cmake -S . -B "out/$variant" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVIL_SANITIZE="$sanitize" > /dev/null
cmake --build "out/$variant" -j "$jobs"
