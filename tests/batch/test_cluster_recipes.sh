#!/usr/bin/env bash
# The README's recipes for many machines, run for real: the Slurm job array and its merge on a
# one-node Slurm cluster started here, and the GNU parallel line on this machine. Each must give
# the summary (and the per-file CSVs) that one unsharded kadmire-batch run gives on the same
# corpus, a corrupt file included: its row says failed with the reader's message, and the
# merge's status is 1.
#
# The cluster: munged with a key made here, slurmctld and slurmd, all as the user running the
# test (root on a CI machine: slurmd starts jobs as their owner), with a slurm.conf written into
# the test's own folder and found through SLURM_CONF. Nothing of the machine's own
# configuration is read or changed. There are no cgroups (process tracking by the process
# table, no task plugin) and no accounting; the node is declared with this machine's
# processors and the memory the README's script asks for (config_overrides: the node is not
# drained when it has less). Every daemon and job is stopped at the end, on failure too.
#
# What the README prints is used as printed: the array script byte for byte, the submission
# lines of its comment with the two changes the README describes (--array=1-3 for three parts,
# --cpus-per-task=1 for this small machine, and the merge over summary-*-of-3.csv), and the
# parallel line with -S : (this machine) for its host list.
#
# usage: test_cluster_recipes.sh SOURCE_DIR BUILD_DIR PYTHON3
set -euo pipefail

source_dir=$1 build_dir=$2 python3=$3
readme=$source_dir/README.md

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/kadmire_cluster_test.XXXXXX")
# munged wants every folder above its socket open to all (others must reach the socket); --force
# below lets it start when a folder further up is writable by its group (a umask of 002).
chmod 755 "$work"
daemons=()
jobs_submitted=()
cleanup() {
  local status=$?
  set +e
  if [ ${#jobs_submitted[@]} -gt 0 ] && [ ${#daemons[@]} -gt 0 ]; then
    scancel "${jobs_submitted[@]}" 2>/dev/null
  fi
  # Stopped in the reverse order of their start: slurmd, slurmctld, munged.
  for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do kill "${daemons[$i]}" 2>/dev/null; done
  for pid in "${daemons[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  if [ "$status" -ne 0 ]; then
    for log in "$work"/cluster/*.log "$work"/slurm/*.log; do
      [ -f "$log" ] && { echo "== $log (last lines)"; tail -20 "$log"; }
    done
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

export PATH="$build_dir:$PATH"
parallel --version 2>/dev/null | grep -q 'GNU parallel' || fail "the parallel on PATH is not GNU parallel"
export HOME="$work/home"  # GNU parallel keeps its notes below $HOME
mkdir -p "$HOME/.parallel"
touch "$HOME/.parallel/will-cite"

# ---- The README's recipes ---------------------------------------------------------------------
section=$(awk '/^## /{on = ($0 == "## Many files, many machines")} on' "$readme")
[ -n "$section" ] || fail "README.md has no section \"Many files, many machines\""
# The fenced block that begins with #!/bin/bash: the array script.
script=$(awk '/^```/{ if (inside) { if (first == "#!/bin/bash") { printf "%s", text; exit } inside = 0; next }
                      inside = 1; text = ""; first = ""; next }
              inside { if (first == "") first = $0; text = text $0 "\n" }' <<<"$section")
[ -n "$script" ] || fail "README.md: no #!/bin/bash block in \"Many files, many machines\""
# Its comment's submission lines ("#   ..." before the first #SBATCH line).
submit=$(awk '/^#SBATCH/{exit} /^#   /{print substr($0, 5)}' <<<"$script")
grep -q 'sbatch --parsable kadmire-array.sh' <<<"$submit" || fail "the script's comment has no 'sbatch --parsable kadmire-array.sh'"
grep -q -- '-of-16.csv' <<<"$submit" || fail "the script's merge does not take the 16 parts of its --array=1-16"
grep -qx '#SBATCH --array=1-16' <<<"$script" || fail "the script is no longer in 16 parts"
submit=${submit//sbatch --parsable kadmire-array.sh/sbatch --parsable --array=1-3 --cpus-per-task=1 kadmire-array.sh}
submit=${submit//-of-16.csv/-of-3.csv}
parallel_line=$(grep -E '^parallel ' <<<"$section") || fail "README.md: no parallel line in \"Many files, many machines\""
[ "$(wc -l <<<"$parallel_line")" -eq 1 ] || fail "README.md: more than one parallel line"
grep -q -- ' -j1 ' <<<"$parallel_line" || fail "the parallel line does not run one part at a time per host (-j1)"
grep -q -- '-S host1,host2,host3,host4 ' <<<"$parallel_line" || fail "the parallel line's host list changed"
parallel_line=${parallel_line//-S host1,host2,host3,host4 /-S : }

# ---- The corpus: eight short recordings in two folders, one of them corrupt --------------------
mkdir -p "$work/corpus/session_a" "$work/corpus/session_b"
"$python3" - "$work/corpus" <<'EOF'
import math, random, struct, sys, wave
root = sys.argv[1]
def write(name, rate, channels, seconds, tones, seed):
    rng = random.Random(seed)
    n = int(rate * seconds)
    frames = bytearray()
    for i in range(n):
        for c in range(channels):
            f, amplitude = tones[c % len(tones)]
            v = amplitude * math.sin(2 * math.pi * f * i / rate) + 300 * (rng.random() - 0.5)
            frames += struct.pack("<h", max(-32768, min(32767, round(v))))
    with wave.open(f"{root}/{name}", "wb") as w:
        w.setnchannels(channels); w.setsampwidth(2); w.setframerate(rate); w.writeframes(bytes(frames))
write("session_a/tone_250.wav", 32000, 2, 0.6, [(250, 8000), (250, 6000)], 1)
write("session_a/tone_1000.wav", 32000, 2, 0.5, [(1000, 3000)], 2)
write("session_a/left_only.wav", 32000, 2, 0.4, [(2000, 5000), (2000, 0)], 3)
write("session_a/mono_44k.wav", 44100, 1, 0.5, [(500, 4000)], 4)
write("session_b/quiet.wav", 32000, 2, 0.3, [(125, 200)], 5)
write("session_b/loud_4k.wav", 32000, 2, 0.5, [(4000, 20000), (3000, 16000)], 6)
write("session_b/tone_8000.wav", 48000, 2, 0.4, [(8000, 6000)], 7)
# A WAV header with a format chunk that holds no format: the reader refuses the file.
with open(f"{root}/session_b/broken.wav", "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36) + b"WAVEfmt " + struct.pack("<I", 16) + bytes(16) + b"data" + bytes(4))
EOF
corpus_files=8

# The reference: one unsharded run.
mkdir -p "$work/single"
cp -a "$work/corpus" "$work/single/corpus"
status=0
(cd "$work/single" && kadmire-batch --out results --calibration 100,100 --quiet corpus) || status=$?
[ "$status" -eq 1 ] || fail "the unsharded run ended with status $status, not 1 (one file is corrupt)"
reference=$work/single/results/summary.csv
[ "$(grep -c ',ok,' "$reference")" -eq $((corpus_files - 1)) ] || { cat "$reference"; fail "the unsharded summary lacks ok rows"; }
grep -q '^corpus/session_b/broken.wav,.*,failed,.' "$reference" || { cat "$reference"; fail "the corrupt file has no failed row with its error"; }

# The summaries and per-file CSVs of a recipe against the reference.
same_as_reference() {
  local what=$1 dir=$2
  if ! diff "$reference" "$dir/results/summary.csv"; then
    fail "$what: the merged summary differs from the unsharded one (above: < unsharded, > merged)"
  fi
  local n
  n=$(find "$dir/results/corpus" -name '*.csv' | wc -l)
  [ "$n" -eq $((corpus_files - 1)) ] || fail "$what: $n per-file CSVs, not $((corpus_files - 1))"
  diff -r "$work/single/results/corpus" "$dir/results/corpus" >/dev/null ||
    fail "$what: the per-file CSVs differ from those of the unsharded run"
}

# ---- A one-node Slurm cluster -------------------------------------------------------------------
cluster=$work/cluster
mkdir -p "$cluster/state" "$cluster/spool"
# Two free ports: nothing answers on them now.
free_port() {
  local p
  for _ in $(seq 100); do
    p=$((20000 + RANDOM % 20000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      echo "$p"
      return
    fi
  done
  fail "no free port found"
}
ctld_port=$(free_port)
slurmd_port=$(free_port)
[ "$ctld_port" != "$slurmd_port" ] || slurmd_port=$((ctld_port + 1))

head -c 1024 /dev/urandom >"$cluster/munge.key"
chmod 400 "$cluster/munge.key"
munged --foreground --force --key-file="$cluster/munge.key" --socket="$cluster/munge.socket" \
  --pid-file="$cluster/munged.pid" --log-file="$cluster/munged.log" --seed-file="$cluster/munge.seed" \
  >"$cluster/munged.out.log" 2>&1 &
daemons+=($!)
for _ in $(seq 100); do [ -S "$cluster/munge.socket" ] && break; sleep 0.05; done
[ -S "$cluster/munge.socket" ] || fail "munged did not start"

host=$(uname -n)
host=${host%%.*}
cat >"$cluster/slurm.conf" <<EOF
ClusterName=kadmiretest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=$(id -un)
SlurmdUser=$(id -un)
AuthType=auth/munge
AuthInfo=socket=$cluster/munge.socket
CredType=cred/munge
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool
SlurmctldPidFile=$cluster/slurmctld.pid
SlurmdPidFile=$cluster/slurmd.pid
SlurmctldLogFile=$cluster/slurmctld.log
SlurmdLogFile=$cluster/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SlurmdParameters=config_overrides
ReturnToService=2
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) RealMemory=8192 State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$cluster/slurm.conf
# In the foreground (-D), so that their process ids are this script's children, with what they
# print kept beside their logs.
slurmctld -D -i >"$cluster/slurmctld.out.log" 2>&1 &
daemons+=($!)
slurmd -D >"$cluster/slurmd.out.log" 2>&1 &
daemons+=($!)
state=
for _ in $(seq 300); do
  state=$(sinfo -h -o %T 2>/dev/null || true)
  [ "$state" = idle ] && break
  sleep 0.1
done
[ "$state" = idle ] || fail "the Slurm node is not idle after 30 s (state: '${state:-none}')"

# ---- The array and its merge, as the README submits them ----------------------------------------
mkdir -p "$work/slurm"
cp -a "$work/corpus" "$work/slurm/corpus"
printf '%s' "$script" >"$work/slurm/kadmire-array.sh"
cd "$work/slurm"
jobid=
eval "$submit"
[[ "$jobid" =~ ^[0-9]+$ ]] || fail "sbatch gave no job id ('$jobid')"
jobs_submitted+=("$jobid")
all_done() { [ -z "$(squeue -h -o %i 2>/dev/null)" ]; }
for _ in $(seq 600); do all_done && break; sleep 0.1; done
all_done || { squeue; fail "the jobs did not end within 60 s"; }
jobs_info=$(scontrol show job -o)
[ "$(grep -c "ArrayJobId=$jobid " <<<"$jobs_info")" -eq 3 ] || { echo "$jobs_info"; fail "the array did not run 3 tasks"; }
grep "ArrayJobId=$jobid " <<<"$jobs_info" | grep -v -q 'JobState=COMPLETED' && { echo "$jobs_info"; fail "a task of the array did not complete"; }
merge_job=$(grep 'JobName=wrap ' <<<"$jobs_info") || { echo "$jobs_info"; fail "no merge job"; }
grep -q 'Dependency=' <<<"$merge_job" || fail "the merge job did not wait for the array"
# The merge's status: 1, because one file failed.
grep -q 'ExitCode=1:0' <<<"$merge_job" || { echo "$merge_job"; fail "the merge job's status is not 1"; }
for part in 1 2 3; do
  [ -f "results/summary-$part-of-3.csv" ] || fail "no summary of part $part"
done
same_as_reference "Slurm array" "$work/slurm"
grep -q '^corpus/session_b/broken.wav,.*,failed,.' results/summary.csv || fail "the merged summary has no failed row"
echo "Slurm: 3 tasks and the merge ran; the merged summary equals the unsharded one"

# ---- GNU parallel on this machine -----------------------------------------------------------------
mkdir -p "$work/parallel"
cp -a "$work/corpus" "$work/parallel/corpus"
cd "$work/parallel"
status=0
bash -c "$parallel_line" </dev/null || status=$?
[ "$status" -eq 1 ] || fail "the parallel line ended with status $status, not 1 (the merge's, one file failed)"
for part in $(seq 8); do
  [ -f "results/summary-$part-of-8.csv" ] || fail "GNU parallel: no summary of part $part"
done
same_as_reference "GNU parallel" "$work/parallel"
echo "GNU parallel: 8 parts and the merge ran; the merged summary equals the unsharded one"
