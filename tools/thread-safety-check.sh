#!/usr/bin/env bash
# tools/thread-safety-check.sh client|server: builds the client's libraries
# with clang and its thread-safety analysis as errors (-Wthread-safety
# -Werror=thread-safety), into out/thread-safety-client, or compiles every
# file of common/ and server/ with it (no objects): a field read without the
# lock that guards it, or a routine called without the lock it requires,
# fails the check.
set -euo pipefail
cd "$(dirname "$0")/.."
part="${1:-client}"
case "$part" in
  client) targets=(quorvil_client_core quorvil_client_games quorvil_client_direct quorvil_client_ui) ;;
  server)
    status=0
    for source in common/*.cpp server/*.cpp; do
      if ! nice clang++ -std=c++20 -fsyntax-only -I. -DQUORVIL_VERSION='"check"' \
          -Wall -Wextra -Wthread-safety -Werror=thread-safety "$source"; then
        echo "thread-safety: $source" >&2
        status=1
      fi
    done
    exit "$status" ;;
  *) echo "unknown part: $part" >&2; exit 2 ;;
esac
build="out/thread-safety-$part"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUORVIL_THREAD_SAFETY_ERRORS=ON -DQUORVIL_BUILD_TESTS=OFF -DQUORVIL_BUILD_TOOLS=OFF > /dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
