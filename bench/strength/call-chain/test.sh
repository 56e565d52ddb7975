#!/bin/sh
# Interesting while canonicalize leaves a num.rem of two different i32 values.
out=$("${VORL_OPT:-vorl-opt}" "$1" --pass-pipeline='builtin.module(canonicalize)' 2>/dev/null) || exit 0
echo "$out" | grep -E 'num\.rem\(%[0-9]+, %[0-9]+\) -> i32$' | grep -Evq 'num\.rem\((%[0-9]+), \1\)' && exit 1
exit 0
