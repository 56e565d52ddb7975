#!/usr/bin/env bash
# scripts/install-deps.sh without installing anything: --check lists what is
# missing, a bad group is a usage error, and a system without apt-get and dpkg
# gets the package list and a non-zero status.
set -euo pipefail
script=$1/scripts/install-deps.sh
fail() { echo "FAIL: $*"; exit 1; }

if command -v dpkg-query >/dev/null; then
  out=$(bash "$script" --check demo vorl-no-such-package) && fail "--check with a missing package exited 0"
  [ "$out" = "missing packages: vorl-no-such-package" ] || fail "--check printed: $out"
fi

status=0; bash "$script" bogus 2>/dev/null || status=$?
[ $status -eq 2 ] || fail "an unknown group exited $status, not 2"

status=0; out=$(env PATH=/nonexistent /bin/bash "$script" test 2>&1) || status=$?
[ $status -eq 1 ] || fail "without apt-get the script exited $status, not 1"
grep -q 'cmake ninja-build g++ make libxxhash-dev libgtest-dev libgmock-dev libbenchmark-dev' <<<"$out" ||
  fail "without apt-get the package list is missing: $out"
grep -q 'NO_INSTALL=1' <<<"$out" || fail "without apt-get the way on is missing: $out"
echo ok
