#!/bin/bash
# Host files with spaces, punctuation, non-ASCII letters, a control byte,
# DOS device names (con.txt, nul) and eleven names that share one alias stem
# are copied onto a FAT12 image and
# onto a folder disk under their DOS aliases; a fifo beside them is left
# alone. A later run that takes the folder disk as its source finds every
# file under the name the first run gave it.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
RUNS=0
E2E_SOCK="spanlet_odd_names_$$_0"
E2E_SESSION=run
E2E_WAIT=20
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
# mtools shows the code page 437 names in the locale's characters.
mdir() { LC_ALL=C.UTF-8 command mdir "$@"; }
mtype() { LC_ALL=C.UTF-8 command mtype "$@"; }
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"

SRC=$WORK/src
mkdir -p "$SRC"
echo hello >"$SRC/My holiday.jpeg"
for i in $(seq 1 10); do echo "photo $i" >"$SRC/My holiday $i.jpeg"; done
echo accent >"$SRC/café.txt"
echo punct >"$SRC/a+b,c;d=e[f].txt"
echo ctrl >"$SRC/$(printf 'ctl\001x.txt')"
echo console >"$SRC/con.txt"
echo null >"$SRC/nul"
mkfifo "$SRC/pipe.fifo"

# One whole run from $1 with the given drive options; the exit status lands
# in $WORK/status.
run() {
  local dir=$1
  shift
  rm -f "$WORK/status"
  # A server of its own for each run: a new session on a server that is
  # still going down fails.
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  RUNS=$((RUNS + 1))
  E2E_SOCK="spanlet_odd_names_$$_$RUNS"
  tmux -L "$E2E_SOCK" new-session -d -s run -x 80 -y 25 \
    "cd '$dir' && TERM=xterm-256color '$BIN' $*; echo \$? >'$WORK/status'; tail -f /dev/null"
  wait_for "LICENCE"
  keys Escape
  wait_for "Execute Routine"
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  wait_for "Spanlet has completed sucessfully!"
  wait_for_file "$WORK/status"
  [ "$(cat "$WORK/status")" = 0 ] || fail "exit status $(cat "$WORK/status")"
}

# The DOS names and contents the source files must arrive under, in the
# order of the host names (the CP437 É shown by mtools and the host as É).
EXPECTED="MYHOLI~1.JPE:photo 1
MYHOLI~2.JPE:photo 10
MYHOLI~3.JPE:photo 2
MYHOLI~4.JPE:photo 3
MYHOLI~5.JPE:photo 4
MYHOLI~6.JPE:photo 5
MYHOLI~7.JPE:photo 6
MYHOLI~8.JPE:photo 7
MYHOLI~9.JPE:photo 8
MYHOL~10.JPE:photo 9
MYHOL~11.JPE:hello
A_B_C_~1.TXT:punct
CAFÉ.TXT:accent
CON~1.TXT:console
CTL_X~1.TXT:ctrl
NUL~1:null"

run "$SRC" --drive A=images:"$WORK/img"
IMG=$WORK/img/DISK001.IMG
fsck.fat -n "$IMG" >"$WORK/fsck.log" 2>&1 || { cat "$WORK/fsck.log"; fail "fsck.fat"; }
got=$(mdir -b -i "$IMG" :: | sed 's#^::/##' | while read -r name; do
  printf '%s:%s\n' "$name" "$(mtype -i "$IMG" "::$name")"
done)
[ "$got" = "$EXPECTED" ] || fail "the image holds:
$got"
[ -p "$SRC/pipe.fifo" ] || fail "the fifo was touched"

# Onto the folder disk of drive B, then back from it as the source.
run "$SRC" --drive A=folders:"$WORK/fold"
got=$(cd "$WORK/fold/DISK001" && for f in *; do printf '%s:%s\n' "$f" "$(cat "$f")"; done | LC_ALL=C sort)
[ "$got" = "$(LC_ALL=C sort <<<"$EXPECTED")" ] || fail "the folder disk holds:
$got"
run "$WORK/fold/DISK001" --drive A=images:"$WORK/back"
got=$(mdir -b -i "$WORK/back/DISK001.IMG" :: | sed 's#^::/##' | LC_ALL=C sort)
[ "$got" = "$(cut -d: -f1 <<<"$EXPECTED" | LC_ALL=C sort)" ] || fail "read back as:
$got"
echo "PASS"
