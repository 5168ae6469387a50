#!/usr/bin/env bash
# The Debian packages as a new user meets them: build them with cpack from a configured build
# (libkadmire0, libkadmire-dev, kadmire and, when the build has the module, python3-kadmire),
# install them with apt, and from a folder that has nothing of the build or the source run the
# installed kadmire on the installed example, build the README's C++ example against the
# installed library once with pkg-config and once with find_package(kadmire) and run it with the
# default filters (which only the library's compiled-in data folder can give it), build the
# README's C example against the shared library, import the Python module with the system's
# python3, and remove the packages again.
#
# It installs into the system, so it needs root and apt, and is meant for a throwaway machine
# (.ci/run calls it after the Release tests); it refuses to run when a kadmire package is already
# installed, and removes what it installed however it ends.
#
# usage: test_deb_package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || fail "the package test installs a package: run it as root (on a throwaway machine)"
command -v apt-get >/dev/null || fail "apt-get is not installed"
packages=(libkadmire0 libkadmire-dev kadmire python3-kadmire)
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    fail "the package $package is installed already: the test would replace and remove it"
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kadmire_deb_test.XXXXXX")
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -q --purge "${built[@]}" >"$scratch/remove.log" 2>&1 ||
      { cat "$scratch/remove.log" >&2; echo "FAIL: apt-get remove ${built[*]}" >&2; }
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# ---- Build and install the package --------------------------------------------------------------
(cd "$build" && cpack -G DEB -B "$scratch/package" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log"; fail "cpack -G DEB"; }
built=()
for package in "${packages[@]}"; do
  debs=("$scratch"/package/"${package}"_*.deb)
  if [ -f "${debs[0]}" ]; then
    built+=("$package")
    echo "package: $(basename "${debs[0]}") ($(du -k "${debs[0]}" | cut -f1) kB)"
  elif [ "$package" != python3-kadmire ]; then
    fail "cpack wrote no ${package}_*.deb"
  fi
done
[ "$(find "$scratch/package" -maxdepth 1 -name '*.deb' | wc -l)" -eq "${#built[@]}" ] ||
  fail "cpack wrote other packages: $(cd "$scratch/package" && echo *.deb)"
# Each package holds its part, and names its licence where Debian looks for it. The listing is
# read whole before it is searched: grep -q stops at the first match, and under pipefail the
# listing cut off by it would count as a failure (or hide a match).
contents() {  # package: the paths it installs
  dpkg-deb -c "$scratch"/package/"$1"_*.deb | awk '{ print substr($6, 2) }'
}
holds() {  # package, file
  grep -qx -- "$2" <<<"$(contents "$1")" || fail "the package $1 has no $2"
}
holds libkadmire0 /usr/share/kadmire/df.32k
holds libkadmire-dev /usr/include/kadmire/kadmire_c.h
holds kadmire /usr/bin/kadmire
for package in "${built[@]}"; do
  holds "$package" "/usr/share/doc/$package/copyright"
  description=$(dpkg-deb -f "$scratch"/package/"$package"_*.deb Description)
  summary=${description%%$'\n'*}
  [[ "$summary" == "time-varying binaural loudness of two-channel sounds - "* ]] ||
    fail "the package $package's summary is '$summary'"
done
library_files=$(contents libkadmire0)
grep -qE '/libkadmire\.so\.0$' <<<"$library_files" || fail "libkadmire0 has no libkadmire.so.0"
grep -qE '/libkadmire\.(a|so)$' <<<"$library_files" && fail "libkadmire0 holds development files"
grep -qF 'libkadmire0 (= ' <<<"$(dpkg-deb -f "$scratch"/package/kadmire_*.deb Depends)" ||
  fail "kadmire does not depend on libkadmire0 (its filters)"
grep -qF 'libkadmire0 (= ' <<<"$(dpkg-deb -f "$scratch"/package/libkadmire-dev_*.deb Depends)" ||
  fail "libkadmire-dev does not depend on libkadmire0"
# apt install of the packages, as the README says; recommended packages are left out, so the
# machine gains nothing beside the packages and what they depend on.
installed=1
(cd "$scratch/package" && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends ./*.deb \
  >"$scratch/apt.log" 2>&1) || { cat "$scratch/apt.log"; fail "apt install ./*.deb"; }
[ -x /usr/bin/kadmire ] || fail "the packages installed no /usr/bin/kadmire"
[ -f /usr/share/kadmire/df.32k ] || fail "the packages installed no /usr/share/kadmire/df.32k"

# ---- The installed command, from another folder --------------------------------------------------
work=$scratch/work
mkdir -p "$work/examples"
cd "$work"
example_name="tone_1k_70dB_CdB(100,100).wav"
cp "/usr/share/doc/kadmire/examples/$example_name" "$work/examples/" || fail "the package has no example"
/usr/bin/kadmire -i "examples/$example_name" >report.txt 2>stderr.txt || { cat stderr.txt; fail "installed kadmire"; }
grep -q '^FIR filtering left  channel using df.32k coeffts$' report.txt || fail "kadmire did not filter with df.32k"
# The example's loudness, as the README states it: 8.54 sones, 71.2 phons.
grep -qE '^maximum: +\| +8\.54 +71\.2 ' report.txt || { grep '^maximum' report.txt; fail "kadmire's maxima are not 8.54 sones, 71.2 phons"; }
echo "installed kadmire runs from $work"

# ---- The README's C++ example against the installed library --------------------------------------
# The first C++ block of the README, as it stands there.
awk '/^```cpp$/ { take = 1; next } take && /^```$/ { exit } take { print }' "$source/README.md" >app.cpp
[ -s app.cpp ] || fail "no C++ example found in README.md"
check_example() {  # program, how it was built
  local printed
  printed=$("./$1" 2>&1) || { printf '%s\n' "$printed" | tail -5; fail "the README's example built with $2 does not run"; }
  printf '%s\n' "$printed" | grep -qE '^max 8\.54 sone at [0-9]+ ms$' ||
    { printf '%s\n' "$printed" | tail -3; fail "the README's example built with $2 does not print the example's maximum 8.54 sone"; }
}
# pkg-config, with the command line the README gives.
readme_command=$(grep -o 'g++ -std=c++20 app.cpp $(pkg-config --cflags --libs kadmire)' "$source/README.md" | head -1)
[ -n "$readme_command" ] || fail "README.md gives no pkg-config command line"
# shellcheck disable=SC2046 # the flags are words
g++ -std=c++20 app.cpp $(pkg-config --cflags --libs kadmire) -o with_pkg_config 2>build.log ||
  { cat build.log; fail "the README's example does not build with pkg-config"; }
check_example with_pkg_config pkg-config
# pkg-config's flags alone carry the language level.
# shellcheck disable=SC2046
g++ app.cpp $(pkg-config --cflags --libs kadmire) -o with_pkg_config_flags 2>build.log ||
  { cat build.log; fail "the README's example does not build with pkg-config's flags alone (no -std=c++20 given)"; }
# CMake, with the README's two lines and nothing that sets the language level.
mkdir -p cmake_app
cp app.cpp cmake_app/
{
  echo 'cmake_minimum_required(VERSION 3.20)'
  echo 'project(app LANGUAGES CXX)'
  echo 'add_executable(app app.cpp)'
  awk '/^```cmake$/ { take = 1; next } take && /^```$/ { exit } take { print }' "$source/README.md"
} >cmake_app/CMakeLists.txt
grep -q 'find_package(kadmire REQUIRED)' cmake_app/CMakeLists.txt || fail "README.md gives no find_package(kadmire) recipe"
cmake -S cmake_app -B cmake_app/build -DCMAKE_BUILD_TYPE=Release >cmake.log 2>&1 &&
  cmake --build cmake_app/build -j2 >>cmake.log 2>&1 || { cat cmake.log; fail "the README's example does not build with find_package(kadmire)"; }
cp cmake_app/build/app with_cmake
check_example with_cmake "find_package(kadmire)"
# A filter the library cannot find is named with every folder it looked in.
cat >missing.cpp <<'EOF'
#include <kadmire/kadmire.h>
#include <cstdio>
int main()
{
  try {
    (void)kadmire::prefilter_by_name("xx.32k");
  } catch (const kadmire::error& e) {
    std::fputs(e.what(), stdout);
    return 1;
  }
  return 0;
}
EOF
# shellcheck disable=SC2046
g++ missing.cpp $(pkg-config --cflags --libs kadmire) -o missing 2>build.log || { cat build.log; fail "missing.cpp does not build"; }
message=$(./missing) && fail "prefilter_by_name found xx.32k"
[[ "$message" == 'cannot find the coefficient file "xx.32k": looked in the current folder, '*'/usr/share/kadmire' ]] ||
  fail "the message for a missing filter does not name the folders looked in: $message"
echo "the README's C++ example builds and runs with pkg-config and with find_package(kadmire)"

# ---- The README's C example against the shared library ------------------------------------------
awk '/^```c$/ { take = 1; next } take && /^```$/ { exit } take { print }' "$source/README.md" >app.c
[ -s app.c ] || fail "no C example found in README.md"
grep -qF 'cc app.c $(pkg-config --cflags --libs kadmire-c)' "$source/README.md" || fail "README.md gives no C build line"
# shellcheck disable=SC2046
cc app.c $(pkg-config --cflags --libs kadmire-c) -o c_app 2>build.log || { cat build.log; fail "the README's C example does not build"; }
readelf -d c_app | grep -q 'NEEDED.*libkadmire\.so\.0' || fail "the C example is not linked to libkadmire.so.0"
printed=$(./c_app) || fail "the README's C example does not run: $printed"
[ "$printed" = "1000 frames, maximum 0.00 sones, N5 0.00 sones" ] || fail "the README's C example prints '$printed'"
echo "the README's C example builds against libkadmire.so.0 and runs"

# ---- The Python module with the system's interpreter ---------------------------------------------
if [[ " ${built[*]} " == *" python3-kadmire "* ]]; then
  printed=$(env -u PYTHONPATH /usr/bin/python3 -c '
import sys, kadmire
r = kadmire.analyse_file(sys.argv[1])
print(kadmire.__file__)
print("%.2f" % r.maxima.short_term_sone.value)
' "examples/$example_name" 2>&1) || { printf '%s\n' "$printed"; fail "the system python3 cannot use the installed module"; }
  [[ "$printed" == /usr/*$'\n'8.54 ]] || fail "the installed Python module gives '$printed', not /usr/... and 8.54 sones"
  echo "the system python3 imports the installed module: $(printf '%s\n' "$printed" | head -1)"
else
  echo "the package has no Python module (this build has none)"
fi

# ---- Remove it again --------------------------------------------------------------------------------
cd /
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q --purge "${built[@]}" >"$scratch/remove.log" 2>&1 ||
  { cat "$scratch/remove.log"; fail "apt-get remove ${built[*]}"; }
installed=0
[ ! -e /usr/bin/kadmire ] && [ ! -e /usr/share/kadmire/df.32k ] && [ ! -e /usr/include/kadmire ] &&
  ! ls /usr/lib/libkadmire* /usr/lib/*/libkadmire* >/dev/null 2>&1 || fail "the packages left files behind"
echo "packages removed: ${built[*]}"
