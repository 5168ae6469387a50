#!/usr/bin/env bash
# Microbenchmarks of two builds side by side: runs the kadmire_bench of each build in turn,
# ROUNDS times, on one processor, and prints for every benchmark the shortest CPU time of each
# build over the rounds and their ratio (old / new). Alternating the builds spreads the noise
# of a shared machine over both.
#
#   bench/compare_bench.sh [--cpu N] [--rounds R] [--filter REGEX] OLD_BUILD NEW_BUILD
set -euo pipefail

cpu=0
rounds=5
filter="fast"
while [ $# -gt 2 ]; do
  case "$1" in
    --cpu) cpu="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --filter) filter="$2"; shift 2 ;;
    *) echo "compare_bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
old=$(cd "${1:?usage: compare_bench.sh [--cpu N] [--rounds R] [--filter REGEX] OLD_BUILD NEW_BUILD}" && pwd)
new=$(cd "${2:?usage: compare_bench.sh [--cpu N] [--rounds R] [--filter REGEX] OLD_BUILD NEW_BUILD}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for r in $(seq "$rounds"); do
  for which in old new; do
    dir=$old
    [ "$which" = new ] && dir=$new
    taskset -c "$cpu" "$dir/bench/kadmire_bench" --benchmark_filter="$filter" --benchmark_format=json \
      >"$work/$which-$r.json" 2>/dev/null
  done
done

python3 - "$work" "$rounds" <<'PY'
import json, sys
work, rounds = sys.argv[1], int(sys.argv[2])
best = {"old": {}, "new": {}}
order = []
units = {}
for which in best:
    for r in range(1, rounds + 1):
        with open(f"{work}/{which}-{r}.json") as f:
            for b in json.load(f)["benchmarks"]:
                name, t = b["name"], b["cpu_time"]
                if name not in order:
                    order.append(name)
                best[which][name] = min(t, best[which].get(name, t))
                units[name] = b["time_unit"]
print(f"{'benchmark':32s} {'old':>12s} {'new':>12s} {'old/new':>8s}")
for name in order:
    o, n = best["old"].get(name), best["new"].get(name)
    if o is None or n is None:
        print(f"{name:32s} {o if o is not None else '-':>12} {n if n is not None else '-':>12}")
    else:
        u = units[name]
        print(f"{name:32s} {o:9.2f} {u:2s} {n:9.2f} {u:2s} {o / n:8.2f}")
PY
