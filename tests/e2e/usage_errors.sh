#!/bin/bash
# What the program says about a command line it cannot take: one line on
# standard error naming what was typed, nothing on standard output, status 2,
# and the control bytes of the user's text escaped (\xNN), never sent raw to
# the terminal, where they could move the cursor or clear the screen.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

ESC=$(printf '\033')
BEL=$(printf '\007')
# arguments | what the line must hold
cases=(
  "--mouse|unknown option \"--mouse\""
  "--x${ESC}[2J|unknown option \"--x\\x1b[2J\""
  "--drive|C=$WORK/no${BEL}where|directory \"$WORK/no\\x07where\" does not exist"
  "--drive|A=images:$WORK/i:9M${ESC}c|unknown diskette format \"9M\\x1bc\""
  "--drive|${ESC}=x|not \"\\x1b=x\""
  "--manifest|$WORK/none/m${ESC}]0;t.csv|the manifest \"$WORK/none/m\\x1b]0;t.csv\""
)
for c in "${cases[@]}"; do
  IFS='|' read -r -a parts <<<"$c"
  says=${parts[-1]}
  unset 'parts[-1]'
  (cd "$WORK" && "$BIN" "${parts[@]}") </dev/null >"$WORK/out" 2>"$WORK/err"
  status=$?
  shown=$(cat -v "$WORK/err")
  [ "$status" = 2 ] || fail "${parts[*]}: exit status $status"
  [ ! -s "$WORK/out" ] || fail "${parts[*]}: wrote to standard output"
  [ "$(wc -l <"$WORK/err")" = 1 ] || fail "${parts[*]}: not one line: $shown"
  grep -qF -- "$says" "$WORK/err" || fail "${parts[*]}: said $shown, not $says"
  LC_ALL=C grep -q '[[:cntrl:]]' <(tr -d '\n' <"$WORK/err") && fail "${parts[*]}: a raw control byte in $shown"
  [ ! -e "$WORK/floppies" ] || fail "${parts[*]}: a disk was made"
done
echo "PASS"
