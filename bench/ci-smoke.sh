#!/usr/bin/env bash
# Short versions of the load, fault and fuzz checks, for CI:
#
#   bench/ci-smoke.sh BUILD_DIR [SANITIZER_BUILD_DIR ...]
#
# BUILD_DIR holds a normal build (server/QuorvilServer and the bench/
# programs). The churn runs against each sanitizer build named (AddressSanitizer
# or ThreadSanitizer servers, whose findings end them with a non-zero code),
# else against the normal one. The fuzz targets are built with clang++-14 into
# BUILD_DIR/fuzz. Installs nothing; every program is bounded by its own limits
# and by timeout, and everything started here is stopped by its process id.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [SANITIZER_BUILD_DIR ...]" >&2; exit 2; }
build=$(cd "$1" && pwd)
shift
sanitized=()
for dir in "$@"; do sanitized+=("$(cd "$dir" && pwd)"); done
[ ${#sanitized[@]} -gt 0 ] || sanitized=("$build")

: "${ASAN_OPTIONS:=detect_leaks=1:abort_on_error=0}"
: "${UBSAN_OPTIONS:=print_stacktrace=1:halt_on_error=1}"
: "${TSAN_OPTIONS:=halt_on_error=1}"
export ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS

server="$build/server/QuorvilServer"
for program in QuorvilJoinStorm QuorvilSignals QuorvilChurn QuorvilSlowConsumers QuorvilSoak QuorvilInviteLatency \
               QuorvilMemReportStartup; do
  [ -x "$build/bench/$program" ] || { echo "ci-smoke: $build/bench/$program is missing; build first" >&2; exit 2; }
done
command -v clang++-14 >/dev/null || { echo "ci-smoke: clang++-14 is missing (Debian: clang-14 libclang-rt-14-dev)" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

status=0
failed=()
# check NAME SECONDS COMMAND...: runs in the foreground, bounded.
check() {
  local name=$1 limit=$2
  shift 2
  echo "=== $name"
  if ! timeout --kill-after=10 "$limit" "$@"; then
    status=1
    failed+=("$name")
  fi
}
# start NAME SECONDS COMMAND...: runs in the background into $work/NAME.log.
start() {
  local name=$1 limit=$2
  shift 2
  timeout --kill-after=10 "$limit" "$@" >"$work/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
}
# finish: waits for every background check by its id and prints its output.
finish() {
  local i
  for i in "${!pids[@]}"; do
    echo "=== ${names[$i]}"
    if ! wait "${pids[$i]}"; then
      status=1
      failed+=("${names[$i]}")
    fi
    tail -n 30 "$work/${names[$i]}.log"
  done
  pids=()
  names=()
}

# Timing-sensitive ones first, alone on the machine.
check "join storm" 300 "$build/bench/QuorvilJoinStorm" "$server" 50 200 513 --timeout 60 --max-kib-per-client 64
check "signals" 120 "$build/bench/QuorvilSignals" "$server" 513
check "invite latency" 60 "$build/bench/QuorvilInviteLatency" 5
check "memory report cost" 120 "$build/bench/QuorvilMemReportStartup" 3

# The churn mostly waits for the keep-alive rule; the fuzz targets build and run meanwhile.
# Their time limits only catch a hang: on two busy cores the five of them
# share, and each takes several times as long as alone.
names=()
for dir in "${sanitized[@]}"; do
  start "churn $(basename "$dir")" 900 "$build/bench/QuorvilChurn" "$dir/server/QuorvilServer" 300 --held 10 --timeout 120
done
fuzz="$build/fuzz"
check "fuzz build" 600 bash -c "cmake -S '$root/fuzz' -B '$fuzz' -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null &&
                                cmake --build '$fuzz' -j 2 >/dev/null"
for target in line_framing client_lines invitation_line; do
  mkdir -p "$work/corpus-$target"
  cp "$root/fuzz/corpus/$target"/* "$work/corpus-$target/"
  regressions=()
  [ -d "$root/fuzz/regressions/$target" ] && regressions=("$root/fuzz/regressions/$target"/*)
  if [ ${#regressions[@]} -gt 0 ]; then
    check "fuzz $target regressions" 120 "$fuzz/fuzz_$target" "${regressions[@]}"
  fi
  start "fuzz $target" 600 "$fuzz/fuzz_$target" -max_total_time=60 -max_len=1024 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus-$target"
done
finish

check "slow consumers" 180 "$build/bench/QuorvilSlowConsumers" "$server" --seconds 25 --active 50 --rename-ms 50 \
  --name-padding 200
# Memory settles once every thread has seen a dozen changes (malloc keeps a
# small cache per thread), so the warm-up spans 14 changes per client.
check "soak" 300 "$build/bench/QuorvilSoak" "$server" --seconds 100 --warmup 70 --period 5

if [ $status -eq 0 ]; then
  echo "ci-smoke: all passed"
else
  echo "ci-smoke: FAILED: ${failed[*]}"
fi
exit $status
