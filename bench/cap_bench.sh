#!/usr/bin/env bash
# What the machine itself allows all its processors together: the one-processor run of the
# program (default diffuse-field filtering) on a generated stereo signal, first alone on one
# processor, then one copy per processor, all started together. When the copies slow each
# other down (shared caches, memory, or the processors of a virtual machine sharing physical
# cores), N processors cannot run the program more than N x (time alone) / (mean time
# together) times faster than one: that is the cap it prints. Then the program on
# all N processors, `--runs` times (the shortest counts), beside the same run of `--old` when
# given: its speed-up over the run alone, and that speed-up as a share of the cap, which is
# (mean time together) / (N x time on N processors) and so does not depend on the run alone.
#
#   bench/cap_bench.sh [--seconds S] [--kind K] [--alone CPU] [--runs R] [--old DIR] BUILD_DIR
#     --seconds S   duration of the signal (default 60)
#     --kind K      make_bench_signals kind: pink, speech, music, tone (default pink)
#     --alone CPU   the processor of the run alone (default 0)
#     --runs R      runs on all processors (default 3)
#     --old DIR     an earlier build, run on all processors before each run of BUILD_DIR
set -euo pipefail

seconds=60
kind=pink
alone=0
runs=3
old=""
while [ $# -gt 1 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --kind) kind="$2"; shift 2 ;;
    --alone) alone="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --old) old=$(cd "$2" && pwd); shift 2 ;;
    *) echo "cap_bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
build=$(cd "${1:?usage: cap_bench.sh [--seconds S] [--kind K] [--alone CPU] [--runs R] [--old DIR] BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
all=$(nproc --all)
"$build/make_bench_signals" "$kind" "$seconds" "$work/signal.wav"

# one CPUS LABEL [PROGRAM_DIR]: the run on processors CPUS, its wall and CPU time (user and
# system) into $work/LABEL.time.
one() {
  mkdir -p "$work/$2"
  (cd "$work/$2" && /usr/bin/time -f "%e %U %S" -o ../"$2".time taskset -c "$1" \
    "${3:-$build}/kadmire" -i ../signal.wav -c "(100,100)" >report.txt)
}

echo "machine: $all processors, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
one "$alone" alone
read -r t_alone _ <"$work/alone.time"
for c in $(seq 0 $((all - 1))); do one "$c" "copy$c" & done
wait
times=$(for c in $(seq 0 $((all - 1))); do cut -d' ' -f1 "$work/copy$c.time"; done | sort -n | tr '\n' ' ')
echo "alone on processor $alone: $t_alone s; $all copies together: $times s"
echo "$times" | awk -v a="$t_alone" -v n="$all" '{ s = 0; for (i = 1; i <= NF; ++i) s += $i; m = s / NF;
  printf "mean together %.2f s (%.2f times the run alone): %d processors at most %.1f times one\n", m, m / a, n, n * a / m }'
mean=$(echo "$times" | awk '{ s = 0; for (i = 1; i <= NF; ++i) s += $i; print s / NF }')
best=""
for r in $(seq "$runs"); do
  if [ -n "$old" ]; then
    one "0-$((all - 1))" "old$r" "$old"
    read -r t u y <"$work/old$r.time"
    echo "old build on all $all processors: $t s (CPU $(awk -v u="$u" -v y="$y" 'BEGIN { print u + y }') s)"
  fi
  one "0-$((all - 1))" "all$r"
  read -r t u y <"$work/all$r.time"
  echo "on all $all processors: $t s (CPU $(awk -v u="$u" -v y="$y" 'BEGIN { print u + y }') s)"
  cmp -s "$work/alone/report.txt" "$work/all$r/report.txt" || echo "REPORTS DIFFER between the run alone and the run on all processors"
  best=$(awk -v a="$t" -v b="$best" 'BEGIN { print (b == "" || a < b) ? a : b }')
done
awk -v a="$t_alone" -v b="$best" -v m="$mean" -v n="$all" 'BEGIN {
  printf "shortest on all %d processors %.2f s: %.1f times the run alone, %.0f %% of the cap\n", n, b, a / b, 100 * m / (n * b) }'
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
