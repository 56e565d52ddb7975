#!/usr/bin/env bash
# Reduces the bundled example with vorl-reduce. $1 is the build folder.
set -euo pipefail
build=${1:-build/default}
here=$(cd "$(dirname "$0")" && pwd)
export PATH="$(cd "$build/tools" && pwd):$PATH"
out="$build/missed-fold.reduced.vorl"
echo "Reducing examples/missed-fold/input.vorl ($(wc -l < "$here/missed-fold/input.vorl") lines) with examples/missed-fold/test.sh ..."
vorl-reduce "$here/missed-fold/input.vorl" --test "$here/missed-fold/test.sh" -o "$out" --progress=never
echo "The reduced module, in $out:"
cat "$out"
