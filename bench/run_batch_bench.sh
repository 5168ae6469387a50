#!/usr/bin/env bash
# Speed of kadmire-batch: 100 short files (10 s each) against one long file (1000 s) of the same
# signal, with the default diffuse-field filtering. Reports wall and CPU time, peak memory,
# files per second and the real-time factor (seconds of audio per second of wall time). The
# signals are generated on the fly and deleted afterwards.
#
#   bench/run_batch_bench.sh [--kind pink|speech] [--cores LIST] BUILD_DIR
#     --kind    the signal (make_bench_signals; default pink, the slowest to analyse)
#     --cores   taskset processor list for the runs (default: all processors)
set -euo pipefail

kind=pink
cores=""
while [ $# -gt 1 ]; do
  case "$1" in
    --kind) kind="$2"; shift 2 ;;
    --cores) cores="$2"; shift 2 ;;
    *) echo "run_batch_bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
build=$(cd "${1:?usage: run_batch_bench.sh [--kind pink|speech] [--cores LIST] BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -n "$cores" ] || cores="0-$(($(nproc --all) - 1))"

mkdir -p "$work/short" "$work/long"
"$build/make_bench_signals" "$kind" 10 "$work/short/f000.wav"
for i in $(seq 1 99); do cp "$work/short/f000.wav" "$work/short/f$(printf %03d "$i").wav"; done
"$build/make_bench_signals" "$kind" 1000 "$work/long/long.wav"

# run LABEL FOLDER FILES AUDIO_SECONDS: one timed batch over the folder.
run() {
  local label=$1 folder=$2 files=$3 audio=$4
  rm -rf "$work/out"
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" taskset -c "$cores" \
    "$build/kadmire-batch" --quiet --out "$work/out" --calibration 100,100 "$work/$folder"
  read -r wall user sys peak_kb <"$work/time.txt"
  awk -v l="$label" -v f="$files" -v a="$audio" -v w="$wall" -v u="$user" -v y="$sys" -v m="$peak_kb" \
    -v n="$(taskset -c "$cores" nproc)" 'BEGIN {
      printf "| %-24s | %3d | %5d | %5d | %8.1f | %8.1f | %8.3g | %6.1f | %7.0f |\n",
             l, n, f, a, w, u + y, f / w, a / w, m / 1024 }'
}

echo "| case                     | processors | files | audio s | wall s | CPU s | files/s | real-time factor | peak MB |"
echo "|---|---|---|---|---|---|---|---|---|"
run "100 files of 10 s ($kind)" short 100 1000
run "1 file of 1000 s ($kind)" long 1 1000
