#!/bin/bash
# start-cluster.sh - starts a throw-away one-node Slurm cluster on this
# machine for the cluster tests: as root, without systemd, on 127.0.0.1.
#
#   SLURM_LAB=/tmp/lab bash test/cluster/start-cluster.sh
#   export SLURM_CONF=/tmp/lab/etc/slurm.conf
#   salloc -n 4 vorl-reduce ... --slurm
#   SLURM_LAB=/tmp/lab bash test/cluster/stop-cluster.sh
#
# Needs slurm-wlm and munge (.ci/run installs them). Everything lives under
# $SLURM_LAB (default ${TMPDIR:-/tmp}/vorl-slurm), wiped and made again on
# every start. The daemons' pids go to $SLURM_LAB/pids for stop-cluster.sh.
# CTLD_PORT and SLURMD_PORT choose the ports (for a second cluster),
# MESSAGE_TIMEOUT how long a client waits for an answer.
# Exit status 77: this machine cannot start one (not root, no packages).
set -euo pipefail

SLURM_LAB=${SLURM_LAB:-${TMPDIR:-/tmp}/vorl-slurm}
CTLD_PORT=${CTLD_PORT:-6817}
SLURMD_PORT=${SLURMD_PORT:-6818}
WAIT_SECS=${WAIT_SECS:-60}
MESSAGE_TIMEOUT=${MESSAGE_TIMEOUT:-10}
PROCTRACK=${PROCTRACK:-proctrack/pgid}   # or proctrack/linuxproc; no cgroups needed for either

t0=$EPOCHREALTIME
log() { printf '[start-cluster %6.2fs] %s\n' "$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN{print b-a}')" "$*"; }

# 1. what it needs
[ "$(id -u)" = 0 ] || { echo "cannot start a Slurm cluster: the daemons need root (run as root)" >&2; exit 77; }
for program in slurmctld slurmd munged mungekey srun; do
  command -v $program >/dev/null || {
    echo "cannot start a Slurm cluster: $program is missing (apt-get install slurm-wlm munge)" >&2; exit 77; }
done

# 2. refuse to start twice
if [ -f "$SLURM_LAB/pids" ]; then
  while read -r name pid; do
    if kill -0 "$pid" 2>/dev/null; then
      echo "already running ($name pid $pid); run stop-cluster.sh first" >&2; exit 1
    fi
  done < "$SLURM_LAB/pids"
fi

rm -rf "$SLURM_LAB"
mkdir -p "$SLURM_LAB"/{etc,run,log,munge,spool/ctld,spool/d}
# From here on the pids file is this start's: a start that fails stops
# what it started (a port in use left munged running).
here=$(cd "$(dirname "$0")" && pwd)
started=0
trap '[ $started = 1 ] || SLURM_LAB="$SLURM_LAB" bash "$here/stop-cluster.sh" >/dev/null 2>&1 || true' EXIT
chmod 700 "$SLURM_LAB/munge"
# munged checks that the socket dir is not writable by others
chmod 755 "$SLURM_LAB" "$SLURM_LAB/run"

HOST=$(hostname -s)          # slurmd/slurmctld match themselves by this name
NCPU=$(nproc)
MEM_MB=$(awk '/MemTotal/ {print int($2/1024)}' /proc/meminfo)
MUNGE_SOCK=$SLURM_LAB/run/munge.socket

# 3. munge: own key, own socket, foreground daemon in its own session
mungekey --create --keyfile="$SLURM_LAB/munge/munge.key" --force
chmod 400 "$SLURM_LAB/munge/munge.key"
setsid munged -F --key-file="$SLURM_LAB/munge/munge.key" --socket="$MUNGE_SOCK" \
  --pid-file="$SLURM_LAB/run/munged.pid" --seed-file="$SLURM_LAB/munge/seed" \
  --log-file="$SLURM_LAB/log/munged.log" \
  </dev/null >"$SLURM_LAB/log/munged.out" 2>&1 &
echo "munged $!" >> "$SLURM_LAB/pids"
for _ in $(seq 100); do [ -S "$MUNGE_SOCK" ] && break; sleep 0.05; done
munge -n --socket="$MUNGE_SOCK" | unmunge --socket="$MUNGE_SOCK" >/dev/null
log "munged up (pid $(awk '$1=="munged"{print $2}' "$SLURM_LAB/pids"))"

# 4. slurm.conf
cat > "$SLURM_LAB/etc/slurm.conf" <<EOF
ClusterName=lab
SlurmctldHost=$HOST(127.0.0.1)
SlurmctldPort=$CTLD_PORT
SlurmdPort=$SLURMD_PORT
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$MUNGE_SOCK
StateSaveLocation=$SLURM_LAB/spool/ctld
SlurmdSpoolDir=$SLURM_LAB/spool/d
SlurmctldPidFile=$SLURM_LAB/run/slurmctld.pid
SlurmdPidFile=$SLURM_LAB/run/slurmd.pid
SlurmctldLogFile=$SLURM_LAB/log/slurmctld.log
SlurmdLogFile=$SLURM_LAB/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
# no cgroups: track processes by parent/child relation, no task binding
ProctrackType=$PROCTRACK
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
ReturnToService=2
# faster turn-around for a reducer: SIGTERM->SIGKILL after 2 s, short job memory
KillWait=2
MinJobAge=30
# jobs that arrive while another job on the node is COMPLETING pend until the
# next scheduler pass, which by default waits batch_sched_delay=3 s; with 0 the
# background loop's 1 s tick is the floor
SchedulerParameters=batch_sched_delay=0
InactiveLimit=10
MessageTimeout=$MESSAGE_TIMEOUT
MailProg=/bin/true
NodeName=$HOST NodeAddr=127.0.0.1 NodeHostname=$HOST CPUs=$NCPU RealMemory=$((MEM_MB - 512)) State=UNKNOWN
PartitionName=debug Nodes=$HOST Default=YES MaxTime=INFINITE State=UP OverSubscribe=NO
EOF
# an empty cgroup.conf keeps slurmd from complaining if it ever looks
: > "$SLURM_LAB/etc/cgroup.conf"
export SLURM_CONF=$SLURM_LAB/etc/slurm.conf

# 5. slurmctld and slurmd, foreground (-D), each in its own session so that a
#    Ctrl-C or a kill of the caller's process group cannot reach them
setsid slurmctld -D -i </dev/null >"$SLURM_LAB/log/slurmctld.out" 2>&1 &
echo "slurmctld $!" >> "$SLURM_LAB/pids"
for _ in $(seq 200); do scontrol ping >/dev/null 2>&1 && break; sleep 0.05; done
scontrol ping | grep -q UP || { echo "slurmctld did not come up:"; tail -n 20 "$SLURM_LAB/log/slurmctld.log" "$SLURM_LAB/log/slurmctld.out"; exit 1; } >&2
log "slurmctld up (pid $(awk '$1=="slurmctld"{print $2}' "$SLURM_LAB/pids"))"

setsid slurmd -D -N "$HOST" </dev/null >"$SLURM_LAB/log/slurmd.out" 2>&1 &
echo "slurmd $!" >> "$SLURM_LAB/pids"

# 6. wait until the node is idle
state=
for _ in $(seq $((WAIT_SECS * 10))); do
  state=$(sinfo -h -N -n "$HOST" -o %T 2>/dev/null || true)
  [ "$state" = idle ] && break
  sleep 0.1
done
if [ "$state" != idle ]; then
  echo "node $HOST is '$state', not idle, after ${WAIT_SECS}s" >&2
  tail -n 20 "$SLURM_LAB/log/slurmd.log" "$SLURM_LAB/log/slurmd.out" >&2 || true
  exit 1
fi
log "slurmd up (pid $(awk '$1=="slurmd"{print $2}' "$SLURM_LAB/pids")), node $HOST idle, $NCPU CPUs"
started=1
echo "export SLURM_CONF=$SLURM_CONF"
