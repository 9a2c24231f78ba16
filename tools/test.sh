#!/usr/bin/env bash
# tools/test.sh [variant...]: installs what is missing, builds, and runs the
# whole suite in the normal, AddressSanitizer+UBSan and ThreadSanitizer
# builds (or the variants named), each inside a private network namespace
# that holds only loopback, so no test can reach another host.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
tools/install-deps.sh

variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(normal asan tsan)

# Root makes the namespace directly; anyone else maps themselves to root in a user namespace.
isolate=(unshare -n)
[ "$(id -u)" -eq 0 ] || isolate=(unshare -r -n)

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
TSAN_OPTIONS="$TSAN_OPTIONS:suppressions=$root/tests/tsan.supp"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp"

# Every test binary runs its tests in a random order, so no test can lean on
# another having run first. The seed is printed; QUORVIL_TEST_SEED=N repeats a run.
seed="${QUORVIL_TEST_SEED:-$(( (RANDOM << 15 | RANDOM) % 99999 + 1 ))}"
export GTEST_SHUFFLE=1 GTEST_RANDOM_SEED="$seed"
echo "=== tests shuffled with seed $seed (QUORVIL_TEST_SEED=$seed repeats the order)"

parallel=$(( $(nproc) * 2 ))
[ "$parallel" -le 8 ] || parallel=8

status=0
for variant in "${variants[@]}"; do
  echo "=== $variant build"
  tools/build.sh "$variant"
  echo "=== $variant tests"
  "${isolate[@]}" bash -c "ip link set lo up && cd out/$variant && ctest -j $parallel --output-on-failure --timeout 600" || status=1
done
exit $status
