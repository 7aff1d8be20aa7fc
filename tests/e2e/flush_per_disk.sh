#!/bin/bash
# How often a run makes its copies durable, on every kind of destination
# drive: images:, folders:, mount: (a tmpfs mounted for the test) and
# device: (a loop device). strace counts the program's fsync, fdatasync and
# syncfs calls. Under NO DELETE the disk is flushed once before the next
# prompt and once at the end: a run of 12 files makes as many calls as a
# run of 3. Under DELETE each copy is committed before its source goes: 12
# files make at least 9 calls more than 3 do, and every source is gone;
# but on a device: drive, whose FAT and directory cost a seek to cylinder 0
# each time, the moves of a diskette wait for its one commit: 12 files make
# as many calls as 3, and every source is gone all the same.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_flush_per_disk_$$"
E2E_SESSION=run
E2E_WAIT=30
LOOP=""
cleanup() {
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  detach_own_loops
  mountpoint -q "$WORK/mnt" 2>/dev/null && umount "$WORK/mnt"
  rm -rf "$WORK"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"
# shellcheck source=../support/loop.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/loop.sh"

command -v strace >/dev/null || skip "strace is not installed"
strace -f -o /dev/null -e trace=none true 2>/dev/null || skip "strace cannot trace here"

# A fresh destination of that kind: prints the drive spec.
fresh() {
  case $1 in
    images) rm -rf "$WORK/images" && echo "images:$WORK/images/A:1.44M" ;;
    folders) rm -rf "$WORK/folders" && echo "folders:$WORK/folders/A:1.44M" ;;
    mount) find "$WORK/mnt" -mindepth 1 -delete && echo "mount:$WORK/mnt" ;;
    device)
      mkfs.fat -C "$WORK/disk.img.new" 1440 >/dev/null && mv "$WORK/disk.img.new" "$WORK/disk.img" &&
        echo "device:$WORK/fd"
      ;;
  esac
}

# What the drive holds after a run, one DOS name a line.
held() {
  case $1 in
    images) mdir -b -i "$WORK/images/A/DISK001.IMG" :: | sed 's#^::/##' | tr -d ' ' ;;
    folders) ls "$WORK/folders/A/DISK001" ;;
    mount) ls "$WORK/mnt" ;;
    device) mdir -b -i "$WORK/disk.img" :: | sed 's#^::/##' | tr -d ' ' ;;
  esac
}

# One run of N files onto a fresh drive of that kind, under the copy
# option; sets CALLS to the number of sync calls.
syncs() {
  local kind=$1 files=$2 option=$3 spec
  spec=$(fresh "$kind") || fail "$kind: no fresh drive"
  [ -n "$spec" ] || fail "$kind: no fresh drive"
  [ "$kind" = device ] && { LOOP=""; change_medium "$WORK/disk.img"; }
  local src=$WORK/src
  rm -rf "$src" "$WORK/status" "$WORK/trace"
  mkdir -p "$src"
  for i in $(seq 1 "$files"); do head -c 3000 /dev/urandom >"$src/f$i.dat"; done
  fresh_server
  tmux -L "$E2E_SOCK" new-session -d -s run -x 80 -y 25 \
    "cd '$src' && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 TERM=xterm-256color strace -f -qq -o '$WORK/trace' --seccomp-bpf -e trace=fsync,fdatasync,syncfs '$BIN' --drive A=$spec; echo \$? >'$WORK/status'; tail -f /dev/null"
  wait_for "LICENCE"
  keys Escape
  wait_for "Execute Routine"
  # DELETE is the first choice of item 5.
  [ "$option" = DELETE ] && keys 5 Enter
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  wait_for "Spanlet has completed sucessfully!"
  wait_for_file "$WORK/status"
  [ "$(cat "$WORK/status")" = 0 ] || fail "$kind $option: exit status $(cat "$WORK/status")"
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  [ "$(held "$kind" | grep -c '^F.*\.DAT$')" = "$files" ] || fail "$kind $option: the drive holds $(held "$kind" | xargs)"
  local left
  left=$(find "$src" -name '*.dat' | wc -l)
  if [ "$option" = DELETE ]; then
    [ "$left" = 0 ] || fail "$kind DELETE: $left sources left"
  else
    [ "$left" = "$files" ] || fail "$kind NO DELETE: $left of $files sources left"
  fi
  [ "$kind" = device ] && { detach_loop "$LOOP" || fail "detaching $LOOP"; }
  CALLS=$(grep -cE '(fsync|fdatasync|syncfs)\(' "$WORK/trace")
}

KINDS=(images folders)
mkdir "$WORK/mnt"
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=4m tmpfs "$WORK/mnt" 2>/dev/null; then
  KINDS+=(mount)
else
  echo "note: no tmpfs could be mounted here; mount: is left out"
fi
if [ "$(id -u)" = 0 ] && command -v losetup >/dev/null && [ -e /dev/loop-control ]; then
  need_loop_devices
  DRIVE_LINK=$WORK/fd
  KINDS+=(device)
else
  echo "note: no loop device here; device: is left out"
fi

for kind in "${KINDS[@]}"; do
  syncs "$kind" 3 "NO DELETE"
  few=$CALLS
  syncs "$kind" 12 "NO DELETE"
  many=$CALLS
  [ "$few" -ge 1 ] || fail "$kind NO DELETE: the disk was never made durable"
  [ "$many" = "$few" ] || fail "$kind NO DELETE: 3 files make $few sync calls, 12 files $many"
  syncs "$kind" 3 DELETE
  few_moved=$CALLS
  syncs "$kind" 12 DELETE
  many_moved=$CALLS
  if [ "$kind" = device ]; then
    [ "$many_moved" = "$few_moved" ] || fail "$kind DELETE: 3 files make $few_moved sync calls, 12 files $many_moved"
  else
    [ $((many_moved - few_moved)) -ge 9 ] ||
      fail "$kind DELETE: 3 files make $few_moved sync calls, 12 files only $many_moved"
  fi
  echo "$kind: NO DELETE $few calls for 3 files and for 12; DELETE $few_moved for 3, $many_moved for 12"
done
echo "PASS"
