#!/bin/bash
# What a device: drive makes of the media put in at the insert prompt: no
# medium (a device of size 0, as a drive without a diskette shows), a
# medium without FAT12 (all zeros, ext2),
# sizes no diskette format has (1 MB, 20 MB): each is not ready (a beep and
# the prompt again) and keeps every byte. A write-protected medium
# (losetup -r) is not ready either: a beep and the prompt again, and given
# up there the line under the screen says so; it keeps every byte. The
# drive is named by a link, which each change of medium moves to another
# loop device.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_device_media_$$"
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
command -v mkfs.ext2 >/dev/null || skip "mkfs.ext2 is not installed (e2fsprogs)"

# Bells the program has rung: the pane's output goes to a file.
bells() { tr -cd '\a' <"$WORK/pane.log" | wc -c; }
wait_for_bells() {
  local deadline=$((SECONDS + E2E_WAIT))
  until [ "$(bells)" -ge "$1" ]; do
    ((SECONDS < deadline)) || fail "no beep number $1"
    sleep 0.05
  done
}

SRC=$WORK/src
mkdir -p "$SRC"
head -c 3000 /dev/urandom >"$SRC/a.dat"
head -c 5000 /dev/urandom >"$SRC/b.dat"

head -c 1474560 /dev/zero >"$WORK/zeros.img"
truncate -s 1474560 "$WORK/ext2.img" && mkfs.ext2 -q -F "$WORK/ext2.img" || fail "mkfs.ext2"
mkfs.fat -C "$WORK/small.img" 1024 >/dev/null || fail "mkfs.fat 1 MB"
mkfs.fat -C "$WORK/big.img" 20480 >/dev/null || fail "mkfs.fat 20 MB"
mkfs.fat -C "$WORK/locked.img" 1440 >/dev/null || fail "mkfs.fat"
for img in zeros ext2 small big locked; do sha256sum "$WORK/$img.img" >>"$WORK/before.sums"; done

# A drive without a medium: a device of size 0.
: >"$WORK/none.img"
DRIVE_LINK=$WORK/fd
LOOP=$(attach_loop "$WORK/none.img") && [ -n "$LOOP" ] || skip "no free loop device"
point_link "$DRIVE_LINK" "$LOOP" || fail "linking $DRIVE_LINK"

tmux -L "$E2E_SOCK" new-session -d -s run -x 80 -y 25 \
  "cd '$SRC' && TERM=xterm-256color '$BIN' --drive A=device:$DRIVE_LINK; echo \$? >'$WORK/status'; tail -f /dev/null"
tmux -L "$E2E_SOCK" pipe-pane -o -t run "cat >>'$WORK/pane.log'"
wait_for "LICENCE"
keys Escape
wait_for "Execute Routine"
keys 8
wait_for "Insert disk into DESTINATION drive"
n=$(bells)
for medium in "" zeros ext2 small big; do
  [ -n "$medium" ] && change_medium "$WORK/$medium.img"
  keys Enter
  n=$((n + 1))
  wait_for_bells "$n"
  wait_for "Insert disk into DESTINATION drive"
done

# Write-protected and empty: not ready; given up at the prompt again.
change_medium -r "$WORK/locked.img"
keys Enter
n=$((n + 1))
wait_for_bells "$n"
deadline=$((SECONDS + E2E_WAIT))
until [ -s "$WORK/status" ]; do
  ((SECONDS < deadline)) || fail "the prompt did not come back"
  keys Escape
  sleep 0.2
done
[ "$(cat "$WORK/status")" = 3 ] || fail "exit status $(cat "$WORK/status")"
tmux -L "$E2E_SOCK" capture-pane -p -J -t run | sed 's/ *$//' |
  grep -qxF "spanlet: A: was not ready: the disk in it ($DRIVE_LINK) is write-protected" ||
  fail "no line under the screen that says the medium is write-protected"
detach_loop "$LOOP" || fail "detaching $LOOP"
sha256sum -c --quiet "$WORK/before.sums" || fail "a medium that was not ready or write-protected changed"
echo "PASS"
