#!/usr/bin/env bash
# Installs the build in $1 into a private prefix, builds the host program of
# host/ against it (a dialect and reduction pattern of its own over
# reduceMain), reduces a fixture with it, and interrupts a slow run: the best
# result is kept and no test process is left.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vorl-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/vorl-reduce" && test -x "$work/prefix/bin/vorl-opt"
test -f "$work/prefix/include/vorl/reducer/ReduceMain.h"
cmake -S "$here/host" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null
tool=$work/build/toy-reduce

cat > "$work/input.vorl" <<'IR'
%a = toy.lit <name = "the first literal of the fixture", v = 5 : i32> -> i32
%b = toy.lit <name = "the second literal of the fixture", v = 6 : i32> -> i32
%c = toy.mix(%a, %b) -> i32
%d = toy.mix(%c, %b) -> i32
toy.use(%a)
toy.use(%d) <keep>
IR
# Interesting while a kept use and the literal 6 remain; only the dialect's
# pattern shortens the names.
cat > "$work/test.sh" <<'SH'
#!/bin/sh
grep -q 'toy.use(%[0-9]*) <keep>' "$1" && grep -q 'v = 6 : i32' "$1" && exit 1
exit 0
SH
chmod +x "$work/test.sh"
"$tool" "$work/input.vorl" --test "$work/test.sh" -o "$work/out.vorl" --progress=never 2>"$work/err" ||
  { cat "$work/err"; exit 1; }
expected='builtin.module {
  %0 = toy.lit <name = "x", v = 5 : i32> -> i32
  %1 = toy.lit <name = "x", v = 6 : i32> -> i32
  toy.use(%0) <keep>
}'
[ "$(cat "$work/out.vorl")" = "$expected" ] || { echo "unexpected result:"; cat "$work/out.vorl"; exit 1; }
grep -q '^toy-reduce: [0-9]* tests' "$work/err" || { cat "$work/err"; exit 1; }

# A slow test: after a few quick runs each takes 30 s. Four run at once
# when SIGINT comes; none may outlive the tool.
mark="VORL_INSTALL_MARK=$work"
cat > "$work/slow.sh" <<SH
#!/bin/sh
echo x >> "$work/count"
[ \$(wc -l < "$work/count") -gt 3 ] && sleep 30
exec "$work/test.sh" "\$@"
SH
chmod +x "$work/slow.sh"
# Job control on: a background job of a script ignores SIGINT otherwise (and
# an ignored signal stays ignored).
set -m
env "$mark" "$tool" "$work/input.vorl" --test "$work/slow.sh" -o "$work/slow.vorl" -j 4 --progress=never \
  2>"$work/slow.err" &
pid=$!
for _ in $(seq 300); do
  [ -f "$work/count" ] && [ "$(wc -l < "$work/count")" -ge 7 ] && break
  sleep 0.1
done
kill -INT "$pid"
status=0
wait "$pid" || status=$?
set +m
[ "$status" = 130 ] || { echo "status $status after SIGINT"; cat "$work/slow.err"; exit 1; }
grep -q 'interrupted; the best result so far' "$work/slow.err" || { cat "$work/slow.err"; exit 1; }
test -s "$work/slow.vorl"
left=""
for _ in $(seq 50); do
  left=""
  for p in /proc/[0-9]*; do
    if { tr "\0" "\n" < "$p/environ"; } 2>/dev/null | grep -qx "$mark"; then left="$left ${p#/proc/}"; fi
  done
  [ -z "$left" ] && break
  sleep 0.1
done
[ -z "$left" ] || { echo "test processes left after SIGINT:$left"; ps -o pid,pgid,args -p ${left// /,} || true; exit 1; }
echo "host reduced the fixture and left nothing after SIGINT"
