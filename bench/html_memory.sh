#!/usr/bin/env bash
# Peak memory of kadmire-batch with and without --html against the length of the recording, and
# the size of the page it writes: stereo pink noise at -20 dB re full scale (make_bench_signals;
# longer than 10 minutes, the 10-minute noise over and over, written without holding it in
# memory), --calibration 100,100, the default filtering.
#
#   bench/html_memory.sh [--lengths "300 3600 14400"] [--modes "html plain"] [--cores LIST]
#                        [--signals DIR] [--keep DIR] BUILD_DIR [OTHER_BUILD_DIR]
#
# The peak is the maximum resident set size that /usr/bin/time -v reports. --signals keeps the
# noise files in DIR (noise_SECONDS.wav, made when missing) for the next run; --keep keeps each
# page as DIR/NAME-SECONDS.html (NAME the build folder's name), which bench/page_open.mjs opens.
# With a second build folder, each length and mode runs with both builds one after the other.
set -euo pipefail

lengths="300 3600 14400"
modes="html plain"
cores=""
signals=""
keep=""
while [ $# -gt 1 ]; do
  case "$1" in
    --lengths) lengths="$2"; shift 2 ;;
    --modes) modes="$2"; shift 2 ;;
    --cores) cores="$2"; shift 2 ;;
    --signals) signals="$2"; shift 2 ;;
    --keep) keep="$2"; shift 2 ;;
    *) break ;;
  esac
done
builds=()
for b in "$@"; do builds+=("$(cd "$b" && pwd)"); done
[ ${#builds[@]} -ge 1 ] || { echo "usage: html_memory.sh [--lengths L] [--modes M] [--cores C] [--signals DIR] [--keep DIR] BUILD_DIR [OTHER_BUILD_DIR]" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -n "$cores" ] || cores="0-$(($(nproc --all) - 1))"
[ -n "$signals" ] || signals="$work"
mkdir -p "$signals"
[ -z "$keep" ] || mkdir -p "$keep"

# make_noise SECONDS FILE: pink noise, 16-bit stereo at 32000 Hz.
make_noise() {
  local sec=$1 file=$2
  [ -f "$file" ] && return
  if [ "$sec" -le 600 ]; then
    "${builds[0]}/make_bench_signals" pink "$sec" "$file.part"
    mv "$file.part" "$file"
    return
  fi
  local block="$signals/noise_600.wav"
  make_noise 600 "$block"
  local repeats=$(( (sec + 599) / 600 ))
  local data_bytes=$(( sec * 32000 * 4 ))
  # The 44-byte header of the whole file, then the 10-minute block's samples again and again.
  python3 -c "import struct,sys; sys.stdout.buffer.write(b'RIFF'+struct.pack('<I',$data_bytes+36)+b'WAVEfmt '+struct.pack('<IHHIIHH',16,1,2,32000,128000,4,16)+b'data'+struct.pack('<I',$data_bytes))" >"$file.part"
  for _ in $(seq "$repeats"); do tail -c +45 "$block"; done | head -c "$data_bytes" >>"$file.part"
  mv "$file.part" "$file"
}

printf "%-44s %8s %6s %10s %10s %10s %9s\n" program seconds mode wall_s cpu_s peak_MB page_MB
for sec in $lengths; do
  noise="$signals/noise_$sec.wav"
  make_noise "$sec" "$noise"
  for mode in $modes; do
    for b in "${builds[@]}"; do
      out="$work/run"
      rm -rf "$out" && mkdir -p "$out"
      html=()
      [ "$mode" = html ] && html=(--html)
      (cd "$out" && /usr/bin/time -v -o time.txt taskset -c "$cores" \
        "$b/kadmire-batch" -q "${html[@]}" --calibration 100,100 --out results "$noise")
      peak_kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$out/time.txt")
      wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$out/time.txt")
      user=$(awk -F': ' '/User time/ { print $2 }' "$out/time.txt")
      sys=$(awk -F': ' '/System time/ { print $2 }' "$out/time.txt")
      page_mb="-"
      page=$(find "$out/results" -name "noise_$sec.wav.html" | head -n 1)
      if [ -n "$page" ]; then
        page_mb=$(awk -v s="$(stat -c %s "$page")" 'BEGIN { printf "%.1f", s / 1048576 }')
        [ -z "$keep" ] || mv "$page" "$keep/$(basename "$(dirname "$b")")-$(basename "$b")-$sec.html"
      fi
      awk -v p="$b/kadmire-batch" -v s="$sec" -v m="$mode" -v w="$wall" -v u="$user" -v y="$sys" -v k="$peak_kb" -v g="$page_mb" \
        'BEGIN { printf "%-44s %8d %6s %10.1f %10.1f %10.1f %9s\n", p, s, m, w, u + y, k / 1024, g }'
    done
  done
done
