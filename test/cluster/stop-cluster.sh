#!/bin/bash
# stop-cluster.sh - stops exactly the daemons that start-cluster.sh started,
# by the pids it recorded (slurmd, then slurmctld, then munged).
set -u
SLURM_LAB=${SLURM_LAB:-${TMPDIR:-/tmp}/vorl-slurm}
PIDS=$SLURM_LAB/pids
[ -f "$PIDS" ] || { echo "no $PIDS: nothing to stop"; exit 0; }

# pid file order is munged, slurmctld, slurmd: stop in reverse
tac "$PIDS" | while read -r name pid; do
  # only signal the pid if it is still the program we started
  if [ -r "/proc/$pid/comm" ] && [ "$(cat /proc/$pid/comm)" = "$name" ]; then
    kill -TERM "$pid"
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
      echo "$name ($pid) ignored SIGTERM for 10 s: SIGKILL"; kill -KILL "$pid"
    fi
    echo "stopped $name ($pid) at $(date +%T.%N | cut -c1-12)"
  else
    echo "$name ($pid) not running"
  fi
done
# Step daemons of this cluster's slurmd that outlived it (their controller
# gone, they wait for it): known by the configuration they inherited.
for dir in /proc/[0-9]*; do
  [ "$(cat "$dir/comm" 2>/dev/null)" = slurmstepd ] || continue
  { tr '\0' '\n' < "$dir/environ"; } 2>/dev/null | grep -qxF "SLURM_CONF=$SLURM_LAB/etc/slurm.conf" || continue
  kill -KILL "${dir#/proc/}" 2>/dev/null && echo "stopped slurmstepd (${dir#/proc/}), left by slurmd"
done
mv "$PIDS" "$PIDS.stopped"
