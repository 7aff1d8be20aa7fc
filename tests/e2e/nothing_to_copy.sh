#!/bin/bash
# Runs that have less to copy than the user thinks, on real folders: a
# mistyped source folder and a pattern that matches nothing ask for no disk
# (so last week's DISK001 is never offered for erasing) and say so on row 8;
# a file too large for a diskette is listed, and stays behind under DELETE;
# a source folder the user may not read says so (as root, run as nobody).
# Each ends with status 1.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_nothing_$$"
E2E_SESSION=run
E2E_WAIT=20
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT

# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e_run.sh"

mkdir -p "$WORK/c/DATA" "$WORK/out/DISK001"
head -c 20000 /dev/urandom >"$WORK/c/DATA/notes.txt"
head -c 1440001 /dev/urandom >"$WORK/c/DATA/big.bin"
head -c 1000 /dev/urandom >"$WORK/c/DATA/.hidden.bin"
head -c 30000 /dev/urandom >"$WORK/out/DISK001/LASTWEEK.DAT"
last_week=$(sums "$WORK/out/DISK001")

# Row 8 holds the message centred, in light red on black.
expect_message() {
  local text=$1 lead=$(( (80 - ${#1}) / 2 - 1 ))
  wait_for "$text"
  [ "$(row 8)" = "$(printf '%*s' "$lead" '')$text" ] || fail "row 8 reads '$(row 8)'"
  tmux -L "$E2E_SOCK" capture-pane -p -e -t "$E2E_SESSION" | sed -n 8p | grep -qF $'\e[91m'"$text" ||
    tmux -L "$E2E_SOCK" capture-pane -p -e -t "$E2E_SESSION" | sed -n 8p | grep -qF $'\e[38;2;255;85;85m'"$text" ||
    fail "row 8 is not in the error colours: $(tmux -L "$E2E_SOCK" capture-pane -p -e -t "$E2E_SESSION" | sed -n 8p | od -c | head -3)"
}

run_without_disks() {
  local directory=$1 pattern=$2 message=$3
  start_spanlet "$WORK/c" --drive "C=$WORK/c" --drive "A=folders:$WORK/out:1.44M"
  set_directory "$directory"
  [ -n "$pattern" ] && set_pattern "$pattern"
  keys 8
  expect_message "$message"
  screen | grep -qF "Insert disk" && fail "a disk was asked for"
  [ "$(exit_status)" = 1 ] || fail "exit status $(cat "$STATUS")"
  [ "$(sums "$WORK/out/DISK001")" = "$last_week" ] || fail "last week's disk changed"
  [ -e "$WORK/out/DISK002" ] && fail "a disk was made"
  return 0
}

run_without_disks DATAA "" "Spanlet cannot find the source directory!"
run_without_disks DATA "*.ZZZ" "Spanlet found no files to copy!"
run_without_disks DATA "*.BIN" "Spanlet found no files to copy!"
expect_text "BIG.BIN      not copied, larger than a diskette"

# A folder that is there but that the user may not read: the program runs
# as nobody, from a copy of itself in a folder nobody can reach (the build
# tree may lie in a home only its owner enters).
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
  chmod 755 "$WORK"
  mkdir -p "$WORK/n/bin" "$WORK/n/c/LOCKED"
  cp "$BIN" "$WORK/n/bin/spanlet"
  cp "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../../data/license.txt" "$WORK/n/c/"
  head -c 1000 /dev/urandom >"$WORK/n/c/LOCKED/secret.dat"
  chown -R nobody "$WORK/n"
  chown root "$WORK/n/c/LOCKED"
  chmod 700 "$WORK/n/c/LOCKED"
  saved_bin=$BIN
  BIN=$WORK/n/bin/spanlet
  PREFIX="setpriv --reuid=$(id -u nobody) --regid=$(id -g nobody) --clear-groups" \
    start_spanlet "$WORK/n/c" --drive "C=$WORK/n/c" --drive "A=folders:$WORK/n/out:1.44M"
  BIN=$saved_bin
  set_directory LOCKED
  keys 8
  expect_message "Spanlet cannot read the source directory!"
  screen | grep -qF "Insert disk" && fail "a disk was asked for"
  [ "$(exit_status)" = 1 ] || fail "exit status $(cat "$STATUS")"
else
  echo "SKIP: a source folder the user may not read (needs root, setpriv and the user nobody)"
fi

# A move of the folder: everything but the file too large goes; the file
# that stays is named, and the run does not claim success.
start_spanlet "$WORK/c" --drive "C=$WORK/c" --drive "A=folders:$WORK/fresh:1.44M"
set_directory DATA
set_delete
keys 8
wait_for "Insert disk into DESTINATION drive"
keys Enter
wait_for "Spanlet completed with errors!"
expect_text "BIG.BIN      not copied, larger than a diskette"
screen | grep -qF "HIDDEN" && fail "a hidden file is listed"
[ "$(exit_status)" = 1 ] || fail "exit status $(cat "$STATUS")"
[ "$(ls -A "$WORK/c/DATA" | sort | tr '\n' ' ')" = ".hidden.bin big.bin " ] || fail "the folder holds $(ls -A "$WORK/c/DATA")"
[ -s "$WORK/fresh/DISK001/NOTES.TXT" ] || fail "notes.txt was not moved"

echo "PASS"
