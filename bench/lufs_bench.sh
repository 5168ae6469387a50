#!/usr/bin/env bash
# The cost of the broadcast loudness (integrated loudness, loudness range, true peak) beside the
# binaural analysis: kadmire-batch on one processor (taskset -c), a build without the measures
# (OLD_BUILD, a tree of the commit before them) beside this one with them and with --no-lufs,
# timed by hyperfine in one run. The signals are the speed measurements' (make_bench_signals:
# pink noise, speech, music; 60 s of 16-bit stereo at 32000 Hz) and the same three at 48 kHz
# (ffmpeg's resampler, when ffmpeg is installed), where the meter runs at the file's own rate
# with its true peak four times oversampled. They are generated on the fly and deleted
# afterwards.
#
#   bench/lufs_bench.sh [--cpu N] [--seconds S] [--runs R] OLD_BUILD NEW_BUILD
#     --cpu      the processor to run on (default 0)
#     --seconds  the length of each signal (default 60)
#     --runs     hyperfine's runs per command (default 5)
set -euo pipefail

cpu=0
seconds=60
runs=5
while [ $# -gt 2 ]; do
  case "$1" in
    --cpu) cpu="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) echo "lufs_bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
usage="usage: lufs_bench.sh [--cpu N] [--seconds S] [--runs R] OLD_BUILD NEW_BUILD"
old=$(cd "${1:?$usage}" && pwd)
new=$(cd "${2:?$usage}" && pwd)
command -v hyperfine >/dev/null || { echo "lufs_bench.sh: hyperfine is not installed (Debian: hyperfine)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

files=()
for kind in pink speech music; do
  "$new/make_bench_signals" "$kind" "$seconds" "$work/${kind}_32k.wav"
  files+=("$work/${kind}_32k.wav")
done
if command -v ffmpeg >/dev/null; then
  for kind in pink speech music; do
    ffmpeg -nostdin -loglevel error -i "$work/${kind}_32k.wav" -ar 48000 -c:a pcm_s24le "$work/${kind}_48k.wav"
    files+=("$work/${kind}_48k.wav")
  done
fi

# Wall time (mean and least of the runs) and processor time (user + system, mean): on a busy
# machine the processor time is the steadier figure.
echo "| signal | build | wall mean [s] | wall min [s] | CPU mean [s] | CPU vs --no-lufs |"
echo "|:---|:---|---:|---:|---:|---:|"
for file in "${files[@]}"; do
  name=$(basename "$file" .wav)
  batch() { echo "taskset -c $cpu $1/kadmire-batch --quiet --force --calibration 100,100 --out $work/out_$2 $3 $file"; }
  hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/$name.json" \
    -n "old" "$(batch "$old" old "")" \
    -n "new" "$(batch "$new" new "")" \
    -n "new --no-lufs" "$(batch "$new" plain --no-lufs)" >/dev/null
  /usr/bin/python3 - "$work/$name.json" "$name" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
cpu = {r["command"]: r["user"] + r["system"] for r in results}
base = cpu["new --no-lufs"]
for r in results:
    c = cpu[r["command"]]
    print(f"| {sys.argv[2]} | {r['command']} | {r['mean']:.3f} | {r['min']:.3f} | {c:.3f} | {100 * (c / base - 1):+.1f} % |")
PY
done
