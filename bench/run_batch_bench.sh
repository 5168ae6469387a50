#!/usr/bin/env bash
# Speed of kadmire-batch: 100 short files (10 s each) against one long file (1000 s) of the same
# signal, with the default diffuse-field filtering. Reports wall and CPU time, peak memory,
# files per second and the real-time factor (seconds of audio per second of wall time). The
# signals are generated on the fly and deleted afterwards.
#
# With --python, the 100 short files also go through kadmire.analyse_files from Python: on the
# process's threads, and on a Dask distributed.LocalCluster of one single-threaded worker process
# per processor (each file one task), with the cluster's start-up timed apart.
#
#   bench/run_batch_bench.sh [--kind pink|speech] [--cores LIST] [--short-only] [--python] BUILD_DIR
#     --kind        the signal (make_bench_signals; default pink, the slowest to analyse)
#     --cores       taskset processor list for the runs (default: all processors)
#     --short-only  leave out the file of 1000 s
#     --python      also analyse_files, in-process and on Dask (BUILD_DIR/python, /usr/bin/python3)
set -euo pipefail

kind=pink
cores=""
long=yes
python=no
while [ $# -gt 1 ]; do
  case "$1" in
    --kind) kind="$2"; shift 2 ;;
    --cores) cores="$2"; shift 2 ;;
    --short-only) long=no; shift ;;
    --python) python=yes; shift ;;
    *) echo "run_batch_bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
build=$(cd "${1:?usage: run_batch_bench.sh [--kind pink|speech] [--cores LIST] [--short-only] [--python] BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -n "$cores" ] || cores="0-$(($(nproc --all) - 1))"

mkdir -p "$work/short" "$work/long"
"$build/make_bench_signals" "$kind" 10 "$work/short/f000.wav"
for i in $(seq 1 99); do cp "$work/short/f000.wav" "$work/short/f$(printf %03d "$i").wav"; done
[ "$long" = no ] || "$build/make_bench_signals" "$kind" 1000 "$work/long/long.wav"

# run LABEL FOLDER FILES AUDIO_SECONDS: one timed batch over the folder.
# With more arguments, the command to time instead of kadmire-batch (it writes into $work/out);
# a wall time in $work/wall.txt, when it writes one, replaces the one measured (the Dask run
# leaves its cluster's start-up out of it).
run() {
  local label=$1 folder=$2 files=$3 audio=$4
  shift 4
  rm -rf "$work/out" "$work/wall.txt"
  if [ $# -eq 0 ]; then
    set -- "$build/kadmire-batch" --quiet --out "$work/out" --calibration 100,100 "$work/$folder"
  fi
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" taskset -c "$cores" "$@"
  read -r wall user sys peak_kb <"$work/time.txt"
  [ ! -f "$work/wall.txt" ] || read -r wall <"$work/wall.txt"
  awk -v l="$label" -v f="$files" -v a="$audio" -v w="$wall" -v u="$user" -v y="$sys" -v m="$peak_kb" \
    -v n="$(taskset -c "$cores" nproc)" 'BEGIN {
      printf "| %-24s | %3d | %5d | %5d | %8.1f | %8.1f | %8.3g | %6.1f | %7.0f |\n",
             l, n, f, a, w, u + y, f / w, a / w, m / 1024 }'
}

echo "| case                     | processors | files | audio s | wall s | CPU s | files/s | real-time factor | peak MB |"
echo "|---|---|---|---|---|---|---|---|---|"
run "100 files of 10 s ($kind)" short 100 1000
[ "$long" = no ] || run "1 file of 1000 s ($kind)" long 1 1000
if [ "$python" = yes ]; then
  cat >"$work/files.py" <<'EOF'
import os, sys, time
import kadmire


def main(folder, out, mode):
    if mode == "threads":
        kadmire.analyse_files(folder, out=out, calibration_db=(100, 100))
        return
    import distributed
    start = time.time()
    workers = len(os.sched_getaffinity(0))
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        client.wait_for_workers(workers)
        ready = time.time()
        kadmire.analyse_files(folder, out=out, calibration_db=(100, 100), client=client)
        done = time.time()
    with open(os.path.join(os.path.dirname(out), "wall.txt"), "w") as f:
        f.write(f"{done - ready:.2f}\n")
    print(f"(Dask: {workers} workers started in {ready - start:.1f} s)", file=sys.stderr)


if __name__ == "__main__":  # the worker processes start by importing this script
    main(*sys.argv[1:4])
EOF
  export PYTHONPATH="$build/python"
  run "analyse_files, threads" short 100 1000 /usr/bin/python3 "$work/files.py" "$work/short" "$work/out" threads
  run "analyse_files, Dask" short 100 1000 /usr/bin/python3 "$work/files.py" "$work/short" "$work/out" dask
fi
