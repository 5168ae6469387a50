#!/usr/bin/env bash
# Peak memory and time against the length of the input: stereo pink noise of 10 s, 10 min and
# 3 h (by default), generated on the fly in a scratch folder and deleted afterwards, each run
# with the default diffuse-field filtering on every processor (or on those --cores gives).
# The 3-hour file is the 10-minute noise eighteen times over (1.4 GB of samples): the same
# spectrum and level throughout, written without holding it in memory.
#
#   bench/memory_bench.sh [--lengths "10 600 10800"] [--cores LIST] [--program kadmire|kadmire-batch]
#                         BUILD_DIR [OTHER_BUILD_DIR]
#
# --program kadmire-batch measures kadmire-batch on the same noise instead (its per-file CSV
# with the full digits and the summary, --calibration 100,100).
#
# With a second build folder, each length runs with both programs side by side (a length whose
# run would need more memory than the machine has can be left out with --lengths).
set -euo pipefail

lengths="10 600 10800"
cores=""
program=kadmire
while [ $# -gt 1 ]; do
  case "$1" in
    --program) program="$2"; shift 2 ;;
    --lengths) lengths="$2"; shift 2 ;;
    --cores) cores="$2"; shift 2 ;;
    *) break ;;
  esac
done
builds=()
for b in "$@"; do builds+=("$(cd "$b" && pwd)"); done
[ ${#builds[@]} -ge 1 ] || { echo "usage: memory_bench.sh [--lengths L] [--cores C] BUILD_DIR [OTHER_BUILD_DIR]" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -n "$cores" ] || cores="0-$(($(nproc --all) - 1))"

# make_noise SECONDS FILE: pink noise, 16-bit stereo at 32000 Hz.
make_noise() {
  local sec=$1 file=$2
  if [ "$sec" -le 600 ]; then
    "${builds[0]}/make_bench_signals" pink "$sec" "$file"
    return
  fi
  local block="$work/block_600.wav"
  [ -f "$block" ] || "${builds[0]}/make_bench_signals" pink 600 "$block"
  local repeats=$(( (sec + 599) / 600 ))
  local data_bytes=$(( repeats * 600 * 32000 * 4 ))
  # The 44-byte header of the whole file, then the 10-minute block's samples again and again.
  python3 -c "import struct,sys; sys.stdout.buffer.write(b'RIFF'+struct.pack('<I',$data_bytes+36)+b'WAVEfmt '+struct.pack('<IHHIIHH',16,1,2,32000,128000,4,16)+b'data'+struct.pack('<I',$data_bytes))" >"$file"
  for _ in $(seq "$repeats"); do tail -c +45 "$block" >>"$file"; done
}

printf "%-40s %8s %10s %10s %10s %8s\n" program seconds wall_s cpu_s peak_MB rtf
for sec in $lengths; do
  make_noise "$sec" "$work/noise.wav"
  for b in "${builds[@]}"; do
    out="$work/run"
    rm -rf "$out" && mkdir -p "$out"
    if [ "$program" = kadmire-batch ]; then
      (cd "$out" && /usr/bin/time -f "%e %U %S %M" -o time.txt taskset -c "$cores" \
        "$b/kadmire-batch" -q --calibration 100,100 --out results ../noise.wav)
    else
      (cd "$out" && /usr/bin/time -f "%e %U %S %M" -o time.txt taskset -c "$cores" \
        "$b/kadmire" -i ../noise.wav -c "(100,100)" >report.txt)
    fi
    read -r wall user sys peak_kb <"$out/time.txt"
    awk -v p="$b/$program" -v s="$sec" -v w="$wall" -v u="$user" -v y="$sys" -v m="$peak_kb" \
      'BEGIN { printf "%-40s %8d %10.2f %10.2f %10.1f %8.2f\n", p, s, w, u + y, m / 1024, s / (w > 0 ? w : 0.01) }'
  done
  rm -f "$work/noise.wav"
done
