#!/bin/sh
# Interesting while a num.sub of two i32 values sits inside at least two
# nested regions of a function (no pass runs).
out=$("${VORL_OPT:-vorl-opt}" "$1" 2>/dev/null) || exit 0
echo "$out" | grep -Eq '^        +%[0-9]+ = num\.sub\(%[0-9]+, %[0-9]+\) -> i32$' && exit 1
exit 0
