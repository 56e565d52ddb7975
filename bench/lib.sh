# Shared by the reduction scripts in this folder (sourced, not run).
# Needs $build (the build folder) and $work (a private scratch folder).

# Absolute: each test runs in a folder of its own.
build=$(cd "$build" && pwd)
opt="$build/tools/vorl-opt"
reduce="$build/tools/vorl-reduce"
gen="$build/bench/vorl-bench-gen"
floor="$build/bench/vorl-bench-floor"
for f in "$opt" "$reduce" "$gen" "$floor"; do
  [ -x "$f" ] || { echo "missing $f: build first (cmake --preset release && cmake --build --preset release)"; exit 2; }
done

# The test: the file still parses and verifies with vorl-opt, and the marker
# op survives. Each run appends "start end" (seconds, bash's clock, no fork)
# to $COUNT, so test runs and the time spent inside the test are counted.
#   vorl-test.sh FILE   exit 1 = interesting (vorl's convention)
#   peer-test.sh        exit 0 = interesting, the file is ./input.vorl
make_test_scripts() {
  local name file yes no
  for name in vorl peer; do
    if [ $name = vorl ]; then file='$1' yes=1 no=0; else file=input.vorl yes=0 no=1; fi
    cat > "$work/$name-test.sh" <<SH
#!/bin/bash
start=\$EPOCHREALTIME
verdict=$no
if "$opt" "$file" >/dev/null 2>&1 && grep -q '<marker' "$file"; then verdict=$yes; fi
echo "\$start \$EPOCHREALTIME" >> "\$COUNT"
exit \$verdict
SH
    chmod +x "$work/$name-test.sh"
  done
}

# Seconds spent inside the test over all runs recorded in a count file.
test_seconds() {
  awk '{ s += $2 - $1 } END { printf "%.3f", s }' "$1"
}

# Fields of vorl-reduce's --stats lines in an error log: the reducer's
# milliseconds per test, bytes per tested file, peak KiB, module copies.
reduce_stats() {
  sed -n 's/.*per test: .* ms in the test, \([0-9.]*\) ms in the reducer; \([0-9]*\) bytes per tested file.*/\1 \2/p;
          s/.*peak memory \([0-9]*\) KiB; at most \([0-9]*\) module copies.*/\1 \2/p' "$1" | tr '\n' ' '
}

# Median milliseconds of writing BYTES bytes to a new file, spawning
# /bin/true on it and removing it.
floor_ms() {
  "$floor" "$1" /bin/true 200 | awk '{ print $2 }'
}

# Milliseconds per run that the test script costs outside the span it
# records itself (starting bash, appending to $COUNT, exiting, reaping it):
# the mean spawn-and-wait of 500 runs of vorl-test.sh less the mean span
# those same runs recorded. Wall time minus the recorded spans minus this is
# the reducer's own time.
startup_ms() {
  local spawn
  spawn=$(COUNT="$work/calibrate" "$floor" 0 "$work/vorl-test.sh" 500 | awk '{ print $9 }')
  awk -v s="$spawn" '{ t += $2 - $1; n++ } END { printf "%.3f", s - 1000 * t / n }' "$work/calibrate"
  rm -f "$work/calibrate"
}
