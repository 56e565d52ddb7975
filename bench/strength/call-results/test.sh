#!/bin/sh
# Interesting while canonicalize leaves a num.sub of the two results of one call.
out=$("${VORL_OPT:-vorl-opt}" "$1" --pass-pipeline='builtin.module(canonicalize)' 2>/dev/null) || exit 0
echo "$out" | sed -n 's/^ *\(%[0-9]*\), \(%[0-9]*\) = fn\.call.*/\1, \2/p' | {
  while read -r pair; do
    echo "$out" | grep -Fq "num.sub($pair)" && exit 1
  done
  exit 0
} || exit 1
exit 0
