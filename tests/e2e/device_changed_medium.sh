#!/bin/bash
# A diskette changed while the program writes to a device: drive (a loop
# device stands in for the drive; the change is its backing file taking
# another diskette's bytes while the device is open). Under DELETE the
# moves of a diskette wait for its commit at the diskette's end: its FAT
# sectors, then (after a sync) its directory sector. The change comes in
# that sync (strace holds each fsync for two seconds; the script swaps the
# diskette once the FAT on the medium gives clusters): the program must see
# that the medium is no longer the one it checked before the directory
# goes out, take the disk for gone (not ready) and ask for the next one,
# leaving the other diskette's boot sector, FATs and directory as they
# were; given up at that prompt, it ends with status 3, and no source has
# gone (no move was settled).
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_device_changed_medium_$$"
E2E_SESSION=run
E2E_WAIT=40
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
command -v strace >/dev/null || skip "strace is not installed (the change needs the writes slowed)"
strace -f -o /dev/null -e trace=none true 2>/dev/null || skip "strace cannot trace here"
need_loop_devices

SRC=$WORK/src
mkdir -p "$SRC"
for i in 1 2 3 4; do head -c 30000 /dev/urandom >"$SRC/f$i.dat"; done
# The medium in the drive (the loop device's backing file), and the other
# diskette that takes its place.
MEDIUM=$WORK/medium.img
OTHER=$WORK/other.img
mkfs.fat -C "$MEDIUM" 1440 >/dev/null || fail "mkfs.fat"
mkfs.fat -C "$OTHER" 1440 >/dev/null || fail "mkfs.fat"
echo "another diskette" >"$WORK/other.txt"
mcopy -i "$OTHER" "$WORK/other.txt" ::OTHER.TXT || fail "mcopy onto the other diskette"
LOOP=$(attach_loop "$MEDIUM") || skip "no free loop device"

SLOW="strace -f -o /dev/null --seccomp-bpf -e trace=fsync -e inject=fsync:delay_enter=2000000"
tmux -L "$E2E_SOCK" new-session -d -s run -x 80 -y 25 \
  "cd '$SRC' && ASAN_OPTIONS=\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}detect_leaks=0 TERM=xterm-256color $SLOW '$BIN' --drive A=device:$LOOP; echo \$? >'$WORK/status'; tail -f /dev/null"
wait_for "LICENCE"
keys Escape
wait_for "Execute Routine"
# DELETE, from item 5's pick list.
keys 5 Enter
wait_for "Copy Options               DELETE"
keys 8
wait_for "Insert disk into DESTINATION drive"
keys Enter
# The commit has begun once the first FAT (sector 1) gives a cluster: entry
# 2 in bytes 3 and 4 of it. The other diskette goes in behind the
# program's back.
deadline=$((SECONDS + E2E_WAIT))
until [ "$(od -An -tx1 -j 515 -N2 "$MEDIUM" | tr -d ' ')" != 0000 ]; do
  ((SECONDS < deadline)) || fail "the FAT on the medium never gave a cluster"
  sleep 0.05
done
dd if="$OTHER" of="$MEDIUM" conv=notrunc,fsync status=none || fail "dd onto the backing file"
wait_for "There are a total of  4 files to copy."
wait_for "Insert disk into DESTINATION drive"
# An Esc typed before the prompt shows is dropped: once more until the
# program has ended.
deadline=$((SECONDS + E2E_WAIT))
until [ -s "$WORK/status" ]; do
  ((SECONDS < deadline)) || fail "the program did not end at the prompt"
  keys Escape
  sleep 0.2
done
[ "$(cat "$WORK/status")" = 3 ] || fail "exit status $(cat "$WORK/status"), not 3"
detach_loop "$LOOP" || fail "could not detach $LOOP"
LOOP=""

# The system area of a 1.44M diskette: the boot sector, both FATs and the
# root directory, 33 sectors.
cmp -n $((33 * 512)) "$OTHER" "$MEDIUM" >/dev/null || fail "the other diskette's FAT or directory was written"
fsck.fat -n "$MEDIUM" >"$WORK/fsck.log" 2>&1 || { cat "$WORK/fsck.log"; fail "fsck.fat on the other diskette"; }
[ "$(mdir -b -i "$MEDIUM" :: | sed 's#^::/##' | tr -d ' ')" = "OTHER.TXT" ] ||
  fail "the other diskette lists: $(mdir -b -i "$MEDIUM" ::)"
for i in 1 2 3 4; do [ -f "$SRC/f$i.dat" ] || fail "f$i.dat is gone from the source"; done
echo "PASS"
