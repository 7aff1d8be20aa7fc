#!/bin/bash
# --manifest names something that is no manifest: a loop device (as root),
# a FIFO nobody reads and a link to it, a diskette image, a source file, a
# text that starts like the header. Each is refused at start with one line
# and exit status 2, at once (a FIFO must not hold the program), and left
# as it was: its bytes and its modification time.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_manifest_refusals_$$"
cleanup() {
  detach_own_loops
  rm -rf "$WORK"
}
trap cleanup EXIT
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"
# shellcheck source=../support/loop.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/loop.sh"

# The size, modification time and md5 sum of what a path names.
state() { echo "$(stat -L -c '%s %Y' "$1") $(md5sum <"$1" | cut -d' ' -f1)"; }

# refused PATH WHY: the program with --manifest PATH ends within 10 s with
# status 2 and one line naming PATH and WHY; PATH is as it was.
refused() {
  local path=$1 why=$2 before=""
  [ -p "$path" ] || before=$(state "$path")
  (cd "$WORK/src" && timeout 10 "$BIN" --manifest "$path" </dev/null >"$WORK/out" 2>"$WORK/err")
  local status=$?
  [ "$status" != 124 ] || fail "--manifest $path: the program waited on it"
  [ "$status" = 2 ] || fail "--manifest $path: exit status $status"
  [ ! -s "$WORK/out" ] || fail "--manifest $path: wrote to standard output"
  [ "$(wc -l <"$WORK/err")" = 1 ] && grep -qF -- "spanlet: cannot use the manifest \"$path\": $why" "$WORK/err" ||
    fail "--manifest $path says: $(cat -v "$WORK/err")"
  [ -p "$path" ] || [ "$(state "$path")" = "$before" ] || fail "--manifest $path changed it: $before, now $(state "$path")"
  [ ! -e "$WORK/src/floppies" ] || fail "--manifest $path: a disk was made"
}

mkdir -p "$WORK/src"
cp "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../python/manifest_check.py" "$WORK/src/check.py"
echo "run,disk and more" >"$WORK/src/notes.csv"
mkfifo "$WORK/fifo"
ln -s "$WORK/fifo" "$WORK/fifo-link"
MKFS=$(command -v mkfs.fat || echo /sbin/mkfs.fat)
"$MKFS" -C "$WORK/DISK001.IMG" 1440 >/dev/null || fail "mkfs.fat"
touch -d '2001-09-09 01:46:40' "$WORK/src/check.py" "$WORK/src/notes.csv" "$WORK/DISK001.IMG"

refused "$WORK/fifo" "it is a FIFO, not a file"
refused "$WORK/fifo-link" "it is a FIFO, not a file"
refused "$WORK/DISK001.IMG" "it is not empty and does not start with a manifest's header"
refused "$WORK/src/check.py" "it is not empty and does not start with a manifest's header"
refused "$WORK/src/notes.csv" "it is not empty and does not start with a manifest's header"
echo "a FIFO, a link to it, an image, a source file, a text: refused at once, left as they were"

# A loop device holding a diskette's bytes: refused, its first sector and
# every other byte as before.
if [ "$(id -u)" != 0 ] || ! command -v losetup >/dev/null || [ ! -e /dev/loop-control ]; then
  echo "SKIP (loop device): needs root, losetup and /dev/loop-control"
else
  need_loop_devices
  cp "$WORK/DISK001.IMG" "$WORK/device.img"
  LOOP=$(attach_loop "$WORK/device.img") || LOOP=""
  if [ -z "$LOOP" ]; then
    echo "SKIP (loop device): no loop device could be attached"
  else
    refused "$LOOP" "it is a block device, not a file"
    cmp -s "$LOOP" "$WORK/DISK001.IMG" || fail "the loop device's bytes changed"
    echo "a loop device: refused, its bytes as they were"
  fi
fi
echo "PASS"
