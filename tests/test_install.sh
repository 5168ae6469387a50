#!/usr/bin/env bash
# The installed tree works where it lands: install the build into a temporary prefix, run the
# installed kadmire on the bundled example from a folder that has nothing of the build (so the
# default filter can only come from <prefix>/share/kadmire), read its report with the installed
# kadmire-table, and check the manual pages and documentation. When the build has the library,
# also build a program against the installed library, once with pkg-config and once with
# find_package(kadmire).
#
# usage: test_install.sh CMAKE BUILD_DIR SOURCE_DIR CONFIG HAVE_LIBRARY CXX PKG_CONFIG [CXX_FLAGS]
# (CXX_FLAGS: what a program linking this build's library needs besides, e.g. a sanitizer's runtime)
set -euo pipefail

cmake=$1 build=$2 source=$3 config=$4 have_library=$5 cxx=$6 pkg_config=$7 cxx_flags=${8:-}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kadmire_install_test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
work=$scratch/work
mkdir -p "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

config_args=()
[ -n "$config" ] && config_args=(--config "$config")
"$cmake" --install "$build" --prefix "$prefix" "${config_args[@]}" >"$scratch/install.log" ||
  { cat "$scratch/install.log"; fail "cmake --install into $prefix"; }

for f in bin/kadmire bin/kadmire-table share/kadmire/df.32k share/kadmire/ff.32k \
         share/doc/kadmire/LICENSE share/doc/kadmire/copyright share/doc/kadmire/CITATION.cff \
         share/doc/kadmire/CHANGELOG.md share/doc/kadmire/README.md \
         "share/doc/kadmire/examples/tone_1k_70dB_CdB(100,100).wav"; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done

# A manual page for every installed command, compressed or plain, as in the source tree; none
# for a command the build leaves out (kadmire-batch without libsndfile and libsoxr).
for f in "$prefix"/bin/kadmire*; do
  [ -f "$source/docs/man/$(basename "$f").1" ] || fail "bin/$(basename "$f") has no manual page in docs/man"
done
for page in "$source"/docs/man/*.1; do
  name=$(basename "$page")
  installed=$prefix/share/man/man1/$name
  if [ ! -f "$prefix/bin/${name%.1}" ]; then
    [ ! -e "$installed" ] && [ ! -e "$installed.gz" ] || fail "$name is installed without its command"
    continue
  fi
  if [ -f "$installed.gz" ]; then
    gzip -dc "$installed.gz" | cmp -s - "$page" || fail "share/man/man1/$name.gz differs from docs/man/$name"
  elif [ -f "$installed" ]; then
    cmp -s "$installed" "$page" || fail "share/man/man1/$name differs from docs/man/$name"
  else
    fail "manual page $name is not installed under share/man/man1"
  fi
done

# The installed program, from another folder, on the installed copy of the example.
cd "$work"
example="$prefix/share/doc/kadmire/examples/tone_1k_70dB_CdB(100,100).wav"
status=0
"$prefix/bin/kadmire" -i "$example" >report.txt 2>stderr.txt || status=$?
[ "$status" -eq 0 ] || { cat stderr.txt; fail "installed kadmire ended with status $status"; }
grep -q '^FIR filtering left  channel using df.32k coeffts$' report.txt ||
  fail "installed kadmire did not filter with the installed df.32k"
grep -q '^maximum:  ' report.txt || { cat report.txt stderr.txt; fail "the report has no maxima line"; }
for f in mono_left.wav mono_right.wav mono_left_fir.wav mono_right_fir.wav; do
  [ -f "$f" ] || fail "working file $f not written in the current folder"
done
"$prefix/bin/kadmire-table" report.txt >statistics.txt || fail "installed kadmire-table on the report"
grep -q '^maximum    short-term' statistics.txt || fail "kadmire-table printed no statistics"
echo "installed kadmire and kadmire-table run from $work"

if [ "$have_library" != 1 ]; then
  echo "SKIPPED: the library checks (headers, CMake package files, pkg-config): this build has no kadmire_lib target"
  exit 0
fi

for f in include/kadmire/kadmire.h include/kadmire/error.h; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
archive=$(find "$prefix" -name libkadmire.a | head -1)
[ -n "$archive" ] || fail "libkadmire.a is not installed"
pc=$(find "$prefix" -path '*/pkgconfig/kadmire.pc' | head -1)
[ -n "$pc" ] || fail "kadmire.pc is not installed"
config_file=$(find "$prefix" -path '*/cmake/kadmire/kadmireConfig.cmake' | head -1)
[ -n "$config_file" ] || fail "kadmireConfig.cmake is not installed"
config_dir=$(dirname "$config_file")
for f in kadmireConfigVersion.cmake kadmireTargets.cmake; do
  [ -f "$config_dir/$f" ] || fail "$f is not installed beside kadmireConfig.cmake"
done

# A user of the library: its version, and the installed example read through the library's
# WAV reader (which pulls in the file-reading code and whatever libraries that links), against
# the example's layout: 3 s of stereo at 32000 Hz.
mkdir -p "$scratch/consumer"
cat >"$scratch/consumer/main.cpp" <<'EOF'
#include <kadmire/kadmire.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char* argv[])
{
  if (argc != 2) return 2;
  try {
    kadmire::wav_reader reader(argv[1]);
    std::vector<std::int16_t> samples;
    long long frames = 0;
    while (const std::size_t got = reader.read(samples, 4096)) frames += static_cast<long long>(got);
    std::printf("%s %d %d %lld\n", kadmire::version(), reader.info().channels, reader.info().sample_rate, frames);
  } catch (const kadmire::error& e) {
    std::fprintf(stderr, "%s", e.what());
    return 1;
  }
  return 0;
}
EOF
version=$(sed -n 's/^project(kadmire VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
layout="2 32000 96000"

if [ -z "$pkg_config" ] || [ ! -x "$pkg_config" ]; then
  fail "pkg-config is not installed (Debian: apt-get install -y pkg-config), so kadmire.pc cannot be checked"
fi
flags=$(PKG_CONFIG_PATH=$(dirname "$pc") "$pkg_config" --cflags --libs kadmire) ||
  fail "pkg-config --cflags --libs kadmire against $prefix"
echo "pkg-config --cflags --libs kadmire: $flags"
case " $flags " in
  *" -I$prefix/include "*) ;;
  *) fail "pkg-config gives no -I$prefix/include" ;;
esac
# The archive by its name: -lkadmire would link the shared library, which holds the C
# interface only.
case " $flags " in
  *" -l:libkadmire.a "*) ;;
  *) fail "pkg-config gives no -l:libkadmire.a" ;;
esac
# shellcheck disable=SC2086 # the flags are words
"$cxx" $cxx_flags "$scratch/consumer/main.cpp" -o "$scratch/consumer/with_pkg_config" $flags ||
  fail "a program does not build with the flags of pkg-config"
printed=$("$scratch/consumer/with_pkg_config" "$example") || fail "the program built with pkg-config does not run"
[[ "$printed" == *"$version"*" $layout" ]] ||
  fail "the program built with pkg-config prints '$printed', not the version $version and '$layout'"

cat >"$scratch/consumer/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(kadmire_consumer LANGUAGES CXX)
find_package(kadmire REQUIRED CONFIG)
add_executable(with_cmake main.cpp)
target_link_libraries(with_cmake PRIVATE kadmire::kadmire)
EOF
"$cmake" -S "$scratch/consumer" -B "$scratch/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxx_flags" -DCMAKE_BUILD_TYPE=Release >"$scratch/consumer.log" 2>&1 &&
  "$cmake" --build "$scratch/consumer/build" >>"$scratch/consumer.log" 2>&1 ||
  { cat "$scratch/consumer.log"; fail "a program does not build with find_package(kadmire)"; }
printed=$("$scratch/consumer/build/with_cmake" "$example") || fail "the program built with find_package(kadmire) does not run"
[[ "$printed" == *"$version"*" $layout" ]] ||
  fail "the program built with find_package(kadmire) prints '$printed', not the version $version and '$layout'"
echo "the installed library builds with pkg-config and with find_package(kadmire), each giving the language level"

# The installed library finds its filters where KADMIRE_DATA_DIR says (an installation in a
# prefix it was not configured for), and names every folder it looked in when it cannot.
cat >"$scratch/consumer/filter.cpp" <<'EOF'
#include <kadmire/kadmire.h>

#include <cstdio>

int main()
{
  try {
    const auto f = kadmire::prefilter_by_name("df.32k");
    std::printf("%zu\n", f ? f->coefficients.size() : 0);
  } catch (const kadmire::error& e) {
    std::fputs(e.what(), stdout);
    return 1;
  }
  return 0;
}
EOF
# shellcheck disable=SC2086
"$cxx" $cxx_flags "$scratch/consumer/filter.cpp" -o "$scratch/consumer/filter" $flags || fail "filter.cpp does not build"
printed=$(KADMIRE_DATA_DIR="$prefix/share/kadmire" "$scratch/consumer/filter") ||
  fail "the installed library does not find df.32k in KADMIRE_DATA_DIR: $printed"
[ "$printed" = 4097 ] || fail "df.32k through KADMIRE_DATA_DIR has $printed coefficients, not 4097"
printed=$(KADMIRE_DATA_DIR="$scratch/nowhere" "$scratch/consumer/filter") && fail "df.32k found in an empty KADMIRE_DATA_DIR"
[ "$printed" = "cannot find the coefficient file \"df.32k\": looked in the current folder and $scratch/nowhere (KADMIRE_DATA_DIR)" ] ||
  fail "the message for a missing filter is: $printed"
echo "the installed library finds its filters through KADMIRE_DATA_DIR"

# ---- The C interface: libkadmire.so.0 with kadmire-c.pc and kadmire::kadmire_c ----------------------
so=$(find "$prefix" -name libkadmire.so.0 | head -1)
[ -n "$so" ] || fail "libkadmire.so.0 is not installed"
[ -f "$prefix/include/kadmire/kadmire_c.h" ] || fail "kadmire/kadmire_c.h is not installed"
soname=$(objdump -p "$so" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = libkadmire.so.0 ] || fail "the shared library's soname is '$soname', not libkadmire.so.0"
# Every symbol the library defines for others is the C interface's, with the version KADMIRE_0
# (and the version's own entry).
defined=$(objdump -T "$so" | awk '/^[0-9a-f]+ / && !/\*UND\*/ { print $(NF-1), $NF }')
others=$(printf '%s\n' "$defined" | grep -vE '^KADMIRE_0 (kadmire_[a-z0-9_]+|KADMIRE_0)$' || true)
[ -z "$others" ] || fail "libkadmire.so.0 exports more than the C interface: $others"
printf '%s\n' "$defined" | grep -qx 'KADMIRE_0 kadmire_stream_new' || fail "libkadmire.so.0 has no kadmire_stream_new@KADMIRE_0"
cat >"$scratch/consumer/c_main.c" <<'EOF'
#include <kadmire/kadmire_c.h>

#include <stdio.h>

int main(void)
{
  kadmire_settings s;
  kadmire_stream* stream = NULL;
  char message[512];
  kadmire_settings_init(&s);
  if (kadmire_stream_new(&s, &stream, message, sizeof message) != KADMIRE_SUCCESS) {
    fputs(message, stdout);
    return 1;
  }
  kadmire_stream_destroy(&stream);
  printf("%s\n", kadmire_version());
  return 0;
}
EOF
c_compiler=${CC:-cc}
command -v "$c_compiler" >/dev/null || fail "no C compiler ($c_compiler) for the C interface's checks"
c_flags=$(PKG_CONFIG_PATH=$(dirname "$pc") "$pkg_config" --cflags --libs kadmire-c) ||
  fail "pkg-config --cflags --libs kadmire-c against $prefix"
# shellcheck disable=SC2086
"$c_compiler" -std=c99 -pedantic-errors $cxx_flags "$scratch/consumer/c_main.c" -o "$scratch/consumer/c_main" $c_flags ||
  fail "a C program does not build with pkg-config --cflags --libs kadmire-c"
# The default filter df.32k comes from the prefix's share/kadmire, found from the library's folder.
printed=$(cd "$work" && LD_LIBRARY_PATH=$(dirname "$so") "$scratch/consumer/c_main") ||
  fail "the C program does not run: $printed"
[ "$printed" = "$version" ] || fail "the C program prints '$printed', not $version"
mkdir -p "$scratch/c_consumer"
cp "$scratch/consumer/c_main.c" "$scratch/c_consumer/"
cat >"$scratch/c_consumer/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(kadmire_c_consumer LANGUAGES C)
find_package(kadmire REQUIRED CONFIG)
add_executable(c_main c_main.c)
target_link_libraries(c_main PRIVATE kadmire::kadmire_c)
EOF
"$cmake" -S "$scratch/c_consumer" -B "$scratch/c_consumer/build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="$cxx_flags" -DCMAKE_BUILD_TYPE=Release >"$scratch/c_consumer.log" 2>&1 &&
  "$cmake" --build "$scratch/c_consumer/build" >>"$scratch/c_consumer.log" 2>&1 ||
  { cat "$scratch/c_consumer.log"; fail "a C program does not build with find_package(kadmire) and kadmire::kadmire_c"; }
printed=$(cd "$work" && "$scratch/c_consumer/build/c_main") || fail "the C program built with CMake does not run: $printed"
[ "$printed" = "$version" ] || fail "the C program built with CMake prints '$printed', not $version"
echo "the installed C interface builds with pkg-config (kadmire-c) and with find_package(kadmire) (kadmire::kadmire_c)"
