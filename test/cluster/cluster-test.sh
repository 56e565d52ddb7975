#!/bin/bash
# cluster-test.sh TOOLS_DIR SOURCE_DIR - vorl-reduce --slurm on a real
# one-node Slurm cluster: the cluster that SLURM_CONF names when it answers
# (.ci/run starts one), else one started here for the test. A second,
# private cluster is started for the controller that stops mid-run.
# Exit status 77 (skipped) where no cluster can be started, unless CI=true.
set -u
tools=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
export PATH=$tools:$PATH
work=$(mktemp -d "${TMPDIR:-/tmp}/vorl-cluster-test.XXXXXX")
chmod 755 "$work" # munged wants its socket reachable by all
example=$source/examples/missed-fold
pass=0 fail=0
check() { # NAME GOT WANT
  if [ "$2" = "$3" ]; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAIL $1: got '$2', want '$3'"; fi
}
own=() # labs of the clusters started here
cleanup() {
  for lab in "${own[@]}"; do SLURM_LAB=$lab bash "$here/stop-cluster.sh" >/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
skip() {
  if [ "${CI:-}" = true ]; then echo "FAIL: no Slurm cluster under CI=true: $1"; exit 1; fi
  echo "SKIPPED: no Slurm cluster: $1"; exit 77
}
start() { # LAB [VAR=VALUE]...
  local lab=$1 out
  shift
  out=$(env SLURM_LAB="$lab" "$@" bash "$here/start-cluster.sh" 2>&1)
  case $? in
    0) own+=("$lab") ;;
    77) skip "$(echo "$out" | tail -1)" ;;
    *) echo "$out"; tail -5 "$lab"/log/*; echo "FAIL: the cluster in $lab did not start"; exit 1 ;;
  esac
}

if [ -z "${SLURM_CONF:-}" ] || ! scontrol ping 2>/dev/null | grep -q UP; then
  start "$work/lab"
  export SLURM_CONF=$work/lab/etc/slurm.conf
fi
unset SLURM_JOB_ID SLURM_NTASKS SLURM_NPROCS
cd "$work"

# 1. The example in Slurm mode, 4 steps at once, gives the bytes of a local
#    -j 1 run, and leaves no folder behind.
vorl-reduce "$example/input.vorl" --test "$example/test.sh" -j 1 -o local.vorl 2>/dev/null
check "local run" $? 0
mkdir shared
salloc -n 4 --quiet vorl-reduce "$example/input.vorl" --test "$example/test.sh" --slurm --work-dir shared \
  -o slurm.vorl 2>slurm.err
check "slurm run" $? 0
check "same bytes" "$(cmp local.vorl slurm.vorl && echo same)" same
check "jobs from the allocation" "$(grep -o '; [0-9]* jobs' slurm.err)" "; 4 jobs"
check "work folder left empty" "$(ls -A shared)" ""

# 2. Tests that hang: each times out (--test-timeout), and an interrupt of
#    vorl-reduce (SIGINT, SIGTERM) leaves no step and no process.
cat > hang.sh <<EOF
#!/bin/sh
[ \$(wc -c < "\$1") -lt 13000 ] && exec sleep 4242
exec "$example/test.sh" "\$1"
EOF
chmod +x hang.sh
cat > interrupt.sh <<'EOF'
sig=$1
# Job control: a background job of a script would ignore SIGINT.
set -m
vorl-reduce "$INPUT" --test ./hang.sh --slurm --test-timeout 1 -o hang.vorl 2>"hang-$sig.err" &
pid=$!
sleep 6
echo "steps: $(squeue -h --steps -j "$SLURM_JOB_ID" | wc -l)"
kill -"$sig" $pid
wait $pid
echo "status: $?"
# A step that srun has ended may still be listed for a while on a loaded
# machine; one left running would stay.
for i in $(seq 300); do [ "$(squeue -h --steps -j "$SLURM_JOB_ID" | wc -l)" = 0 ] && break; sleep 0.1; done
echo "steps after: $(squeue -h --steps -j "$SLURM_JOB_ID" | wc -l)"
if [ "$(squeue -h --steps -j "$SLURM_JOB_ID" | wc -l)" != 0 ]; then
  squeue -h --steps -j "$SLURM_JOB_ID" --format="left: %i %j %M" >&2
  tail -n 5 "hang-$sig.err" >&2
fi
echo "processes after: $(pgrep -c -f 'sleep 4242')"
EOF
for sig in INT TERM; do
  out=$(INPUT=$example/input.vorl salloc -n 2 --quiet bash interrupt.sh $sig)
  steps=$(echo "$out" | sed -n 's/^steps: //p')
  check "$sig: steps while timing out at most 2" "$([ "${steps:-9}" -le 2 ] && echo yes)" yes
  check "$sig: status" "$(echo "$out" | sed -n 's/^status: //p')" $((128 + $(kill -l $sig)))
  check "$sig: no step left" "$(echo "$out" | sed -n 's/^steps after: //p')" 0
  check "$sig: no process left" "$(echo "$out" | sed -n 's/^processes after: //p')" 0
  check "$sig: best result announced" "$(grep -c 'best result so far' hang-$sig.err)" 1
  check "$sig: best kept" "$(cmp -s hang.vorl "$example/input.vorl" || head -c 11 hang.vorl)" "builtin.mod"
done
check "no folder left" "$(ls -d vorl-test-* 2>/dev/null)" ""

# 3. A controller that stops mid-run: the launcher's failure, with srun's
#    message and status 1, the best result kept; never a verdict.
start "$work/lab2" CTLD_PORT=6837 SLURMD_PORT=6838 MESSAGE_TIMEOUT=2
job=$(SLURM_CONF=$work/lab2/etc/slurm.conf salloc -n 2 --no-shell 2>&1 | sed -n 's/.*job allocation \([0-9]*\).*/\1/p')
check "second cluster's allocation" "$([ -n "$job" ] && echo yes)" yes
cat > slow.sh <<EOF
#!/bin/sh
sleep 0.3
exec "$example/test.sh" "\$1"
EOF
chmod +x slow.sh
SLURM_CONF=$work/lab2/etc/slurm.conf SLURM_JOB_ID=$job SLURM_NTASKS=2 \
  vorl-reduce "$example/input.vorl" --test ./slow.sh --slurm -o down.vorl 2>down.err &
pid=$!
sleep 4
kill -TERM "$(awk '$1 == "slurmctld" {print $2}' "$work/lab2/pids")"
wait $pid
check "controller down: status" $? 1
check "controller down: the launcher's error" \
  "$(grep -c "could not run the test (3 tries): .*Unable to contact slurm controller" down.err)" 1
check "controller down: best kept" "$(head -c 11 down.vorl 2>/dev/null)" "builtin.mod"
check "controller down: no process left" "$(pgrep -c -f "$work/slow.sh")" 0
SLURM_LAB=$work/lab2 bash "$here/stop-cluster.sh" >/dev/null
left=0
for dir in /proc/[0-9]*; do
  [ "$(cat "$dir/comm" 2>/dev/null)" = slurmstepd ] &&
    { tr '\0' '\n' < "$dir/environ"; } 2>/dev/null | grep -qxF "SLURM_CONF=$work/lab2/etc/slurm.conf" && left=$((left + 1))
done
check "second cluster stopped: no step daemon left" $left 0

echo "$pass passed, $fail failed"
[ $fail = 0 ]
