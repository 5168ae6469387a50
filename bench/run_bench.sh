#!/usr/bin/env bash
# Whole-program speed: generates stereo test signals (pink noise at -20 dB re full scale,
# independent in the two channels, and a speech-like signal) and reports, for each run, wall
# and CPU time, peak memory and the real-time factor (seconds of audio per second of wall time),
# with the default diffuse-field filtering. The number of processors is chosen with taskset:
# the program uses every processor of its affinity mask.
#
#   bench/run_bench.sh [options] BUILD_DIR
#     --seconds "10 60"     durations of the signals (default: 10 60)
#     --kinds "pink speech" signals (make_bench_signals: pink, speech, music, tone; default: pink speech)
#     --cores "1 2 4 all"   processor counts for the program of BUILD_DIR (default: 1 2 4 all)
#     --old OLD_BUILD       run an earlier build too, on the same signal and processors right
#                           before each run of BUILD_DIR, rounds times, and check that the two
#                           reports are byte for byte the same
#     --rounds R            with --old, how many times each pair of runs is repeated (default 1)
#     --cpu N               the processor of the one-processor runs (default 0): on a shared
#                           machine, one that other work leaves alone
#     --plain PLAIN_BUILD   also run a build of the plain (reference) version, on one processor,
#                           on the signals of 10 s or less only, and check that its report is
#                           byte for byte the one of BUILD_DIR
#     --fir-share           also report the prefilter's time and its share of the total (from
#                           runs with -e 0, with and without the prefilter)
#
# The figures of the repository's README come from:
#   bench/run_bench.sh --plain ../kadmire-plain/build --fir-share build
set -euo pipefail

seconds="10 60"
kinds="pink speech"
cores="1 2 4 all"
plain=""
old=""
rounds=1
fir_share=0
one_cpu=0
while [ $# -gt 1 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --cores) cores="$2"; shift 2 ;;
    --kinds) kinds="$2"; shift 2 ;;
    --old) old=$(cd "$2" && pwd); shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --cpu) one_cpu="$2"; shift 2 ;;
    --plain) plain=$(cd "$2" && pwd); shift 2 ;;
    --fir-share) fir_share=1; shift ;;
    *) echo "run_bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
build=$(cd "${1:?usage: run_bench.sh [--seconds S] [--kinds K] [--cores C] [--plain DIR] [--old DIR [--rounds R]] [--fir-share] BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
all=$(nproc --all)

# run LABEL PROGRAM_DIR CPU_LIST SIGNAL SECONDS [EXTRA OPTIONS...]: one timed run in its own folder.
run() {
  local label=$1 dir=$2 cpus=$3 kind=$4 sec=$5
  shift 5
  local out="$work/$label-$kind-$sec-$cpus"
  mkdir -p "$out"
  (cd "$out" && /usr/bin/time -f "%e %U %S %M" -o time.txt taskset -c "$cpus" \
    "$dir/kadmire" -i "../${kind}_${sec}.wav" -c "(100,100)" "$@" >report.txt)
  read -r wall user sys peak_kb <"$out/time.txt"
  local ncpu
  ncpu=$(taskset -c "$cpus" nproc)
  awk -v l="$label" -v k="$kind" -v s="$sec" -v n="$ncpu" -v w="$wall" -v u="$user" -v y="$sys" -v m="$peak_kb" \
    'BEGIN { printf "%-10s %-7s %5d %5d %9.2f %9.2f %8.1f %8.2f\n", l, k, s, n, w, u + y, m / 1024, s / (w > 0 ? w : 0.01) }'
  last_wall=$wall
  last_report="$out/report.txt"
}

cpu_list() {
  if [ "$1" = all ]; then echo "0-$((all - 1))"; elif [ "$1" = 1 ]; then echo "$one_cpu"; else echo "0-$(($1 - 1))"; fi
}

echo "machine: $(nproc --all) processors, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
printf "%-10s %-7s %5s %5s %9s %9s %8s %8s\n" program signal sec cores wall_s cpu_s peak_MB rtf
for sec in $seconds; do
  for kind in $kinds; do
    "$build/make_bench_signals" "$kind" "$sec" "$work/${kind}_${sec}.wav"
    one_core_wall=""
    for c in $cores; do
      if [ -n "$old" ]; then
        for r in $(seq "$rounds"); do
          run old "$old" "$(cpu_list "$c")" "$kind" "$sec"
          old_report=$last_report
          run new "$build" "$(cpu_list "$c")" "$kind" "$sec"
          cmp -s "$old_report" "$last_report" ||
            echo "           REPORTS DIFFER between the old and the new build"
        done
        continue
      fi
      run optimised "$build" "$(cpu_list "$c")" "$kind" "$sec"
      [ "$c" = 1 ] && one_core_wall=$last_wall && optimised_report=$last_report
      if [ "$fir_share" = 1 ] && [ "$kind" = pink ]; then
        # The prefilter's time: a run that filters the whole file but analyses one frame
        # (-e 0), less the same run unfiltered; the shorter of three runs each.
        total=$last_wall
        best_f="" best_n=""
        for _ in 1 2 3; do
          run filter+e0 "$build" "$(cpu_list "$c")" "$kind" "$sec" -e 0 >/dev/null
          best_f=$(awk -v a="$last_wall" -v b="$best_f" 'BEGIN { print (b == "" || a < b) ? a : b }')
          run none+e0 "$build" "$(cpu_list "$c")" "$kind" "$sec" -e 0 -F "(none,none)" >/dev/null
          best_n=$(awk -v a="$last_wall" -v b="$best_n" 'BEGIN { print (b == "" || a < b) ? a : b }')
        done
        awk -v t="$total" -v f="$best_f" -v n="$best_n" 'BEGIN { printf "%-10s prefilter: %.2f s, %.1f %% of the total\n", "", f - n, (t > 0 ? 100 * (f - n) / t : 0) }'
      fi
    done
    # The plain version takes about 15 s per second of pink noise: never on long signals.
    if [ -n "$plain" ] && [ "$sec" -le 10 ]; then
      run plain "$plain" 0 "$kind" "$sec"
      if [ -n "$one_core_wall" ]; then
        awk -v p="$last_wall" -v o="$one_core_wall" 'BEGIN { printf "%-10s one processor: %.1f times faster than the plain version\n", "", (o > 0 ? p / o : 0) }'
        if cmp -s "$last_report" "$optimised_report"; then
          echo "           reports of the plain and the optimised version are identical"
        else
          echo "           REPORTS DIFFER between the plain and the optimised version"
        fi
      fi
    fi
  done
done
