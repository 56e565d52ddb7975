#!/bin/sh
# Interesting (exit 1) while canonicalize, limited to one pass and asked to
# check that it converged, fails on the file with "did not converge".
# The file must still parse and verify on its own.
"${VORL_OPT:-vorl-opt}" "$1" >/dev/null 2>&1 || exit 0
err=$("${VORL_OPT:-vorl-opt}" "$1" \
  --pass-pipeline='builtin.module(canonicalize{max-iterations=1 test-convergence=true})' 2>&1 >/dev/null) && exit 0
echo "$err" | grep -q 'canonicalize did not converge' && exit 1
exit 0
