#!/usr/bin/env bash
# What the machine itself allows all its processors together: the one-processor run of the
# program (default diffuse-field filtering) on a generated stereo signal, first alone on one
# processor, then one copy per processor, all started together. When the copies slow each
# other down (shared caches, memory, or the processors of a virtual machine sharing physical
# cores), N processors cannot run the program more than N x (time alone) / (mean time
# together) times faster than one: that is the cap printed at the end.
#
#   bench/cap_bench.sh [--seconds S] [--kind K] [--alone CPU] BUILD_DIR
#     --seconds S   duration of the signal (default 60)
#     --kind K      make_bench_signals kind: pink, speech, music, tone (default pink)
#     --alone CPU   the processor of the run alone (default 0)
set -euo pipefail

seconds=60
kind=pink
alone=0
while [ $# -gt 1 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --kind) kind="$2"; shift 2 ;;
    --alone) alone="$2"; shift 2 ;;
    *) echo "cap_bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
build=$(cd "${1:?usage: cap_bench.sh [--seconds S] [--kind K] [--alone CPU] BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
all=$(nproc --all)
"$build/make_bench_signals" "$kind" "$seconds" "$work/signal.wav"

# one CPU LABEL: the run on processor CPU, its wall time into $work/LABEL.time.
one() {
  mkdir -p "$work/$2"
  (cd "$work/$2" && /usr/bin/time -f "%e" -o ../"$2".time taskset -c "$1" \
    "$build/kadmire" -i ../signal.wav -c "(100,100)" >report.txt)
}

echo "machine: $all processors, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
one "$alone" alone
read -r t_alone <"$work/alone.time"
for c in $(seq 0 $((all - 1))); do one "$c" "copy$c" & done
wait
times=$(for c in $(seq 0 $((all - 1))); do cat "$work/copy$c.time"; done | sort -n | tr '\n' ' ')
echo "alone on processor $alone: $t_alone s; $all copies together: $times s"
echo "$times" | awk -v a="$t_alone" -v n="$all" '{ s = 0; for (i = 1; i <= NF; ++i) s += $i; m = s / NF;
  printf "mean together %.2f s (%.2f times the run alone): %d processors at most %.1f times one\n", m, m / a, n, n * a / m }'
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
