#!/bin/bash
# The user gives up at the insert prompt after a check that found the drive
# not ready: once the program has given the terminal back, one line under
# the screen says why. An image whose FAT marks its file's clusters free
# (fsck.fat -n finds it damaged too) is not ready even under STANDARD and is
# left as it was; an image and a diskette drive without a FAT12 file system
# get the mkfs.fat command that makes one, which does.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_not_ready_line_$$"
E2E_SESSION=run
E2E_WAIT=20
LOOP=""
cleanup() {
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  detach_own_loops
  rm -rf "$WORK"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e_run.sh"
# shellcheck source=../support/loop.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/loop.sh"

mkdir -p "$WORK/src"
echo "a file to copy" >"$WORK/src/new.txt"

# Starts a run onto drive A=$1 under STANDARD, answers the first prompt,
# then gives up at the prompt that follows the check; what the pane shows
# at the end, wrapped lines joined, goes into $PANE.
give_up() {
  start_spanlet "$WORK/src" --drive "A=$1"
  set_standard
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  # An Esc typed before the prompt shows again is dropped: once more until
  # the program has ended.
  local deadline=$((SECONDS + E2E_WAIT))
  until [ -s "$STATUS" ]; do
    ((SECONDS < deadline)) || fail "the prompt did not come back"
    keys Escape
    sleep 0.2
  done
  [ "$(cat "$STATUS")" = 3 ] || fail "exit status $(cat "$STATUS"), not 3"
  PANE=$(tmux -L "$E2E_SOCK" capture-pane -p -J -t "$E2E_SESSION")
}

# Fails unless the pane shows the line $1 (under the screen).
expect_line() {
  grep -qxF -- "$1" <<<"$(sed 's/ *$//' <<<"$PANE")" || { echo "$PANE" | sed 's/^/| /'; fail "no line \"$1\""; }
}

# --- an image whose FAT marks its file free -------------------------------------------
mkdir -p "$WORK/A"
IMG=$WORK/A/DISK001.IMG
mkfs.fat -C "$IMG" 1440 >/dev/null || fail "mkfs.fat"
head -c 3000 /dev/urandom >"$WORK/old.bin"
mcopy -i "$IMG" "$WORK/old.bin" ::OLD.BIN || fail "mcopy"
# OLD.BIN has clusters 2 to 7; their FAT entries (bytes 3 to 11 of each FAT
# copy) are cleared by hand.
for fat in 1 10; do
  dd if=/dev/zero of="$IMG" bs=1 seek=$((fat * 512 + 3)) count=9 conv=notrunc status=none
done
fsck.fat -n "$IMG" >"$WORK/fsck.log" 2>&1 && fail "fsck.fat finds the damaged image clean"
grep -q "free cluster" "$WORK/fsck.log" || { cat "$WORK/fsck.log"; fail "fsck.fat does not see the free clusters"; }
cp "$IMG" "$WORK/damaged.copy"
give_up "images:$WORK/A"
expect_line "spanlet: A: was not ready: $IMG has a damaged file system: OLD.BIN uses cluster 2, which the FAT marks free (fsck.fat -n $IMG shows it)"
cmp -s "$IMG" "$WORK/damaged.copy" || fail "the damaged image was written"
echo "images: a damaged FAT: not ready, untouched, and the line says why"

# --- an image without a FAT12 file system ---------------------------------------------
rm -rf "$WORK/A"
mkdir -p "$WORK/A"
head -c 1474560 /dev/zero >"$IMG"
give_up "images:$WORK/A"
expect_line "spanlet: A: was not ready: $IMG holds no FAT12 file system; move it away, or make one in its place with /sbin/mkfs.fat -C $IMG 1440"
rm "$IMG"
/sbin/mkfs.fat -C "$IMG" 1440 >/dev/null || fail "the command the line gives fails"
fsck.fat -n "$IMG" >/dev/null 2>&1 || fail "the command the line gives makes no clean image"
echo "images: no FAT12 file system: the line gives the command that makes one"

# --- a diskette drive without a FAT12 file system ---------------------------------------
need_loop_devices
head -c 1474560 /dev/zero >"$WORK/blank.img"
LOOP=$(attach_loop "$WORK/blank.img") || skip "no free loop device"
give_up "device:$LOOP"
expect_line "spanlet: A: was not ready: $LOOP holds no FAT12 file system (/sbin/mkfs.fat -I $LOOP makes one)"
[ "$(head -c 1474560 /dev/zero | cmp - "$WORK/blank.img" && echo same)" = same ] || fail "the blank medium was written"
/sbin/mkfs.fat -I "$LOOP" >/dev/null || fail "the command the line gives fails"
detach_loop "$LOOP" || fail "could not detach $LOOP"
LOOP=""
fsck.fat -n "$WORK/blank.img" >/dev/null 2>&1 || fail "the command the line gives makes no clean file system"
echo "device: no FAT12 file system: the line gives the command that makes one"
echo "PASS"
