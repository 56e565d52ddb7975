#!/usr/bin/env bash
# Installs the build in $1 into a private prefix, builds the host program of
# host/ against it, and reduces a small module with it.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vorl-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$here/host" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null
cat > "$work/input.vorl" <<'IR'
fn.def <name = "f", type = (i32) -> i32> {
^bb0(%x: i32):
  %m = num.const <value = 424242 : i32> -> i32
  %y = num.mul(%x, %m) -> i32
  fn.ret(%y)
}
fn.def <name = "g", type = () -> ()> {
  fn.ret
}
IR
cat > "$work/test.sh" <<'SH'
#!/bin/sh
grep -q 'value = 424242' "$1" && exit 1
exit 0
SH
chmod +x "$work/test.sh"
out=$("$work/build/host" "$work/input.vorl" "$work/test.sh")
echo "$out"
test -x "$work/prefix/bin/vorl-reduce" && test -x "$work/prefix/bin/vorl-opt"
echo "$out" | grep -q 'value = 424242'
! echo "$out" | grep -q 'name = "g"'
