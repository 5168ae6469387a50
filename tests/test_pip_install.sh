#!/usr/bin/env bash
# The Python module as pip installs it, from a copy of the source tree as a clone has it:
#  - `pip install --no-build-isolation .` into a fresh virtual environment that sees the
#    system's packages (numpy, setuptools); then, from a folder that has nothing of the source
#    or the build, the module is the environment's and analyses the bundled example with the
#    default filters found inside the package (8.54 sones, as the README states) without
#    KADMIRE_DATA_DIR;
#  - `python3 -m build --wheel --no-isolation` makes a wheel, which installs into a second fresh
#    environment without any package index, where the module's own tests pass.
#
# usage: test_pip_install.sh SOURCE_DIR PYTHON3 KADMIRE KADMIRE_TABLE KADMIRE_BATCH
set -euo pipefail

source=$(cd "$1" && pwd) python=$2 kadmire=$3 kadmire_table=$4 kadmire_batch=$5

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kadmire_pip_test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# The tree as a clone has it: no build folders, no installed npm packages.
mkdir -p "$scratch/src"
tar -C "$source" --exclude='./build*' --exclude='./.git' --exclude='*/node_modules' --exclude='*.egg-info' \
  --exclude='__pycache__' -cf - . | tar -C "$scratch/src" -xf -
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2}
unset PYTHONPATH KADMIRE_DATA_DIR
example="$source/examples/tone_1k_70dB_CdB(100,100).wav"
mkdir -p "$scratch/elsewhere"

check_example() {  # environment
  local printed
  printed=$(cd "$scratch/elsewhere" && "$1/bin/python" -c '
import sys, kadmire
r = kadmire.analyse_file(sys.argv[1])
print(kadmire.__file__)
print("%.2f %.1f" % (r.maxima.short_term_sone.value, r.maxima.short_term_phon.value))
' "$example" 2>&1) || { printf '%s\n' "$printed" >&2; fail "the module installed in $1 does not analyse the example"; }
  [[ "$printed" == "$1"/lib/python3*/site-packages/kadmire/__init__.py$'\n''8.54 71.2' ]] ||
    fail "the module in $1 gives '$printed', not its own site-packages and 8.54 sones, 71.2 phons"
}

# ---- pip install . --------------------------------------------------------------------------------
"$python" -m venv --system-site-packages "$scratch/venv1" || fail "$python -m venv --system-site-packages"
(cd "$scratch/src" && "$scratch/venv1/bin/pip" install --no-build-isolation --no-index . >"$scratch/pip1.log" 2>&1) ||
  { tail -40 "$scratch/pip1.log"; fail "pip install --no-build-isolation . in a fresh virtual environment"; }
check_example "$scratch/venv1"
echo "pip install --no-build-isolation . : the module analyses the example from another folder"

# ---- The wheel ------------------------------------------------------------------------------------
(cd "$scratch/src" && "$python" -m build --wheel --no-isolation --outdir "$scratch/dist" >"$scratch/build.log" 2>&1) ||
  { tail -40 "$scratch/build.log"; fail "python3 -m build --wheel --no-isolation"; }
wheels=("$scratch"/dist/kadmire-*.whl)
[ -f "${wheels[0]}" ] || fail "python3 -m build made no kadmire-*.whl"
echo "wheel: $(basename "${wheels[0]}")"
"$python" -m venv --system-site-packages "$scratch/venv2"
"$scratch/venv2/bin/pip" install --no-index "${wheels[0]}" >"$scratch/pip2.log" 2>&1 ||
  { cat "$scratch/pip2.log"; fail "pip install of the wheel"; }
check_example "$scratch/venv2"
# The module's tests, with the installed module (the tests' folder holds no kadmire package).
(cd "$source/python/tests" &&
  KADMIRE_PROGRAM=$kadmire KADMIRE_TABLE=$kadmire_table KADMIRE_BATCH=$kadmire_batch KADMIRE_SOURCE_DIR=$source \
  PYTHONDONTWRITEBYTECODE=1 "$scratch/venv2/bin/python" -m unittest discover -s . -p 'test_*.py' \
  >"$scratch/tests.log" 2>&1) || { tail -60 "$scratch/tests.log"; fail "the module's tests with the wheel's module"; }
grep -E '^(Ran|OK)' "$scratch/tests.log"
echo "the wheel installs into a fresh virtual environment and passes the module's tests there"
