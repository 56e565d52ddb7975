#!/bin/sh
# Interesting (exit 1) while the file verifies and a function calls, from
# inside a ctl.loop, a function whose body holds a ctl.if.
printed=$("${VORL_OPT:-vorl-opt}" "$1" 2>/dev/null) || exit 0
echo "$printed" | awk '
  /^  fn\.def / { match($0, /name = "[^"]*"/); name = substr($0, RSTART + 8, RLENGTH - 9); n = 0; next }
  { match($0, /^ */); ind = RLENGTH; line = substr($0, ind + 1) }
  line ~ /ctl\.if\(/ { hasIf[name] = 1 }
  line ~ /^}/ && n > 0 && ind == loops[n] { n--; next }
  line ~ /ctl\.loop\(/ { loops[++n] = ind; next }
  line ~ /fn\.call/ && n >= 1 { match(line, /callee = @[A-Za-z0-9_]*/); called[substr(line, RSTART + 10, RLENGTH - 10)] = 1 }
  END { for (c in called) if (c in hasIf) exit 0; exit 1 }' && exit 1
exit 0
