#!/usr/bin/env bash
# Installs, on Debian, everything the build and every test use: the compiler and CMake,
# GoogleTest, libsndfile and libsoxr (recordings), the Python module's packages, JACK (the live
# meter), the tools of the cluster recipes, Octave, Chromium and node for the browser tests, then
# playwright-core for those tests with `npm ci` in tests/browser (the lock file fixes it; no
# browser is downloaded). Packages already installed are left alone; nothing is installed when
# nothing is missing.
#
# Run it as yourself from a clone: apt-get runs through sudo when you are not root, npm as you
# (so that tests/browser/node_modules is yours).
#
# usage: tools/install-dependencies.sh [--ci]
#   --ci   also what the continuous integration uses beyond the tests: Google Benchmark, and
#          clang with libFuzzer for the fuzz targets
set -euo pipefail
cd "$(dirname "$0")/.."

ci=0
case "${1:-}" in
  --ci) ci=1 ;;
  "") ;;
  *) echo "usage: tools/install-dependencies.sh [--ci]" >&2; exit 2 ;;
esac

# A package is asked for when a file or command it brings is missing, so that a machine that has
# it from elsewhere is not touched.
missing=()
need() {  # package, then a test that succeeds when it is there
  local package=$1
  shift
  "$@" >/dev/null 2>&1 || missing+=("$package")
}
have_file() { [ -e "$1" ]; }
have_command() { command -v "$1"; }
system_python_has() { /usr/bin/python3 -c "import $1"; }

need cmake have_command cmake
need g++ have_command g++
need libgtest-dev have_file /usr/include/gtest/gtest.h
need pkg-config have_command pkg-config
need groff-base have_command groff
# Ordinary recordings: libsndfile reads them, libsoxr brings them to 32000 Hz.
need libsndfile1-dev have_file /usr/include/sndfile.h
need libsoxr-dev have_file /usr/include/soxr.h
# The broadcast loudness of recordings, and the test that checks it against ffmpeg's meter.
need libebur128-dev have_file /usr/include/ebur128.h
need ffmpeg have_command ffmpeg
# The Python module and its tests (tables and plots are optional parts, tested when present);
# venv and build for the tests of `pip install .` and of the wheel.
need pybind11-dev have_file /usr/include/pybind11/pybind11.h
need python3-dev bash -c 'ls /usr/include/python3*/Python.h'
need python3-numpy system_python_has numpy
need python3-pandas system_python_has pandas
need python3-matplotlib system_python_has matplotlib
need python3-jsonschema system_python_has jsonschema
need python3-venv system_python_has ensurepip
need python3-pip system_python_has pip
need python3-setuptools system_python_has setuptools
need python3-build system_python_has build
# The live meter (JACK), and its tests: a JACK server with the dummy backend, a terminal.
need libjack-jackd2-dev have_file /usr/include/jack/jack.h
need jackd2 have_command jackd
need tmux have_command tmux
# kadmire-live --serve: the HTTP server library.
need libcpp-httplib-dev have_file /usr/include/httplib.h
need iproute2 have_command ss
# The recipes for many machines: a one-node Slurm cluster, GNU parallel (not moreutils' parallel)
# and Dask's distributed scheduler.
need slurm-wlm bash -c '[ -x /usr/sbin/slurmctld ] && [ -x /usr/sbin/slurmd ] && command -v sbatch'
need munge have_file /usr/sbin/munged
need parallel bash -c 'parallel --version | grep -q "GNU parallel"'
need python3-distributed system_python_has distributed
# The interactive pages: zlib deflates their data; the browser tests drive Debian's Chromium
# with npm's playwright-core under node.
need zlib1g-dev have_file /usr/include/zlib.h
need nodejs have_command node
need npm have_command npm
need chromium have_command chromium
# The Octave function over the C interface, and its test in octave-cli. Octave's recommended
# packages (documentation, a GUI's parts) are not needed, so these come without them.
lean=()
need_lean() {
  local package=$1
  shift
  "$@" >/dev/null 2>&1 || lean+=("$package")
}
need_lean octave have_command octave-cli
need_lean liboctave-dev have_command mkoctfile
# The Debian packages' test reads their dependencies off the programs.
need dpkg-dev have_command dpkg-shlibdeps
if [ "$ci" = 1 ]; then
  need libbenchmark-dev have_file /usr/include/benchmark/benchmark.h
  need clang have_command clang++
  need libclang-rt-14-dev bash -c 'ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a'
fi

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
if [ ${#missing[@]} -gt 0 ] || [ ${#lean[@]} -gt 0 ]; then
  echo "installing: ${missing[*]} ${lean[*]}"
  "${sudo[@]}" apt-get update -q
  if [ ${#missing[@]} -gt 0 ]; then
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
  fi
  if [ ${#lean[@]} -gt 0 ]; then
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${lean[@]}"
  fi
else
  echo "every Debian package the tests use is installed"
fi

# playwright-core for the browser tests, as the lock file fixes it.
(cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
