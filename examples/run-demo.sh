#!/usr/bin/env bash
# Reduces the bundled example with vorl-reduce. $1 is the build folder.
set -euo pipefail
build=${1:-build/default}
if [ ! -x "$build/tools/vorl-reduce/vorl-reduce" ]; then
  echo "The example reduction is not available yet: vorl-reduce has not been built in this version."
  exit 0
fi
