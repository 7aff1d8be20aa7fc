#!/bin/bash
# --verify reads every copy back from the medium itself: onto a diskette
# drive the host sees as a block device (a loop device standing in for it),
# the device's own count of sectors read (field 3 of /sys/block/loopN/stat)
# grows during a verified run by at least the data sectors the run writes,
# which a read served from a cache would not move. The same run without
# --verify reads little more than the disk's system area, so the count
# measures what it should. Both disks come out fsck-clean with the files
# byte for byte.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
SOCK_BASE="spanlet_verify_device_$$"
E2E_SOCK=$SOCK_BASE
E2E_SESSION=run
E2E_WAIT=30
LOOP=""
cleanup() {
  for sock in "$SOCK_BASE"_plain "$SOCK_BASE"_verified; do tmux -L "$sock" kill-server 2>/dev/null; done
  detach_own_loops
  rm -rf "$WORK"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"
# shellcheck source=../support/loop.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/loop.sh"
need_loop_devices

SRC=$WORK/src
mkdir -p "$SRC"
head -c 300000 /dev/urandom >"$SRC/f1.dat"
head -c 250001 /dev/urandom >"$SRC/f2.dat"
head -c 200000 /dev/urandom >"$SRC/f3.dat"
data_sectors=0
for f in "$SRC"/*.dat; do
  data_sectors=$((data_sectors + ($(stat -c %s "$f") + 511) / 512))
done

sectors_read() { awk '{print $3}' "/sys/block/$(basename "$LOOP")/stat"; }

# One run onto a fresh disk; READ is the sectors the device read meanwhile.
READ=0
run_onto() {
  local name=$1 img=$WORK/$1.img
  shift
  mkfs.fat -C "$img" 1440 >/dev/null || fail "mkfs.fat"
  LOOP=$(attach_loop "$img") || skip "no free loop device"
  local before after
  before=$(sectors_read)
  rm -f "$WORK/status"
  E2E_SOCK=${SOCK_BASE}_$name  # a server of its own for each run
  tmux -L "$E2E_SOCK" new-session -d -s run -x 80 -y 25 \
    "cd '$SRC' && TERM=xterm-256color '$BIN' --drive A=device:$LOOP $*; echo \$? >'$WORK/status'; tail -f /dev/null"
  wait_for "LICENCE"
  keys Escape
  wait_for "Execute Routine"
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  wait_for "Spanlet has completed sucessfully!"
  wait_for_file "$WORK/status"
  [ "$(cat "$WORK/status")" = 0 ] || fail "$name: exit status $(cat "$WORK/status")"
  after=$(sectors_read)
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  detach_loop "$LOOP" || fail "detaching $LOOP"
  LOOP=""
  fsck.fat -n "$img" >"$WORK/fsck.log" 2>&1 || { cat "$WORK/fsck.log"; fail "$name: fsck.fat"; }
  for i in 1 2 3; do
    mcopy -n -i "$img" "::F$i.DAT" "$WORK/x" && cmp -s "$WORK/x" "$SRC/f$i.dat" || fail "$name: F$i.DAT differs"
  done
  READ=$((after - before))
}

run_onto plain
plain=$READ
run_onto verified --verify
verified=$READ
echo "data sectors written: $data_sectors; sectors read: $plain without --verify, $verified with it"
((plain < data_sectors)) || fail "a run without --verify already reads $plain sectors: the count proves nothing"
((verified >= data_sectors)) || fail "a verified run read only $verified sectors from the device"
echo "PASS"
