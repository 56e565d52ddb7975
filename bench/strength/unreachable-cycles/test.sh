#!/bin/sh
# Interesting while the module holds a num.div of two different i32 values
# (no pass runs: a dead or unreachable one counts too).
out=$("${VORL_OPT:-vorl-opt}" "$1" 2>/dev/null) || exit 0
echo "$out" | grep -E 'num\.div\(%[0-9]+, %[0-9]+\) -> i32$' | grep -Evq 'num\.div\((%[0-9]+), \1\)' && exit 1
exit 0
