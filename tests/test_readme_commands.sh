#!/usr/bin/env bash
# The README's two commands for a new machine, as printed there.
#
# The first ("Build and run the example") must need only a compiler and CMake: it is run as it
# stands, in a scratch folder, with a stand-in for cmake that hides GoogleTest, pkg-config (and
# so libsndfile, libsoxr and JACK), Python and zlib from the configure step, and builds with two
# jobs. The configure step must then succeed, list what it left out with what brings it, and
# the example's report must show the loudness the README states (8.54 sones, 71.2 phons).
#
# The second ("Build and run all tests") installs what the tests need and runs them all: the
# continuous integration runs that very line, so it must be a line of .ci/run, and the script it
# names must be the one .ci/run installs with.
#
# usage: test_readme_commands.sh SOURCE_DIR CMAKE
set -euo pipefail

source=$(cd "$1" && pwd) cmake=$(command -v "$2")
readme=$source/README.md

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The first line of the first ```sh block after a heading.
command_under() {
  awk -v heading="$1" '
    $0 == heading { found = 1; next }
    found && /^## / { exit }
    found && /^```sh$/ { take = 1; next }
    take { print; exit }
  ' "$readme"
}
first=$(command_under "## Build and run the example")
second=$(command_under "## Build and run all tests")
[ -n "$first" ] || fail "README.md: no sh block under \"## Build and run the example\""
[ -n "$second" ] || fail "README.md: no sh block under \"## Build and run all tests\""

# ---- The second command is the one CI runs --------------------------------------------------------
grep -qxF -- "$second" "$source/.ci/run" ||
  fail "README.md's test command is not a line of .ci/run: $second"
[[ "$second" == tools/install-dependencies.sh\ \&\&* ]] ||
  fail "README.md's test command does not start with tools/install-dependencies.sh: $second"
grep -qE '^tools/install-dependencies\.sh( |$)' "$source/.ci/run" ||
  fail ".ci/run does not install through tools/install-dependencies.sh"
[ -x "$source/tools/install-dependencies.sh" ] || fail "tools/install-dependencies.sh is not executable"
bash -n "$source/tools/install-dependencies.sh" || fail "tools/install-dependencies.sh does not pass bash -n"

# ---- The first command with only a compiler and CMake ---------------------------------------------
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kadmire_readme_commands.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin" "$scratch/work"
ln -s "$source/examples" "$scratch/work/examples"
# The stand-in configures the real source (the command's "-S ." is the clone) with the optional
# dependencies out of reach, and builds with two jobs where the command leaves the count open.
cat >"$scratch/bin/cmake" <<STANDIN
#!/usr/bin/env bash
args=()
configure=0
for a in "\$@"; do
  case "\$a" in
    .) args+=("$source") ;;
    -S) configure=1; args+=("\$a") ;;
    -j) args+=(-j2) ;;
    *) args+=("\$a") ;;
  esac
done
if [ "\$configure" = 1 ]; then
  args+=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON
         -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON -DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON)
fi
exec "$cmake" "\${args[@]}"
STANDIN
chmod +x "$scratch/bin/cmake"
status=0
(cd "$scratch/work" && PATH="$scratch/bin:$PATH" bash -e -o pipefail -c "$first") >"$scratch/out.txt" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -40 "$scratch/out.txt" >&2
  fail "README.md's first command ends with status $status without GoogleTest, pkg-config and Python"
fi
grep -q -- '-- Left out of this build' "$scratch/out.txt" || fail "the configure step does not list what it left out"
for part in "The tests: GoogleTest was not found (Debian: libgtest-dev)" \
            "kadmire-batch, kadmire-live, the Python module and the reading of ordinary recordings" \
            "tools/install-dependencies.sh installs everything"; do
  grep -qF -- "$part" "$scratch/out.txt" || fail "the configure step does not say: $part"
done
grep -qE '^maximum: +\| +8\.54 +71\.2 ' "$scratch/out.txt" ||
  { grep '^maximum' "$scratch/out.txt" >&2 || true; fail "the first command's report does not show 8.54 sones, 71.2 phons"; }
[ ! -e "$scratch/work/build/kadmire_tests" ] || fail "the tests were built without GoogleTest"
echo "README.md's first command builds and runs the example with a compiler and CMake alone;"
echo "its second is the one .ci/run runs"
