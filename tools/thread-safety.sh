#!/usr/bin/env bash
# tools/thread-safety.sh: checks common/ and server/ with clang's thread-safety
# analysis, its findings as errors: a field read without the lock that
# guards it, or a routine called without the lock it requires, fails CI.
# Only compiles (no objects), one file at a time, with the project's flags.
set -euo pipefail
cd "$(dirname "$0")/.."
compiler="${CLANG:-clang++-14}"
status=0
for source in common/*.cpp server/*.cpp; do
  if ! nice "$compiler" -std=c++20 -fsyntax-only -I. -DQUORVIL_VERSION='"check"' \
      -Wall -Wextra -Wthread-safety -Werror=thread-safety "$source"; then
    echo "thread-safety: $source" >&2
    status=1
  fi
done
exit "$status"
