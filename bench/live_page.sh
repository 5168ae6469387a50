#!/usr/bin/env bash
# kadmire-live --serve with the live page open: the delay from a sample to the page, measured
# in the browser, and the meter's processor load with two browsers connected. A JACK server of
# its own (dummy backend, 48000 Hz, periods of 1024 frames) and a JACK client
# (bench/live_player.cpp, compiled here) that plays into the meter's ports.
#
#   bench/live_page.sh [--delay-seconds S] [--load-seconds S] [--baseline-seconds S] BUILD_DIR
#
# The delay: a second of pink noise (-20 dB re full scale) and a second of silence, over and
# over; the player notes the wall-clock time of each onset, the first page the time of the
# screen frame on which its loudness rises (bench/live_page.mjs); the delay is the difference.
# The load: stereo pink noise at -20 dB re full scale (the meter's hardest case) with the page
# open in two Chromium processes; the meter's processor time (utime + stime, /proc) over the
# run after its first 5 s, against the wall-clock time; lost audio from the log; then the same
# without --serve, for comparison.
set -euo pipefail

delay_seconds=40
load_seconds=600
baseline_seconds=120
while [ $# -gt 1 ]; do
  case "$1" in
    --delay-seconds) delay_seconds="$2"; shift 2 ;;
    --load-seconds) load_seconds="$2"; shift 2 ;;
    --baseline-seconds) baseline_seconds="$2"; shift 2 ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] || { echo "usage: live_page.sh [--delay-seconds S] [--load-seconds S] [--baseline-seconds S] BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
export JACK_DEFAULT_SERVER="kadmire_bench_$$" JACK_NO_AUDIO_RESERVATION=1
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

g++ -O2 -std=c++20 "$here/live_player.cpp" -ljack -o "$work/live_player"
"$build/make_bench_signals" pink 30 "$work/noise32.wav"
ffmpeg -loglevel error -i "$work/noise32.wav" -ar 48000 -f s16le -acodec pcm_s16le "$work/noise.raw"
# A second of the noise, a second of silence.
head -c $((48000 * 4)) "$work/noise.raw" > "$work/bursts.raw"
head -c $((48000 * 4)) /dev/zero >> "$work/bursts.raw"

jackd -d dummy -r 48000 -p 1024 >"$work/jackd.out" 2>&1 &
pids+=($!)
sleep 2

# One run: the meter, the player, the pages (none: the meter without --serve); prints the
# meter's load and the log's lost audio.
run() {
  local signal=$1 mark=$2 seconds=$3 browsers=$4
  local serve=(--serve 127.0.0.1:0)
  [ "$browsers" -gt 0 ] || serve=()
  rm -f "$work/meter.err"
  "$build/kadmire-live" --jack "${serve[@]}" --log "$work/live.csv" --duration $((seconds + 10)) \
    >"$work/meter.out" 2>"$work/meter.err" &
  local meter=$!
  pids+=($meter)
  local url=""
  for _ in $(seq 100); do
    [ "$browsers" -gt 0 ] || break
    url=$(grep -o 'http://127.0.0.1:[0-9]*/' "$work/meter.err" || true)
    [ -n "$url" ] && break
    sleep 0.1
  done
  "$work/live_player" "$work/$signal" "$mark" "$work/marks.txt" &
  local player=$!
  pids+=($player)
  sleep 5
  local tick
  tick=$(getconf CLK_TCK)
  cpu() { awk '{print $14 + $15}' "/proc/$meter/stat"; }
  local c0 t0 c1 t1
  c0=$(cpu); t0=$(date +%s.%N)
  if [ "$browsers" -gt 0 ]; then
    node "$here/live_page.mjs" "$url" "$seconds" "$browsers" "$work/rises.txt"
  else
    sleep "$seconds"
  fi
  c1=$(cpu); t1=$(date +%s.%N)
  kill "$player"
  wait "$meter" || true
  awk -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v tick="$tick" -v s="$seconds" -v b="$browsers" \
    'BEGIN { printf "%d s with %d browsers: the meter used %.1f %% of one processor\n", s, b, 100 * (c1 - c0) / tick / (t1 - t0) }'
  grep '^# lost_audio_frames' "$work/live.csv"
}

echo "== delay (bursts of noise, one browser)"
run bursts.raw 96000 "$delay_seconds" 1
# Each rise on the page against the onset before it.
awk 'NR == FNR { onset[n++] = $1; next } { best = -1; for (k = 0; k < n; k++) if (onset[k] <= $1) best = onset[k]; if (best >= 0) print $1 - best }' \
  "$work/marks.txt" "$work/rises.txt" | sort -n > "$work/delays.txt"
awk '{ d[NR] = $1 } END { if (NR) printf "delay from a sample to the page over %d onsets: min %d ms, median %d ms, max %d ms\n", NR, d[1], d[int((NR + 1) / 2)], d[NR] }' "$work/delays.txt"

echo "== load (pink noise, two browsers)"
run noise.raw 48000000 "$load_seconds" 2
echo "== load (pink noise, without --serve)"
run noise.raw 48000000 "$baseline_seconds" 0
