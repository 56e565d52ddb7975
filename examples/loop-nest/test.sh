#!/bin/sh
# Interesting (exit 1) while the file verifies and still holds a ctl.loop
# inside a ctl.loop with a fn.call in the inner one.
printed=$("${VORL_OPT:-vorl-opt}" "$1" 2>/dev/null) || exit 0
echo "$printed" | awk '
  { match($0, /^ */); ind = RLENGTH; line = substr($0, ind + 1) }
  line ~ /^}/ && n > 0 && ind == loops[n] { n--; next }
  line ~ /ctl\.loop\(/ { loops[++n] = ind; next }
  line ~ /fn\.call/ && n >= 2 { found = 1 }
  END { exit found ? 0 : 1 }' && exit 1
exit 0
