#!/usr/bin/env bash
# The manual pages: each has the sections a user looks for; kadmire(1) has an entry for every
# option of the program's usage text and its examples, quoted for the shell; kadmire-table(1)
# one for every option of its help text; and every page formats without a warning in groff
# (groff -ww -z) and in mandoc (mandoc -T lint), each where it is installed. Without either the
# lint is skipped (status 77) after the other checks have passed.
#
# usage: test_man_pages.sh SOURCE_DIR KADMIRE KADMIRE_TABLE GROFF MANDOC (empty: not installed)
#        [KADMIRE_LIVE] (checked like kadmire-table when it was built)
# No pipefail: the checks pipe text into grep -q, which stops reading at the first match (the
# writer then dies of SIGPIPE, and pipefail would take that for a failed check).
set -eu

source=$1 kadmire=$2 kadmire_table=$3 groff=${4:-} mandoc=${5:-} kadmire_live=${6:-}
man_dir=$source/docs/man

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The page as plain words: roff escapes of dashes, quotes and fonts undone.
plain() {
  sed -e 's/\\-/-/g' -e 's/\\(dq/"/g' -e 's/\\f[BIRP]//g' -e 's/\\ / /g' "$1"
}

pages=("$man_dir"/*.1)
[ -f "${pages[0]}" ] || fail "no manual pages in docs/man"
for page in "${pages[@]}"; do
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -qE "^\.SH \"?$section\"?\$" "$page" || fail "$(basename "$page") has no $section section"
  done
done

# Each option of kadmire's usage text ("-x dB: ...", "-c (xx,yy) ...") is an entry of kadmire(1).
usage=$("$kadmire" -I)
letters=$(printf '%s\n' "$usage" | sed -n 's/^-\([A-Za-z0-9]\)[: ].*/\1/p' | sort -u)
[ -n "$letters" ] || fail "no options found in the usage text of kadmire -I"
kadmire_page=$(plain "$man_dir/kadmire.1")
for letter in $letters; do
  printf '%s\n' "$kadmire_page" | grep -A1 -x '\.TP' | grep -qE "^\.BI? -$letter( |\$)" ||
    fail "kadmire(1) has no entry for the option -$letter of the usage text"
done
# The usage text's example commands, as a shell needs them: bracketed arguments quoted.
examples=$(printf '%s\n' "$usage" | sed -n 's/^KADMIRE \(-i .* > .*\)/kadmire \1/p' | sed -E 's/ (\([^ ]*\))/ "\1"/g')
[ -n "$examples" ] || fail "no example commands found in the usage text of kadmire -I"
while IFS= read -r command; do
  printf '%s\n' "$kadmire_page" | grep -qxF "$command" || fail "kadmire(1) lacks the usage text's example: $command"
done <<<"$examples"
echo "kadmire(1): options $(echo $letters) and the usage text's examples"

# Each option of kadmire-table's help text is named in kadmire-table(1).
help=$("$kadmire_table" --help)
# Options are read from the usage line and the option lines, not from the example command.
options=$(printf '%s\n' "$help" | grep -E '^(Usage:|  +-)' | grep -oE '(^|[ [,])--?[a-z][a-z-]*' |
  sed 's/^[ [,]//' | sort -u)
[ -n "$options" ] || fail "no options found in kadmire-table --help"
table_items=$(plain "$man_dir/kadmire-table.1" | grep -A1 -x '\.TP' | grep -v -x -e '\.TP' -e '--')
for option in $options; do
  printf '%s\n' "$table_items" | grep -qE -- "(^| |\")$option([ ,=\"]|\$)" ||
    fail "kadmire-table(1) has no entry for the option $option of its help text"
done
echo "kadmire-table(1): options $(echo $options)"

# Each option of kadmire-live's help text is named in kadmire-live(1), when it was built.
if [ -n "$kadmire_live" ] && [ -x "$kadmire_live" ]; then
  help=$("$kadmire_live" --help)
  options=$(printf '%s\n' "$help" | grep -E '^(Usage:|  +-)' | grep -oE '(^|[ [,])--?[a-z][a-z-]*' |
    sed 's/^[ [,]//' | sort -u)
  [ -n "$options" ] || fail "no options found in kadmire-live --help"
  live_items=$(plain "$man_dir/kadmire-live.1" | grep -A1 -x '\.TP' | grep -v -x -e '\.TP' -e '--')
  for option in $options; do
    printf '%s\n' "$live_items" | grep -qE -- "(^| |\")$option([ ,=\"]|\$)" ||
      fail "kadmire-live(1) has no entry for the option $option of its help text"
  done
  echo "kadmire-live(1): options $(echo $options)"
fi

linted=0
if [ -n "$groff" ] && [ -x "$groff" ]; then
  for page in "${pages[@]}"; do
    warnings=$("$groff" -ww -z -man "$page" 2>&1) || fail "groff fails on $(basename "$page")"
    [ -z "$warnings" ] || { printf '%s\n' "$warnings" >&2; fail "groff warns on $(basename "$page")"; }
  done
  echo "groff -ww -z -man: no warnings on ${#pages[@]} pages"
  linted=1
fi
if [ -n "$mandoc" ] && [ -x "$mandoc" ]; then
  "$mandoc" -T lint -W warning "${pages[@]}" >&2 || fail "mandoc -T lint finds faults in the pages above"
  echo "mandoc -T lint -W warning: clean on ${#pages[@]} pages"
  linted=1
fi
if [ "$linted" -eq 0 ]; then
  echo "SKIPPED: neither groff nor mandoc is installed (Debian: apt-get install -y groff-base), so the pages are not linted"
  exit 77
fi
