# Sourced by the package checks. check DESCRIPTION COMMAND... runs one check
# with its output in $work/check.log, counts it as passed or failed, and
# shows the output of a failed one; report prints the count and fails when
# any check did.
passed=0
failed=0

check() {
  local what=$1
  shift
  if "$@" >"$work/check.log" 2>&1; then
    passed=$((passed + 1))
    echo "ok: $what"
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
    tail -n 60 "$work/check.log" | sed 's/^/  /'
  fi
}

report() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
