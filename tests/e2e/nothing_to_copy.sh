#!/bin/bash
# Runs that have less to copy than the user thinks, on real folders: a
# mistyped source folder and a pattern that matches nothing ask for no disk
# (so last week's DISK001 is never offered for erasing) and say so on row 8;
# a file too large for a diskette is listed, and stays behind under DELETE.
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
