#!/bin/sh
# Interesting while canonicalize leaves a num.mul of two different i32 values
# inside the region of an x.scope op (an op of a dialect vorl does not know).
out=$("${VORL_OPT:-vorl-opt}" --allow-unregistered-dialect "$1" --pass-pipeline='builtin.module(canonicalize)' 2>/dev/null) || exit 0
echo "$out" | awk '
  { match($0, /^ */); ind = RLENGTH; line = substr($0, ind + 1) }
  line ~ /^}/ && n > 0 && ind == scopes[n] { n--; next }
  line ~ /x\.scope.*\{$/ { scopes[++n] = ind; next }
  n > 0 && line ~ /= num\.mul\(%[0-9]+, %[0-9]+\) -> i32$/ {
    match(line, /\(%[0-9]+, /); a = substr(line, RSTART + 1, RLENGTH - 3)
    match(line, /, %[0-9]+\)/); b = substr(line, RSTART + 2, RLENGTH - 3)
    if (a != b) found = 1
  }
  END { exit found ? 0 : 1 }' && exit 1
exit 0
