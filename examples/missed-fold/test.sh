#!/bin/sh
# Interesting (exit 1) while canonicalize leaves a comparison of a value with
# itself, which it should fold to a constant. Files that do not parse or
# verify are not interesting (exit 0).
out=$("${VORL_OPT:-vorl-opt}" "$1" --pass-pipeline='builtin.module(canonicalize)' 2>/dev/null) || exit 0
echo "$out" | grep -Eq 'num\.cmp\((%[0-9]+), \1\)' && exit 1
exit 0
