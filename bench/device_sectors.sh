#!/bin/bash
# Sectors a run writes to a diskette drive seen as a block device, against
# the sectors the files need. A loop device over a fresh 1.44M image stands
# in for the drive; its sectors written (field 7 of /sys/block/loopN/stat)
# are read before the program starts and after it ends.
#
#   bench/device_sectors.sh BUILD/spanlet [files] [file-bytes]
#
# 200 files of 6 KB need 2,400 data sectors, both FATs (18) and the root
# directory (14): 2,432. One run under NO DELETE, one under DELETE (each
# copy committed before its source goes). Needs root for losetup.
set -u
BIN=$(realpath "$1")
FILES=${2:-200}
BYTES=${3:-6144}
WORK=$(mktemp -d)
# The tmux server's socket goes with the folder.
export TMUX_TMPDIR=$WORK
E2E_SOCK="spanlet_bench_sectors_$$"
E2E_SESSION=run
E2E_WAIT=120
LOOP=""
cleanup() {
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  detach_own_loops
  rm -rf "$WORK"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1
HERE=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
# shellcheck source=../tests/support/e2e.sh
source "$HERE/../tests/support/e2e.sh"
# shellcheck source=../tests/support/loop.sh
source "$HERE/../tests/support/loop.sh"
need_loop_devices

sectors_written() { awk '{print $7}' "/sys/block/$(basename "$LOOP")/stat"; }

# One run: the copy option keys after item 8's prompt is reached.
run() {
  local name=$1
  shift
  local src=$WORK/$name/src img=$WORK/$name/disk.img
  mkdir -p "$src"
  for i in $(seq 1 "$FILES"); do head -c "$BYTES" /dev/urandom >"$src/f$i.dat"; done
  mkfs.fat -C "$img" 1440 >/dev/null || fail "mkfs.fat"
  LOOP=$(attach_loop "$img") || skip "no free loop device"
  local before
  before=$(sectors_written)
  rm -f "$WORK/status"
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  tmux -L "$E2E_SOCK" new-session -d -s run -x 80 -y 25 \
    "cd '$src' && TERM=xterm-256color '$BIN' --drive A=device:$LOOP; echo \$? >'$WORK/status'; tail -f /dev/null"
  wait_for "LICENCE"
  keys Escape
  wait_for "Execute Routine"
  for k in "$@"; do keys "$k"; done
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  local start=$SECONDS
  keys Enter
  wait_for "Spanlet has completed sucessfully!"
  wait_for_file "$WORK/status"
  local seconds=$((SECONDS - start))
  [ "$(cat "$WORK/status")" = 0 ] || fail "$name: exit status $(cat "$WORK/status")"
  local after
  after=$(sectors_written)
  detach_loop "$LOOP" || fail "detaching $LOOP"
  LOOP=""
  fsck.fat -n "$img" >/dev/null 2>&1 || fail "$name: fsck.fat finds the medium unclean"
  [ "$(mdir -b -i "$img" :: | wc -l)" = "$FILES" ] || fail "$name: not every file is on the medium"
  local data=$(((BYTES + 511) / 512 * FILES))
  local need=$((data + 18 + 14))
  local written=$((after - before))
  awk -v n="$name" -v w="$written" -v need="$need" -v s="$seconds" \
    'BEGIN { printf "%-10s %6d sectors written, %d needed: %.3fx (%d s)\n", n, w, need, w / need, s }'
}

echo "$FILES files of $BYTES bytes onto one 1.44M loop device"
run "NO-DELETE"
# DELETE, from item 5's pick list.
run "DELETE" 5 Enter
