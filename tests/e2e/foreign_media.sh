#!/bin/bash
# Destinations that are not disks of their own, on real folders, a tmpfs
# mount and images: a medium mounted on the source folder, a folder disk
# that is the source folder, and changer disks that are links to folders
# or images elsewhere. Nothing of
# the source, and nothing outside the changer's folder, is written over or
# erased.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_foreign_$$"
E2E_SESSION=run
E2E_WAIT=20
MOUNTED=""
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; [ -n "$MOUNTED" ] && umount "$MOUNTED"; rm -rf "$WORK"' EXIT

# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e_run.sh"

fill() {
  mkdir -p "$1"
  for n in 1 2 3; do head -c 50000 /dev/urandom >"$1/f$n.dat"; done
}

# The three files fail as the source itself, are left as they were, and the
# run ends with the list and status 1.
expect_all_refused() {
  local src=$1 before=$2
  wait_for "Spanlet completed with errors!"
  for n in 1 2 3; do expect_text "F$n.DAT       not copied, the destination is the source itself"; done
  [ "$(exit_status)" = 1 ] || fail "exit status $(cat "$STATUS")"
  [ "$(sums "$src")" = "$before" ] || fail "the source changed: $(ls -la "$src")"
}

# --- a medium mounted on the source folder --------------------------------------
mkdir -p "$WORK/x/USB"
if mount -t tmpfs spanlet-e2e "$WORK/x/USB" 2>/dev/null; then
  MOUNTED="$WORK/x/USB"
  fill "$WORK/x/USB"
  before=$(sums "$WORK/x/USB")
  for option in STANDARD DELETE; do
    start_spanlet "$WORK/x" --drive "C=$WORK/x" --drive "A=mount:$WORK/x/USB"
    set_directory USB
    set_standard
    [ "$option" = DELETE ] && set_delete
    keys 8
    wait_for "Insert disk into DESTINATION drive"
    keys Enter
    expect_all_refused "$WORK/x/USB" "$before"
  done
  # EXPERT offers to erase the medium, which holds the sources: it is never
  # erased, and the prompt asks for another disk.
  start_spanlet "$WORK/x" --drive "C=$WORK/x" --drive "A=mount:$WORK/x/USB"
  set_directory USB
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  wait_for "This disk has files on it!"
  keys Enter
  wait_gone "This disk has files on it!"
  wait_for "Insert disk into DESTINATION drive"
  keys Escape
  [ "$(exit_status)" = 3 ] || fail "exit status $(cat "$STATUS") after the cancelled prompt"
  [ "$(sums "$WORK/x/USB")" = "$before" ] || fail "the mounted source was erased"
  umount "$MOUNTED" && MOUNTED=""
else
  echo "SKIP: a medium mounted on the source folder (cannot mount tmpfs here)"
fi

# --- a folder disk that is the source folder -----------------------------------
fill "$WORK/f/DISK001"
before=$(sums "$WORK/f/DISK001")
start_spanlet "$WORK/f" --drive "C=$WORK/f" --drive "A=folders:$WORK/f:1.44M"
set_directory DISK001
set_standard
keys 8
wait_for "Insert disk into DESTINATION drive"
keys Enter
expect_all_refused "$WORK/f/DISK001" "$before"

# --- changer disks that are links ---------------------------------------------------
# DISK001 of each changer points elsewhere: not a disk (a beep, the prompt
# again), and the next disk takes the files.
fill "$WORK/l/src"
mkdir -p "$WORK/l/elsewhere" "$WORK/l/folders" "$WORK/l/images"
echo "not yours" >"$WORK/l/elsewhere/keep.txt"
ln -s "$WORK/l/elsewhere" "$WORK/l/folders/DISK001"
mkfs.fat -C "$WORK/l/elsewhere.img" 1440 >/dev/null || fail "mkfs.fat"
image_before=$(md5sum <"$WORK/l/elsewhere.img")
ln -s "$WORK/l/elsewhere.img" "$WORK/l/images/DISK001.IMG"
for drive in "folders:$WORK/l/folders" "images:$WORK/l/images"; do
  start_spanlet "$WORK/l/src" --drive "C=$WORK/l/src" --drive "A=$drive"
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  # The link is no disk: a beep, and the same prompt for the next one.
  sleep 0.5
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  wait_for "Spanlet has completed sucessfully!"
  [ "$(exit_status)" = 0 ] || fail "$drive: exit status $(cat "$STATUS")"
done
[ "$(ls "$WORK/l/elsewhere")" = "keep.txt" ] || fail "written through the folder link: $(ls "$WORK/l/elsewhere")"
[ "$(md5sum <"$WORK/l/elsewhere.img")" = "$image_before" ] || fail "written through the image link"
[ "$(ls "$WORK/l/folders/DISK002")" = "$(printf 'F1.DAT\nF2.DAT\nF3.DAT')" ] || fail "DISK002 holds $(ls "$WORK/l/folders/DISK002")"
MTOOLS_SKIP_CHECK=1 mdir -b -i "$WORK/l/images/DISK002.IMG" :: | grep -q F3.DAT || fail "DISK002.IMG lacks the files"

echo "PASS"
