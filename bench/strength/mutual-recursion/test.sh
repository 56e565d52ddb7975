#!/bin/sh
# Interesting while canonicalize leaves a num.and of two different i32 values
# whose first is the result of a call.
out=$("${VORL_OPT:-vorl-opt}" "$1" --pass-pipeline='builtin.module(canonicalize)' 2>/dev/null) || exit 0
for v in $(echo "$out" | sed -n 's/^ *\(%[0-9]*\)\(, %[0-9]*\)* = fn\.call.*/\1/p'); do
  echo "$out" | grep -E "num\.and\($v, %[0-9]+\) -> i32$" | grep -Fvq "num.and($v, $v)" && exit 1
done
exit 0
