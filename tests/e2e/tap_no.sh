#!/bin/bash
# A tap on "No" at the has-files warning, its press and release in one
# write as a touchpad tap or tmux gives them: the program asks for another
# disk, and every file of the disk it was shown is still there, byte for
# byte (read back with mtools). Taps on the other buttons choose them too:
# "CANCEL" also asks for another disk, the accept button erases the disk.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_tap_no_$$"
E2E_SESSION=run
E2E_WAIT=20
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e_run.sh"

MKFS=$(command -v mkfs.fat || echo /sbin/mkfs.fat)
[ -x "$MKFS" ] && command -v mcopy >/dev/null || { echo "SKIP: no mkfs.fat or mtools to make a used diskette"; exit 77; }

# The has-files warning's buttons on row 13: the accept button on columns
# 26-35, "No" on 37-42, "CANCEL" on 44-53.
tap() { keys -l $'\e'"[<0;$2;$1M"$'\e'"[<0;$2;$1m"; }

# A used 1.44M diskette image, DISK001.IMG of the changer in $1, holding
# three files; their md5 sums in $1/used.md5.
used_disk() {
  mkdir -p "$1/fl" "$1/keep"
  for n in 1 2 3; do head -c $((20000 * n)) /dev/urandom >"$1/keep/OLD$n.DAT"; done
  "$MKFS" -C -n USED "$1/fl/DISK001.IMG" 1440 >/dev/null
  mcopy -i "$1/fl/DISK001.IMG" "$1/keep"/* ::
  (cd "$1/keep" && md5sum -- *) >"$1/used.md5"
}

# The md5 sums of the files on the image, as mtools reads them back.
image_sums() {
  rm -rf "$1/back"
  mkdir -p "$1/back"
  mcopy -i "$1/fl/DISK001.IMG" '::*' "$1/back/" 2>/dev/null
  (cd "$1/back" && md5sum -- * 2>/dev/null)
}

# Waits for what follows a tap at the warning: the prompt for another
# disk, or the run going on.
after_tap() {
  local deadline=$((SECONDS + 10))
  until screen | grep -q -e "Insert disk into DESTINATION drive" -e "Spanlet has completed" -e "Erasing"; do
    ((SECONDS < deadline)) || fail "$1: nothing followed the tap (the warning still waits)"
    sleep 0.05
  done
}

# Starts a run onto the used disk in $1 and brings up the warning, with
# the pointer resting below the dialog.
to_warning() {
  mkdir -p "$1/src"
  echo "new file" >"$1/src/new.txt"
  start_spanlet "$1/src" --drive "A=images:$1/fl:1.44M"
  keys -l $'\e[<35;40;24M'
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  wait_for "This disk has files on it!"
}

# --- No ---------------------------------------------------------------------------
# The same tap, five times over: neither the accept button nor nothing.
for round in 1 2 3 4 5; do
  dir=$WORK/no$round
  used_disk "$dir"
  to_warning "$dir"
  tap 13 39
  after_tap "round $round"
  if ! screen | grep -q "Insert disk into DESTINATION drive"; then
    exit_status >/dev/null
    fail "round $round: the tap did not answer No; the disk holds: $(mdir -b -i "$dir/fl/DISK001.IMG" ::)"
  fi
  [ "$(image_sums "$dir")" = "$(cat "$dir/used.md5")" ] || fail "round $round: the disk lost files: $(mdir -i "$dir/fl/DISK001.IMG" ::)"
  fsck.fat -n "$dir/fl/DISK001.IMG" >/dev/null 2>&1 || fail "round $round: fsck.fat finds the disk damaged"
  keys Escape
  [ "$(exit_status)" = 3 ] || fail "round $round: exit status $(exit_status) after Esc at the prompt"
done
echo "a tap on No, five times: another disk asked for, the used one whole"

# --- CANCEL and the accept button -----------------------------------------------
# CANCEL at the warning asks for another disk too.
dir=$WORK/cancel
used_disk "$dir"
to_warning "$dir"
tap 13 48
after_tap CANCEL
expect_text "Insert disk into DESTINATION drive"
[ "$(image_sums "$dir")" = "$(cat "$dir/used.md5")" ] || fail "CANCEL: the disk lost files"
keys Escape
[ "$(exit_status)" = 3 ] || fail "exit status $(exit_status) after Esc at the prompt"
echo "a tap on CANCEL: another disk asked for, the used one whole"

dir=$WORK/accept
used_disk "$dir"
to_warning "$dir"
tap 13 30
wait_for "Spanlet has completed sucessfully!"
[ "$(exit_status)" = 0 ] || fail "exit status $(exit_status) after a tap on the accept button"
[ "$(mdir -b -i "$dir/fl/DISK001.IMG" ::)" = "::/NEW.TXT" ] ||
  fail "accept: the disk holds $(mdir -i "$dir/fl/DISK001.IMG" ::)"
echo "a tap on the accept button: the disk erased and used"
echo "PASS"
