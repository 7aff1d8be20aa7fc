#!/bin/bash
# --manifest FILE with a diskette drive (a loop device standing in for it),
# which writes a disk's FAT and directory at the flush: the record never
# names a file before it is on the medium. A whole run records every file
# with the device as its medium; a run killed with kill -9 in the middle
# of the disk records none of its files, as the medium holds none; a run
# ended by Ctrl+X records the files the medium holds once the program has
# ended. The medium's writes are slowed (strace delays each pwrite) so the
# end comes while a file is copied.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_manifest_device_$$"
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
CHECK="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../python/manifest_check.py"
command -v python3 >/dev/null || skip "no python3 to read the manifest"
need_loop_devices

SLOW=""
if command -v strace >/dev/null && strace -f -o /dev/null -e trace=none true 2>/dev/null; then
  SLOW="strace -f -o /dev/null --seccomp-bpf -e trace=pwrite64 -e inject=pwrite64:delay_exit=40000"
else
  echo "note: no strace here; the end comes at full speed"
fi
# A sanitizer build cannot look for leaks under strace.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# run NAME HOW: five files of 240 KB to 270 KB onto a fresh 1.44M medium,
# ended as HOW says: "end" (the run completes), "kill" (kill -9) or
# "ctrl-x", the last two while F3.DAT is on the status screen. Leaves the
# medium's image in $WORK/NAME/disk.img with the loop device detached.
run() {
  local name=$1 how=$2
  local src=$WORK/$name/src orig=$WORK/$name/orig img=$WORK/$name/disk.img
  mkdir -p "$src" "$orig"
  for i in 1 2 3 4 5; do head -c $((240000 + i * 7000)) /dev/urandom >"$orig/f$i.dat"; done
  cp -p "$orig"/* "$src"/  # the record's modified column is the source's time, checked against orig
  mkfs.fat -C "$img" 1440 >/dev/null || fail "mkfs.fat"
  LOOP=$(attach_loop "$img") || skip "no free loop device"
  PREFIX=$SLOW start_spanlet "$src" --drive "A=device:$LOOP" --manifest "$WORK/$name/m.csv"
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  case $how in
    end)
      wait_for "Spanlet has completed sucessfully!" 60
      [ "$(exit_status)" = 0 ] || fail "$name: exit status $(exit_status)"
      ;;
    kill)
      wait_for "Working on file - F3.DAT"
      local pid
      pid=$(PREFIX=$SLOW program_pid)
      kill -9 "$pid"
      while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
      ;;
    ctrl-x)
      wait_for "Working on file - F3.DAT"
      keys C-x
      wait_for "Spanlet aborted by user!" 30
      [ "$(exit_status)" = 3 ] || fail "$name: exit status $(exit_status)"
      ;;
  esac
  detach_loop "$LOOP" || fail "$name: detaching $LOOP"
  local device=$LOOP
  LOOP=""
  fsck.fat -n "$img" >/dev/null 2>&1 || fail "$name: fsck.fat"
  LANDED=$(python3 "$CHECK" "$WORK/$name/m.csv" "$device=$img" "$orig") || fail "$name: the manifest does not match the medium"
  echo "$name: the record and the medium hold: ${LANDED:-nothing}"
}

run whole end
[ "$(wc -w <<<"$LANDED")" = 5 ] || fail "a whole run records $LANDED"
run killed kill
[ -z "$LANDED" ] || fail "a run killed before its flush records $LANDED"
run stopped ctrl-x
[ "$(wc -w <<<"$LANDED")" -ge 3 ] && [ "$(wc -w <<<"$LANDED")" -lt 5 ] ||
  fail "a run ended by Ctrl+X while F3.DAT was copied records $LANDED"
echo "PASS"
