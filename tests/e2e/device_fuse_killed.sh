#!/bin/bash
# The FUSE diskette's server (tests/rigs/diskette) ends in the middle of a
# run onto a device: drive; from then on the loop device fails every
# request. The program must end with an error, not hang and not claim the
# run: today it stops with its fatal "Error 71" (disk not ready) and exit
# status 4. Once where the server dies at the first request for a sector
# of F2.DAT's data (as a crash there would), once where it is killed while
# the slow drive writes F2.DAT.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_device_fuse_killed_$$"
E2E_SESSION=run
E2E_WAIT=30
LOOP=""
cleanup() {
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  cleanup_diskette
  detach_own_loops
  rm -rf "$WORK"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1
HERE="$(dirname "$(realpath "${BASH_SOURCE[0]}")")"
# shellcheck source=../support/e2e.sh
source "$HERE/../support/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$HERE/../support/e2e_run.sh"
# shellcheck source=../support/loop.sh
source "$HERE/../support/loop.sh"
# shellcheck source=../rigs/diskette/rig.sh
source "$HERE/../rigs/diskette/rig.sh"
need_loop_devices
need_diskette_rig

SRC=$WORK/src
mkdir -p "$SRC"
# F1.DAT takes sectors 33-228, F2.DAT 229-424.
for i in 1 2 3; do head -c 100000 /dev/urandom >"$SRC/f$i.dat"; done
IMG=$WORK/disk.img
DRIVE_LINK=$WORK/fd

# A fresh medium, served with the server's options given, and the program
# started onto it past its insert prompt.
start_run() {
  cleanup_diskette
  rm -f "$IMG"
  mkfs.fat -C "$IMG" 1440 >/dev/null || fail "mkfs.fat"
  start_diskette "$IMG" "$@"
  LOOP=$(attach_diskette) && [ -n "$LOOP" ] || fail "no free loop device"
  point_link "$DRIVE_LINK" "$LOOP" || fail "linking $DRIVE_LINK"
  start_spanlet "$SRC" --drive A=device:"$DRIVE_LINK"
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
}

# The program's end, by itself: the fatal error, status 4, no summary.
ends_not_ready() {
  wait_for "Error 71"
  [ "$(exit_status)" = 4 ] || fail "exit status $(exit_status), not 4"
  ! screen | grep -qF "completed sucessfully" || fail "the run was claimed"
  [ "$(dd if="$LOOP" bs=512 count=1 iflag=direct status=none 2>/dev/null | wc -c)" = 0 ] ||
    fail "$LOOP still reads without its server"
  # The device goes with the dead file system, as the script's cleanup
  # would take them.
  cleanup_diskette
  expect_let_go "$LOOP"
}

start_run --do "die-at 300"
wait_diskette_end "$E2E_WAIT"
[ "$DISKETTE_STATUS" = 3 ] || fail "the server ended with $DISKETTE_STATUS, not as one that died"
grep -q "^[0-9.]* write [0-9]* [0-9]* dies" "$RIG_DIR/log" || fail "the server did not die at a write"
ends_not_ready
echo "died at sector 300: the program ends with error 71"

start_run --slow
wait_for "Working on file - F2.DAT"
# Into F2.DAT's data: the server has been asked for a sector past F1.DAT's.
deadline=$((SECONDS + E2E_WAIT))
until awk '$2 == "write" && $3 >= 229 { found = 1 } END { exit !found }' "$RIG_DIR/log"; do
  ((SECONDS < deadline)) || fail "no write of F2.DAT's data came"
  sleep 0.05
done
kill_diskette
ends_not_ready
echo "killed while F2.DAT was written: the program ends with error 71"
echo "PASS"
