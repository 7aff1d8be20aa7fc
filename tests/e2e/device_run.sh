#!/bin/bash
# A whole run onto a diskette drive the host sees as a block device (a loop
# device standing in for it): the first medium, filled by mcopy beforehand,
# is erased under EXPERT; at the second prompt the medium is changed: the
# drive is named by a link (as /dev/disk/by-id/... names are), which is
# moved to another loop device holding the second image, and the first one
# is detached, which is done at once only while the program has the device
# closed. Both media come out fsck-clean, and mtools reads the files back
# byte for byte.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_device_run_$$"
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
# shellcheck source=../support/loop.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/loop.sh"
need_loop_devices

SRC=$WORK/src
mkdir -p "$SRC"
# 600,000 + 900,000 + 500,000 bytes: the first disk takes the first and the
# third, the second disk the second.
head -c 600000 /dev/urandom >"$SRC/f1.dat"
head -c 900000 /dev/urandom >"$SRC/f2.dat"
head -c 500000 /dev/urandom >"$SRC/f3.dat"
IMG1=$WORK/disk1.img
IMG2=$WORK/disk2.img
mkfs.fat -C "$IMG1" 1440 >/dev/null || fail "mkfs.fat"
mkfs.fat -C "$IMG2" 1440 >/dev/null || fail "mkfs.fat"
echo "left over" >"$WORK/old.txt"
mcopy -i "$IMG1" "$WORK/old.txt" ::OLD.TXT || fail "mcopy into the image"

DRIVE_LINK=$WORK/fd
LOOP=$(attach_loop "$IMG1") && [ -n "$LOOP" ] || skip "no free loop device"
point_link "$DRIVE_LINK" "$LOOP" || fail "linking $DRIVE_LINK"

tmux -L "$E2E_SOCK" new-session -d -s run -x 80 -y 25 \
  "cd '$SRC' && TERM=xterm-256color '$BIN' --drive A=device:$DRIVE_LINK; echo \$? >'$WORK/status'; tail -f /dev/null"
wait_for "LICENCE"
keys Escape
wait_for "Execute Routine"
keys 8
wait_for "Insert disk into DESTINATION drive"
keys Enter
wait_for "This disk has files on it! Do you want to use it anyway?"
keys Enter
# The erase and the copies of the first disk reach the medium at the flush
# before the second prompt.
for _ in $(seq 1 200); do
  mdir -b -i "$IMG1" :: 2>/dev/null | grep -q F3.DAT && break
  sleep 0.1
done
wait_for "Insert disk into DESTINATION drive"
# The disk change; the device before must be closed by now.
change_medium "$IMG2"
keys Enter
wait_for "Spanlet has completed sucessfully!"
wait_for_file "$WORK/status"
[ "$(cat "$WORK/status")" = 0 ] || fail "exit status $(cat "$WORK/status")"
detach_loop "$LOOP" || fail "detaching $LOOP"

for img in "$IMG1" "$IMG2"; do
  fsck.fat -n "$img" >"$WORK/fsck.log" 2>&1 || { cat "$WORK/fsck.log"; fail "fsck.fat on $img"; }
done
[ "$(mdir -b -i "$IMG1" :: | sed 's#^::/##' | tr -d ' ')" = "$(printf 'F1.DAT\nF3.DAT')" ] ||
  fail "disk 1 holds: $(mdir -b -i "$IMG1" ::)"
[ "$(mdir -b -i "$IMG2" :: | sed 's#^::/##' | tr -d ' ')" = "F2.DAT" ] ||
  fail "disk 2 holds: $(mdir -b -i "$IMG2" ::)"
mcopy -n -i "$IMG1" ::F1.DAT "$WORK/x1" && cmp -s "$WORK/x1" "$SRC/f1.dat" || fail "F1.DAT differs"
mcopy -n -i "$IMG1" ::F3.DAT "$WORK/x3" && cmp -s "$WORK/x3" "$SRC/f3.dat" || fail "F3.DAT differs"
mcopy -n -i "$IMG2" ::F2.DAT "$WORK/x2" && cmp -s "$WORK/x2" "$SRC/f2.dat" || fail "F2.DAT differs"
echo "PASS"
