#!/bin/bash
# A device: drive that cannot be a diskette drive ends the program before the
# screen is touched, with one line on standard error and exit status 2: a
# mounted device, one another program holds, one larger than 2,949,120 bytes
# (a 20 MB loop device, and one a single sector larger than a 2.88M
# diskette, whose bytes stay exactly as they were), a regular file, a
# missing path. A control byte in the path is shown escaped. A 2.88M device,
# the largest diskette, is taken: a run copies a file onto it.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_device_refusals_$$"
E2E_SESSION=run
E2E_WAIT=20
HOLDER=""
cleanup() {
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  [ -n "$HOLDER" ] && kill "$HOLDER" 2>/dev/null && wait "$HOLDER" 2>/dev/null
  mountpoint -q "$WORK/mnt" 2>/dev/null && umount "$WORK/mnt"
  detach_own_loops
  rm -rf "$WORK"
}
trap cleanup EXIT
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"
# shellcheck source=../support/loop.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/loop.sh"

# Runs the program with drive A as given; checks status 2, one line on
# standard error holding the text, nothing on standard output.
refused() {
  local spec=$1 says=$2
  "$BIN" --drive "A=$spec" </dev/null >"$WORK/out" 2>"$WORK/err"
  local status=$?
  [ "$status" = 2 ] || fail "$spec: exit status $status"
  [ ! -s "$WORK/out" ] || fail "$spec: wrote to standard output: $(cat "$WORK/out")"
  [ "$(wc -l <"$WORK/err")" = 1 ] || fail "$spec: not one line: $(cat -v "$WORK/err")"
  grep -qF -- "$says" "$WORK/err" || fail "$spec: said $(cat -v "$WORK/err"), not \"$says\""
}

echo data >"$WORK/plain.img"
refused "device:$WORK/plain.img" "drive A: \"$WORK/plain.img\" is not a block device"
refused "device:$WORK/none" "drive A: device \"$WORK/none\" does not exist"
refused "device:" "drive A: no device in \"device:\""
refused "device:$WORK/x$(printf '\033')[31my" "device \"$WORK/x\\x1b[31my\" does not exist"
grep -q "$(printf '\033')" "$WORK/err" && fail "a raw escape byte reached standard error"

need_loop_devices
command -v mkfs.ext2 >/dev/null || skip "mkfs.ext2 is not installed (e2fsprogs)"

# 20 MB with a FAT file system on it: never a diskette, never written.
mkfs.fat -C "$WORK/big.img" 20480 >/dev/null || fail "mkfs.fat"
before=$(sha256sum <"$WORK/big.img")
BIG=$(attach_loop "$WORK/big.img") || skip "no free loop device"
refused "device:$BIG" "drive A: device \"$BIG\" holds 20971520 bytes, more than a diskette (2949120)"
[ "$(sha256sum <"$BIG")" = "$before" ] || fail "the 20 MB device changed"

# The edge: one 512-byte sector more than 2.88M is refused ...
mkfs.fat -C "$WORK/over.img" 2880 >/dev/null || fail "mkfs.fat 2.88M"
truncate -s 2949632 "$WORK/over.img"
before=$(sha256sum <"$WORK/over.img")
OVER=$(attach_loop "$WORK/over.img") || skip "no free loop device"
refused "device:$OVER" "drive A: device \"$OVER\" holds 2949632 bytes, more than a diskette (2949120)"
[ "$(sha256sum <"$OVER")" = "$before" ] || fail "the device one sector over 2.88M changed"

# ... and 2.88M itself is a diskette drive: a run puts a file on it.
export MTOOLS_SKIP_CHECK=1
mkfs.fat -C "$WORK/edge.img" 2880 >/dev/null || fail "mkfs.fat 2.88M"
[ "$(stat -c %s "$WORK/edge.img")" = 2949120 ] || fail "mkfs.fat made $(stat -c %s "$WORK/edge.img") bytes"
EDGE=$(attach_loop "$WORK/edge.img") || skip "no free loop device"
mkdir "$WORK/src"
# Two files of 1,400,000 bytes: more than any smaller diskette takes.
head -c 1400000 /dev/urandom >"$WORK/src/one.dat"
head -c 1400000 /dev/urandom >"$WORK/src/two.dat"
tmux -L "$E2E_SOCK" -f /dev/null new-session -d -s run -x 80 -y 25 \
  "cd '$WORK/src' && TERM=xterm-256color '$BIN' --drive A=device:$EDGE 2>'$WORK/edge.err'; echo \$? >'$WORK/status'; tail -f /dev/null"
deadline=$((SECONDS + E2E_WAIT))
until screen | grep -qF "LICENCE"; do
  [ -s "$WORK/status" ] && fail "2.88M refused, status $(cat "$WORK/status"): $(cat "$WORK/edge.err")"
  ((SECONDS < deadline)) || fail "the program did not start on the 2.88M device"
  sleep 0.05
done
keys Escape
wait_for "Execute Routine"
keys 8
wait_for "Insert disk into DESTINATION drive"
keys Enter
wait_for "Spanlet has completed sucessfully!"
screen | grep -qF "not copied" && fail "2.88M: a file was not copied"
wait_for_file "$WORK/status"
[ "$(cat "$WORK/status")" = 0 ] || fail "2.88M: exit status $(cat "$WORK/status"): $(cat "$WORK/edge.err")"
tmux -L "$E2E_SOCK" kill-server 2>/dev/null
fsck.fat -n "$EDGE" >"$WORK/fsck.log" 2>&1 || { cat "$WORK/fsck.log"; fail "fsck.fat on the 2.88M device"; }
for f in one two; do
  mcopy -n -i "$EDGE" "::${f^^}.DAT" "$WORK/back" 2>/dev/null && cmp -s "$WORK/back" "$WORK/src/$f.dat" ||
    fail "${f^^}.DAT on the 2.88M device differs"
done

# Mounted.
truncate -s 1474560 "$WORK/ext2.img"
mkfs.ext2 -q -F "$WORK/ext2.img" || fail "mkfs.ext2"
EXT=$(attach_loop "$WORK/ext2.img") || skip "no free loop device"
mkdir "$WORK/mnt"
if mount "$EXT" "$WORK/mnt" 2>/dev/null; then
  refused "device:$EXT" "drive A: device \"$EXT\" is mounted; unmount it first (for example udisksctl unmount -b $EXT)"
  umount "$WORK/mnt"
else
  echo "note: could not mount ext2 here; the mounted case is left out"
fi

# Held by another program with O_EXCL, as a file system or a second copy
# of this program would.
mkfs.fat -C "$WORK/held.img" 1440 >/dev/null || fail "mkfs.fat"
HELD=$(attach_loop "$WORK/held.img") || skip "no free loop device"
perl -MFcntl -e 'sysopen(my $f, $ARGV[0], O_RDONLY | O_EXCL) or die "$!\n"; print "held\n"; $| = 1; sleep 60' \
  "$HELD" >"$WORK/held" &
HOLDER=$!
wait_for_file "$WORK/held"
refused "device:$HELD" "drive A: device \"$HELD\" is in use by another program"
kill "$HOLDER"
wait "$HOLDER" 2>/dev/null
HOLDER=""
echo "PASS"
