#!/bin/bash
# Two moves under STANDARD onto one disk, whose files' host names are no
# 8.3 names: "My holiday.jpeg" (run 1) and "My holiday 2.jpeg" (run 2) are
# each MYHOLI~1.JPE on their source. The second must not replace the first,
# whose source is gone: it becomes MYHOLI~2.JPE. Then a file whose own name
# is on the disk (README.TXT) goes to the next disk, and the old one stays.
# On an image (read back with mtools, checked with fsck.fat) and, where a
# tmpfs can be mounted, on a mount: drive.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_keep_files_$$"
E2E_SESSION=run
E2E_WAIT=20
MOUNTED=""
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; [ -n "$MOUNTED" ] && umount "$MOUNTED"; rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e_run.sh"

# One move of the folder $1 onto drive A=$2 under STANDARD; $3 is the
# number of disks it asks for.
move() {
  local src=$1 spec=$2 disks=$3
  start_spanlet "$src" --drive "A=$spec"
  set_delete
  set_standard
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  # A later prompt shows over the status screen.
  for _ in $(seq 2 "$disks"); do
    local deadline=$((SECONDS + E2E_WAIT))
    until screen | grep -qF "Files left to copy" && screen | grep -qF "Insert disk into DESTINATION drive"; do
      ((SECONDS < deadline)) || fail "no prompt for the next disk"
      sleep 0.05
    done
    keys Enter
  done
  wait_for "Spanlet has completed sucessfully!"
  [ "$(exit_status)" = 0 ] || fail "exit status $(cat "$STATUS")"
}

mkdir -p "$WORK/orig" "$WORK/run1" "$WORK/run2"
head -c 30000 /dev/urandom >"$WORK/orig/one.jpeg"
head -c 40000 /dev/urandom >"$WORK/orig/two.jpeg"
echo "the new readme" >"$WORK/orig/README.TXT"
echo "the old readme" >"$WORK/old-readme"

# --- an image disk --------------------------------------------------------------------
IMG=$WORK/A/DISK001.IMG
mkdir -p "$WORK/A"
mkfs.fat -C "$IMG" 1440 >/dev/null || fail "mkfs.fat"
mcopy -i "$IMG" "$WORK/old-readme" ::README.TXT || fail "mcopy README.TXT"
cp "$WORK/orig/one.jpeg" "$WORK/run1/My holiday.jpeg"
move "$WORK/run1" "images:$WORK/A" 1
[ -e "$WORK/run1/My holiday.jpeg" ] && fail "run 1 left its source"
cp "$WORK/orig/two.jpeg" "$WORK/run2/My holiday 2.jpeg"
cp "$WORK/orig/README.TXT" "$WORK/run2/"
# DISK001.IMG is used as it is; README.TXT needs DISK002.IMG.
move "$WORK/run2" "images:$WORK/A" 2
for img in "$IMG" "$WORK/A/DISK002.IMG"; do
  fsck.fat -n "$img" >"$WORK/fsck.log" 2>&1 || { cat "$WORK/fsck.log"; fail "fsck.fat on $img"; }
done
[ "$(mdir -b -i "$IMG" :: | sed 's#^::/##' | tr -d ' ' | sort | tr '\n' ' ')" = "MYHOLI~1.JPE MYHOLI~2.JPE README.TXT " ] ||
  fail "DISK001.IMG holds: $(mdir -b -i "$IMG" ::)"
mcopy -n -i "$IMG" ::MYHOLI~1.JPE "$WORK/back1" && cmp -s "$WORK/back1" "$WORK/orig/one.jpeg" ||
  fail "MYHOLI~1.JPE is not run 1's picture"
mcopy -n -i "$IMG" ::MYHOLI~2.JPE "$WORK/back2" && cmp -s "$WORK/back2" "$WORK/orig/two.jpeg" ||
  fail "MYHOLI~2.JPE is not run 2's picture"
mcopy -n -i "$IMG" ::README.TXT "$WORK/back3" && cmp -s "$WORK/back3" "$WORK/old-readme" ||
  fail "DISK001.IMG's README.TXT was replaced"
mcopy -n -i "$WORK/A/DISK002.IMG" ::README.TXT "$WORK/back4" && cmp -s "$WORK/back4" "$WORK/orig/README.TXT" ||
  fail "DISK002.IMG's README.TXT is not run 2's"
echo "images: both pictures on DISK001.IMG, README.TXT on DISK002.IMG"

# --- a mounted medium ------------------------------------------------------------------
mkdir -p "$WORK/usb"
if mount -t tmpfs spanlet-e2e "$WORK/usb" 2>/dev/null; then
  MOUNTED="$WORK/usb"
  cp "$WORK/orig/one.jpeg" "$WORK/run1/My holiday.jpeg"
  move "$WORK/run1" "mount:$WORK/usb" 1
  cp "$WORK/orig/two.jpeg" "$WORK/run2/My holiday 2.jpeg"
  move "$WORK/run2" "mount:$WORK/usb" 1
  # A copy's host name is its DOS name.
  cmp -s "$WORK/usb/MYHOLI~1.JPE" "$WORK/orig/one.jpeg" || fail "mount: run 1's picture was replaced"
  cmp -s "$WORK/usb/MYHOLI~2.JPE" "$WORK/orig/two.jpeg" || fail "mount: run 2's picture is missing"
  echo "mount: both pictures on the medium"
else
  echo "SKIP: a mount: drive (cannot mount tmpfs here)"
fi
echo "PASS"
