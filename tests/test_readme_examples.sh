#!/usr/bin/env bash
# The README's shell examples work as written in bash.
#
# The README marks its shell examples as fenced blocks: ```bash for the examples on the bundled
# example file, which run from the build folder, and ```sh for the commands that build, install
# or package the project. Every block must pass bash's syntax check (an unquoted "(" as in
# -c (80,80) does not). The ```bash blocks are then run, in the order of the README, in a
# scratch folder laid out like the build tree (build/ holding the two commands, examples/ beside
# it), each with -e and pipefail. Since kadmire ends with status 0 for a refused input too, its
# stand-in there also requires a complete report: the maxima line of the table, or the
# fixed listing of -4.
#
# usage: test_readme_examples.sh SOURCE_DIR KADMIRE KADMIRE_TABLE
set -euo pipefail

source=$1 kadmire=$2 kadmire_table=$3
readme=$source/README.md

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kadmire_readme_test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Bracketed arguments of -c and -F unquoted anywhere, in a block or in the text.
if grep -nE -- '-[cF] \(' "$readme"; then
  fail "README.md: the lines above give -c or -F a bracketed argument without quotes"
fi
# A command in an indented code block would escape the checks below.
if grep -nE '^(    |\t)+(\./|\(cd |cmake |cpack |kadmire|sudo |apt )' "$readme"; then
  fail "README.md: the lines above are commands outside a fenced bash or sh block"
fi

# Blocks into files: block_<n>.<bash|sh>, with the README line of each in lines.txt.
mkdir -p "$scratch/blocks"
awk -v dir="$scratch/blocks" '
  state == "" && /^```/ {
    kind = $0; sub(/^```[ \t]*/, "", kind); sub(/[ \t].*$/, "", kind)
    if (kind == "bash" || kind == "sh") {
      n++; file = sprintf("%s/block_%02d.%s", dir, n, kind)
      printf "%s %d\n", file, NR + 1 > (dir "/lines.txt")
      printf "" > file
      state = "code"
    } else {
      state = "other"
    }
    next
  }
  state != "" && /^```/ { state = ""; close(file); next }
  state == "code" { print > file }
' "$readme"
[ -s "$scratch/blocks/lines.txt" ] || fail "README.md has no fenced bash or sh blocks"
grep -q '\.bash ' "$scratch/blocks/lines.txt" || fail "README.md has no \`\`\`bash example to run"

while read -r file line; do
  bash -n "$file" 2>"$scratch/syntax.txt" ||
    { cat "$scratch/syntax.txt" >&2; fail "README.md line $line: the block does not pass bash -n"; }
done <"$scratch/blocks/lines.txt"

# The build folder of the examples: the real commands behind a stand-in for kadmire that
# passes its output and status through and fails a run that printed no complete report.
mkdir -p "$scratch/build"
ln -s "$source/examples" "$scratch/examples"
ln -s "$kadmire_table" "$scratch/build/kadmire-table"
cat >"$scratch/build/kadmire" <<EOF
#!/usr/bin/env bash
out=\$(mktemp)
status=0
"$kadmire" "\$@" >"\$out" || status=\$?
cat "\$out"
if [ "\$status" -eq 0 ] && [[ " \$* " != *" -I "* ]] && ! grep -q '^maximum:  ' "\$out" && ! grep -qx '200' "\$out"; then
  echo "kadmire \$*: no complete report" >&2
  status=1
fi
rm -f "\$out"
exit "\$status"
EOF
chmod +x "$scratch/build/kadmire"

ran=0
while read -r file line; do
  case "$file" in *.bash) ;; *) continue ;; esac
  status=0
  (cd "$scratch/build" && bash -e -o pipefail "$file") >"$scratch/out.txt" 2>"$scratch/err.txt" </dev/null ||
    status=$?
  if [ "$status" -ne 0 ]; then
    echo "--- block at README.md line $line:" >&2
    cat "$file" >&2
    echo "--- standard output (last lines):" >&2
    tail -20 "$scratch/out.txt" >&2
    echo "--- standard error:" >&2
    cat "$scratch/err.txt" >&2
    fail "README.md line $line: the example ends with status $status"
  fi
  ran=$((ran + 1))
done <"$scratch/blocks/lines.txt"
echo "README.md: $(wc -l <"$scratch/blocks/lines.txt") shell blocks pass bash -n, $ran examples run"
