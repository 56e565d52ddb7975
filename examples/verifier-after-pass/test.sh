#!/bin/sh
# Interesting (exit 1) while the file verifies, but no longer does after a
# simulated pass that drops the operand of every single-value ctl.yield, with
# the verifier's message about the yielded types.
printed=$("${VORL_OPT:-vorl-opt}" "$1" 2>/dev/null) || exit 0
err=$(echo "$printed" | sed 's/ctl\.yield(%[0-9]*)$/ctl.yield/' | "${VORL_OPT:-vorl-opt}" - 2>&1 >/dev/null) && exit 0
echo "$err" | grep -q 'yields values whose types do not match' && exit 1
exit 0
