#!/bin/bash
# A disk of this very run put back by mistake, in a move (DELETE) under
# EXPERT: it is never erased and never asked about, a beep and the insert
# prompt again, as for a drive without a disk. On images the changer's
# next image is a copy of DISK001.IMG (its serial and all, as dd makes a
# diskette's twin), and the run given up there leaves the line that says
# why; on a diskette drive (a loop device) and on a mounted FAT medium the
# first diskette is left in at the second prompt, then the second one goes
# in and the run ends well.
# Every file of the first disk is still there, byte for byte, and the
# manifest names each disk's serial.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_disk_of_run_$$"
E2E_SESSION=run
E2E_WAIT=20
LOOP=""
cleanup() {
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  mountpoint -q "$WORK/mnt" 2>/dev/null && umount "$WORK/mnt"
  detach_own_loops
  rm -rf "$WORK"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1
SUPPORT="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support"
# shellcheck source=../support/e2e.sh
source "$SUPPORT/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$SUPPORT/e2e_run.sh"
# shellcheck source=../support/loop.sh
source "$SUPPORT/loop.sh"

# The serial of an image's boot sector, as DOS shows it.
serial() {
  python3 -c 'import sys; b = open(sys.argv[1], "rb").read(512); n = int.from_bytes(b[39:43], "little"); print("%04X-%04X" % (n >> 16, n & 0xFFFF))' "$1"
}

# The volume column of the manifest's line for a source file.
volume_of() {
  python3 -c 'import csv, sys
for r in csv.DictReader(open(sys.argv[1], newline="")):
    if r["source_name"] == sys.argv[2]: print(r["volume"])' "$1" "$2"
}

# Two files that need a 1.44M disk each, and a copy of them kept aside.
make_source() {
  rm -rf "$WORK/src" "$WORK/orig"
  mkdir -p "$WORK/src" "$WORK/orig"
  head -c 900000 /dev/urandom >"$WORK/orig/f1.dat"
  head -c 700000 /dev/urandom >"$WORK/orig/f2.dat"
  cp -p "$WORK/orig/"* "$WORK/src/"
}

# Fails unless image $1 holds F1.DAT and nothing else, as the source was.
holds_f1() {
  [ "$(mdir -b -i "$1" :: | sed 's#^::/##' | tr -d ' ')" = F1.DAT ] || fail "$1 holds: $(mdir -b -i "$1" ::)"
  mcopy -n -i "$1" ::F1.DAT "$WORK/back" && cmp -s "$WORK/back" "$WORK/orig/f1.dat" || fail "F1.DAT on $1 differs"
  fsck.fat -n "$1" >"$WORK/fsck.log" 2>&1 || { cat "$WORK/fsck.log"; fail "fsck.fat on $1"; }
}

# The first disk has taken F1.DAT (moved: its source gone) and the prompt
# for the next disk covers the status screen.
second_prompt() {
  local deadline=$((SECONDS + E2E_WAIT))
  while [ -e "$WORK/src/f1.dat" ]; do
    ((SECONDS < deadline)) || fail "f1.dat was not moved"
    sleep 0.05
  done
  wait_gone "Working on file"
  wait_for "Insert disk into DESTINATION drive"
}

# A move run onto drive A=$1 up to the prompt for the second disk, where
# the command given after $1 (if any) runs and the first disk is in again:
# Enter there, a beep, and the prompt again.
run_to_the_refusal() {
  make_source
  rm -f "$WORK/m.csv"
  start_spanlet "$WORK/src" --drive "A=$1" --drive "C=$WORK/src" --manifest "$WORK/m.csv"
  set_delete
  watch_bells "$WORK/bells"
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  second_prompt
  "${@:2}"
  keys Enter
  wait_for_bells 1
  wait_for "Insert disk into DESTINATION drive"
}

# The second disk is in: Enter at the prompt (once more if it came before
# the prompt showed again, which drops it) until the run has ended well,
# with no beep but the one.
run_to_the_end() {
  local deadline=$((SECONDS + E2E_WAIT))
  until [ -s "$STATUS" ]; do
    ((SECONDS < deadline)) || fail "the run did not end"
    screen | grep -qF "Insert disk into DESTINATION drive" && keys Enter
    sleep 0.2
  done
  [ "$(cat "$STATUS")" = 0 ] || fail "exit status $(cat "$STATUS")"
  expect_text "Spanlet has completed sucessfully!"
  [ "$(bells)" = 1 ] || fail "$(bells) bells"
}
# Each disk holds its file, byte for byte, and the manifest names the
# serial of each ($1 and $2, the images behind them).
both_disks_hold_their_files() {
  holds_f1 "$1"
  [ "$(mdir -b -i "$2" :: | sed 's#^::/##' | tr -d ' ')" = F2.DAT ] || fail "disk 2 holds: $(mdir -b -i "$2" ::)"
  mcopy -n -i "$2" ::F2.DAT "$WORK/back" && cmp -s "$WORK/back" "$WORK/orig/f2.dat" || fail "F2.DAT differs"
  [ -z "$(ls "$WORK/src")" ] || fail "sources left: $(ls "$WORK/src")"
  [ "$(volume_of "$WORK/m.csv" f1.dat)" = "$(serial "$1")" ] &&
    [ "$(volume_of "$WORK/m.csv" f2.dat)" = "$(serial "$2")" ] || fail "the manifest: $(cat "$WORK/m.csv")"
}

# --- images: the next image a copy of the first ----------------------------------------
run_to_the_refusal "images:$WORK/A" cp "$WORK/A/DISK001.IMG" "$WORK/A/DISK002.IMG"
# An Esc typed before the prompt shows again is dropped: once more until
# the program has ended. A has-files warning in its place would take the
# first Esc as "No" and leave no line under the screen.
deadline=$((SECONDS + E2E_WAIT))
until [ -s "$STATUS" ]; do
  ((SECONDS < deadline)) || fail "the prompt did not come back"
  keys Escape
  sleep 0.2
done
[ "$(cat "$STATUS")" = 3 ] || fail "exit status $(cat "$STATUS"), not 3"
PANE=$(closing_lines)
line="spanlet: A: was not ready: the disk in it is disk 1 of this run ($(serial "$WORK/A/DISK001.IMG")), which is never taken twice"
grep -qxF -- "$line" <<<"$PANE" || { echo "$PANE" | sed 's/^/| /'; fail "no line \"$line\""; }
[ "$(bells)" = 1 ] || fail "$(bells) bells"
cmp -s "$WORK/A/DISK001.IMG" "$WORK/A/DISK002.IMG" || fail "the copy of the first disk was written"
holds_f1 "$WORK/A/DISK001.IMG"
[ -e "$WORK/src/f2.dat" ] || fail "f2.dat is gone"
[ "$(volume_of "$WORK/m.csv" f1.dat)" = "$(serial "$WORK/A/DISK001.IMG")" ] || fail "the manifest: $(cat "$WORK/m.csv")"
echo "images: the copy of disk 1 is refused with a beep, never erased; the line says why"

# --- a diskette drive: the first diskette left in ---------------------------------------
need_loop_devices
IMG1=$WORK/disk1.img
IMG2=$WORK/disk2.img
mkfs.fat -C "$IMG1" 1440 >/dev/null && mkfs.fat -C "$IMG2" 1440 >/dev/null || fail "mkfs.fat"
DRIVE_LINK=$WORK/fd
LOOP=$(attach_loop "$IMG1") && [ -n "$LOOP" ] || skip "no free loop device"
point_link "$DRIVE_LINK" "$LOOP" || fail "linking $DRIVE_LINK"
run_to_the_refusal "device:$DRIVE_LINK"
change_medium "$IMG2"
run_to_the_end
detach_loop "$LOOP" || fail "detaching $LOOP"
LOOP=""
both_disks_hold_their_files "$IMG1" "$IMG2"
echo "device: the diskette left in is refused with a beep; the next one takes the rest"

# --- a mounted FAT medium: known by the serial its kernel tells ---------------------
MNT=$WORK/mnt
mkdir -p "$MNT"
mkfs.fat -C "$WORK/stick1.img" 1440 >/dev/null && mkfs.fat -C "$WORK/stick2.img" 1440 >/dev/null || fail "mkfs.fat"
# Puts the image in the mount point, on a loop device of the script's own.
insert_stick() {
  if mountpoint -q "$MNT"; then umount "$MNT" || fail "umount $MNT"; fi
  [ -n "$LOOP" ] && { detach_loop "$LOOP" || fail "detaching $LOOP"; }
  LOOP=$(attach_loop "$1") && [ -n "$LOOP" ] || skip "no free loop device"
  mount -t vfat "$LOOP" "$MNT" 2>/dev/null || skip "(mount:) this kernel mounts no FAT medium (vfat)"
}
insert_stick "$WORK/stick1.img"
run_to_the_refusal "mount:$MNT"
insert_stick "$WORK/stick2.img"
run_to_the_end
umount "$MNT" || fail "umount $MNT"
detach_loop "$LOOP" || fail "detaching $LOOP"
LOOP=""
both_disks_hold_their_files "$WORK/stick1.img" "$WORK/stick2.img"
echo "mount: the medium left in is refused with a beep; the manifest names each medium's serial"
echo "PASS"
