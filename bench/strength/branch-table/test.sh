#!/bin/sh
# Interesting while an x.switch with two or more successors and a num.mul of
# two different i32 values survive canonicalize.
out=$("${VORL_OPT:-vorl-opt}" --allow-unregistered-dialect "$1" --pass-pipeline='builtin.module(canonicalize)' 2>/dev/null) || exit 0
echo "$out" | grep -Eq 'x\.switch.*\[\^bb[0-9]+(\([^)]*\))?, \^bb' || exit 0
echo "$out" | grep -E 'num\.mul\(%[0-9]+, %[0-9]+\) -> i32$' | grep -Evq 'num\.mul\((%[0-9]+), \1\)' && exit 1
exit 0
