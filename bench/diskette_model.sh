#!/bin/bash
# What a real 1.44M drive would spend on a run onto a device: drive: the
# FUSE diskette (tests/rigs/diskette) behind a loop device, its drive model
# run without the host's time (--no-host-time: the medium turns only while
# the drive works, so the figures are the same on every run), filled with
# 200 files of 6 KB, once under NO DELETE and once under DELETE. Each run
# prints the model's busy time against the medium's limit for what the disk
# then holds (drive_model.h: every used sector written once, track by
# track, the FAT and root once), and the requests, seeks and revolutions.
#
#   bench/diskette_model.sh BUILD/spanlet [files] [file-bytes]
#
# Needs root (loop devices, FUSE) and build/diskette_server (libfuse3-dev).
# KEEP_WORK=1 leaves its folder behind, with the server's log of the last
# run's requests (diskette/log).
set -u
BIN=$(realpath "$1")
FILES=${2:-200}
BYTES=${3:-6144}
WORK=$(mktemp -d)
# The tmux server's socket goes with the folder.
export TMUX_TMPDIR=$WORK
E2E_SOCK="spanlet_bench_model_$$"
E2E_SESSION=run
E2E_WAIT=300
LOOP=""
cleanup() {
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  cleanup_diskette
  detach_own_loops
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1
HERE=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
# shellcheck source=../tests/support/e2e.sh
source "$HERE/../tests/support/e2e.sh"
# shellcheck source=../tests/support/e2e_run.sh
source "$HERE/../tests/support/e2e_run.sh"
# shellcheck source=../tests/support/loop.sh
source "$HERE/../tests/support/loop.sh"
# shellcheck source=../tests/rigs/diskette/rig.sh
source "$HERE/../tests/rigs/diskette/rig.sh"
need_loop_devices
need_diskette_rig

# One run onto a fresh medium; the arguments are what sets the copy option
# at the menu (set_delete), if anything.
run() {
  local name=$1
  shift
  local src=$WORK/$name/src img=$WORK/$name/disk.img
  mkdir -p "$src"
  for i in $(seq 1 "$FILES"); do head -c "$BYTES" /dev/urandom >"$src/f$i.dat"; done
  mkfs.fat -C "$img" 1440 >/dev/null || fail "mkfs.fat"
  start_diskette "$img" --no-host-time
  LOOP=$(attach_diskette) && [ -n "$LOOP" ] || fail "no free loop device"
  start_spanlet "$src" --drive A=device:"$LOOP"
  "$@"
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  diskette_do reset-counts
  keys Enter
  wait_for "Spanlet has completed sucessfully!"
  [ "$(exit_status)" = 0 ] || fail "$name: exit status $(exit_status)"
  local busy requests seeks revolutions written
  busy=$(diskette_stat busy_ms) && requests=$(diskette_stat requests) && seeks=$(diskette_stat seeks) &&
    revolutions=$(diskette_stat revolutions) && written=$(diskette_stat sectors_written) || fail "no stats"
  detach_loop "$LOOP" || fail "detaching $LOOP"
  LOOP=""
  stop_diskette
  fsck.fat -n "$img" >/dev/null 2>&1 || fail "$name: fsck.fat finds the medium unclean"
  [ "$(mdir -b -i "$img" :: | wc -l)" = "$FILES" ] || fail "$name: not every file is on the medium"
  local limit
  limit=$(diskette_limit "$img")
  awk -v n="$name" -v b="$busy" -v l="$limit" -v q="$requests" -v s="$seeks" -v r="$revolutions" -v w="$written" \
    'BEGIN { printf "%-10s %9.0f ms against a limit of %7.0f ms: %.2fx (%d requests, %d sectors written, %d seeks, %.1f revolutions)\n",
             n, b, l, b / l, q, w, s, r }'
}

echo "$FILES files of $BYTES bytes onto one 1.44M diskette, the drive model's time"
run NO-DELETE
run DELETE set_delete
