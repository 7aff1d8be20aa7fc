#!/bin/bash
# A restore from a device: drive, the diskette changed at each question by
# moving a link the script owns (device:$WORK/fd) to the next loop device
# it attached itself. Disk 2 goes in first: it is known by its volume and
# restored all the same, and the question asks for disk 1 again; a disk of
# another set is refused. The restored tree is the source with its dates,
# every open of the device is for reading only, and no medium changes.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_restore_device_$$"
E2E_SESSION=restore
E2E_WAIT=20
LOOP=""
cleanup() {
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  detach_own_loops
  rm -rf "$WORK"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1
SUPPORT="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support"
# shellcheck source=../support/e2e.sh
source "$SUPPORT/e2e.sh"
# shellcheck source=../support/loop.sh
source "$SUPPORT/loop.sh"
# shellcheck source=../support/e2e_restore.sh
source "$SUPPORT/e2e_restore.sh"
need_loop_devices
command -v strace >/dev/null || skip "strace is not installed"

python3 "$SUPPORT/../python/make_set.py" "$WORK/src" "$WORK/fl" "$WORK/m.csv" || fail "making the set"
mformat -C -f 1440 -N 99999999 -i "$WORK/other.img" :: && mcopy -i "$WORK/other.img" "$WORK/src/one.txt" ::ONE.TXT ||
  fail "making a disk of another set"
(cd "$WORK" && sha256sum fl/DISK*.IMG other.img) >"$WORK/before.sums"

DRIVE_LINK=$WORK/fd
change_medium "$WORK/fl/DISK002.IMG"
PREFIX="strace -f -qq -e trace=open,openat -o $WORK/open.trace"
start_restore --restore "$WORK/out" --drive A=device:"$DRIVE_LINK" --manifest "$WORK/m.csv"
ask1="Insert disk 1 of 3 (volume 1111-AAAA) into A: and press Enter; s skips it, q stops"
wait_for "$ask1"
keys Enter
wait_for "The disk in A: is disk 2 of 3: restored all the same."
wait_for_rows "$ask1" 2
change_medium "$WORK/other.img"
keys Enter
wait_for "The disk in A: is no disk of this set (volume 9999-9999): nothing is read from it."
wait_for_rows "$ask1" 3
change_medium "$WORK/fl/DISK001.IMG"
keys Enter
wait_for "Insert disk 3 of 3 (volume 3333-CCCC) into A: and press Enter; s skips it, q stops"
change_medium "$WORK/fl/DISK003.IMG"
keys Enter
status=$(restore_status)
[ "$status" = 0 ] || fail "exit status $status: $(cat "$RESTORE_OUT")"
screen | grep -qF "Disk 3 of 3: 4 of 4 files, 453,000 of 453,000 bytes, 100%" || fail "no progress line"
grep -qxF "Restored 4 of 4 files, 453,000 bytes, from 3 disks into \"$WORK/out\"." "$RESTORE_OUT" ||
  fail "totals: $(cat "$RESTORE_OUT")"
diff -r "$WORK/src" "$WORK/out" || fail "the restored tree differs"
[ "$(file_dates "$WORK/src")" = "$(file_dates "$WORK/out")" ] || fail "the restored dates differ"
detach_loop "$LOOP" || fail "detaching $LOOP"
LOOP=""
(cd "$WORK" && sha256sum -c --quiet before.sums) || fail "a medium changed"

# The device is opened for reading only, each time.
opens=$(grep -E "open(at)?\(.*\"$DRIVE_LINK\"" "$WORK/open.trace")
[ -n "$opens" ] || fail "the trace shows no open of the device"
! echo "$opens" | grep -qE "O_RDWR|O_WRONLY" || fail "the device was opened for writing: $opens"
echo "$opens" | grep -q "O_RDONLY|O_EXCL" || fail "the device was not opened O_RDONLY|O_EXCL: $opens"
echo "PASS"
