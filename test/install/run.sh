#!/usr/bin/env bash
# Installs the build in $1 into a private prefix, builds the host programs of
# host/ against it (one with a dialect and reduction pattern of its own over
# reduceMain, one driving ReductionDriver itself), reduces a fixture, and
# interrupts slow runs of both: no test process or candidate file is left.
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

# A slow test: after a few quick runs (the preflight and the guesses made
# meanwhile) each takes a minute. SIGINT comes while
# some sleep; none may outlive the tool, and no candidate file either.
interrupt() { # name input test-that-decides command...
  local name=$1 input=$2 decides=$3; shift 3
  local mark="VORL_INSTALL_MARK=$work/$name" tmp="$work/$name.tmp"
  mkdir "$tmp"
  cat > "$work/$name.sh" <<SH
#!/bin/sh
echo x >> "$work/$name.count"
if [ \$(wc -l < "$work/$name.count") -gt 6 ]; then
  echo x >> "$work/$name.sleeping"
  sleep 60
fi
exec "$decides" "\$@"
SH
  chmod +x "$work/$name.sh"
  # Job control on: a background job of a script ignores SIGINT otherwise
  # (and an ignored signal stays ignored).
  set -m
  env "$mark" TMPDIR="$tmp" "$@" "$input" --test "$work/$name.sh" >"$work/$name.out" 2>"$work/$name.err" &
  local pid=$!
  for _ in $(seq 300); do
    [ -f "$work/$name.sleeping" ] && [ "$(wc -l < "$work/$name.sleeping")" -ge 2 ] && break
    sleep 0.1
  done
  sleep 0.5
  kill -INT "$pid"
  local status=0
  wait "$pid" || status=$?
  set +m
  [ "$status" = 130 ] || { echo "$name: status $status after SIGINT"; cat "$work/$name.err"; exit 1; }
  local left=""
  for _ in $(seq 50); do
    left=""
    for p in /proc/[0-9]*; do
      if { tr "\0" "\n" < "$p/environ"; } 2>/dev/null | grep -x "$mark" >/dev/null; then left="$left ${p#/proc/}"; fi
    done
    [ -z "$left" ] && break
    sleep 0.1
  done
  [ -z "$left" ] || { echo "$name: test processes left after SIGINT:$left"; exit 1; }
  [ -z "$(ls -A "$tmp")" ] || { echo "$name: files left after SIGINT:"; ls -A "$tmp"; exit 1; }
}
interrupt entry "$work/input.vorl" "$work/test.sh" "$tool" -o "$work/slow.vorl" -j 4 --progress=never
grep -q 'interrupted; the best result so far' "$work/entry.err" || { cat "$work/entry.err"; exit 1; }
test -s "$work/slow.vorl"
# The same for a host that drives ReductionDriver without the entry.
cat > "$work/mul.vorl" <<'IR'
fn.def <name = "f", type = (i32) -> i32> {
^bb0(%x: i32):
  %m = num.const <value = 424242 : i32> -> i32
  %y = num.mul(%x, %m) -> i32
  %z = num.add(%y, %x) -> i32
  fn.ret(%z)
}
fn.def <name = "g", type = () -> ()> {
  fn.ret
}
IR
cat > "$work/mul.sh" <<'SH'
#!/bin/sh
grep -q 'value = 424242' "$1" && exit 1
exit 0
SH
chmod +x "$work/mul.sh"
interrupt driver "$work/mul.vorl" "$work/mul.sh" "$work/build/driver-host"
echo "the hosts reduced the fixture and left nothing after SIGINT"
