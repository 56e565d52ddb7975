#!/bin/sh
# Interesting (exit 1) while, after canonicalize, a num.div divides by a
# constant zero: the state in which the pass crashes in the bug this example
# stands for. Files that do not parse or verify are not interesting (exit 0).
out=$("${VORL_OPT:-vorl-opt}" "$1" --pass-pipeline='builtin.module(canonicalize)' 2>/dev/null) || exit 0
for z in $(echo "$out" | sed -n 's/^ *\(%[0-9]*\) = num\.const <value = 0 : i32> -> i32$/\1/p'); do
  echo "$out" | grep -Eq "num\.div\(%[0-9]+, $z\)" && exit 1
done
exit 0
