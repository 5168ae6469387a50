#!/usr/bin/env bash
# kadmire-live's peak memory against the length of the run: stereo pink noise at 32000 Hz fed
# through a pipe as fast as the meter takes it (a minute of noise over and over), with and
# without --log, for each length in seconds. Peak resident memory from GNU time; the log is
# written into a scratch folder and deleted afterwards.
#
#   bench/live_memory.sh [--lengths "60 600"] [--logs "none full report"] BUILD_DIR
#
# --logs picks the runs: none (no --log), full (--log at nine significant digits, the default),
# report (--log --digits report).
set -euo pipefail

lengths="60 600"
logs="none full report"
while [ $# -gt 1 ]; do
  case "$1" in
    --lengths) lengths="$2"; shift 2 ;;
    --logs) logs="$2"; shift 2 ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] || { echo "usage: live_memory.sh [--lengths L] [--logs K] BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/make_bench_signals" pink 60 "$work/noise.wav"
# The samples without the WAV header: the meter reads them as raw 16-bit stereo.
tail -c +45 "$work/noise.wav" > "$work/noise.raw"

printf '%-10s %-10s %12s %10s\n' "seconds" "log" "peak_rss_MB" "wall_s"
for sec in $lengths; do
  repeats=$(( (sec + 59) / 60 ))
  for log in $logs; do
    args=(--raw 32000,2,s16 --duration "$sec")
    case $log in
      full) args+=(--log "$work/live.csv") ;;
      report) args+=(--log "$work/live.csv" --digits report) ;;
    esac
    start=$(date +%s.%N)
    for ((i = 0; i < repeats; i++)); do cat "$work/noise.raw"; done |
      /usr/bin/time -f '%M' -o "$work/rss" "$build/kadmire-live" "${args[@]}" - > /dev/null
    end=$(date +%s.%N)
    printf '%-10s %-10s %12.1f %10.1f\n' "$sec" "$log" "$(echo "$(cat "$work/rss") / 1024" | bc -l)" "$(echo "$end - $start" | bc -l)"
    rm -f "$work/live.csv"
  done
done
