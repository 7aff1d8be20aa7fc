#!/bin/bash
# A whole run under --verify onto the FUSE diskette without faults
# (tests/rigs/diskette), through a loop device named by a link, as a
# user's drive is: the medium comes out fsck-clean with every file byte for
# byte; every byte the program writes to the device reaches the server (the
# program's pwrite64 calls on the device add up to the sectors the server
# was asked to write), and so does every read, the read-back of the copies
# included (no cache answers it); and the drive model's figures are those
# of such a run: each file's sectors written, a step out to the last
# cylinder used, and a time no less than the medium's limit for what the
# disk holds.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_device_fuse_run_$$"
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
command -v strace >/dev/null || skip "strace is not installed"

SRC=$WORK/src
mkdir -p "$SRC"
head -c 300000 /dev/urandom >"$SRC/f1.dat"
head -c 250001 /dev/urandom >"$SRC/f2.dat"
head -c 200000 /dev/urandom >"$SRC/f3.dat"
echo "a small one" >"$SRC/note.txt"
data_sectors=0
for f in "$SRC"/*; do data_sectors=$((data_sectors + ($(stat -c %s "$f") + 511) / 512)); done

IMG=$WORK/disk.img
mkfs.fat -C "$IMG" 1440 >/dev/null || fail "mkfs.fat"
start_diskette "$IMG"
LOOP=$(attach_diskette) && [ -n "$LOOP" ] || fail "no free loop device"
DRIVE_LINK=$WORK/fd
point_link "$DRIVE_LINK" "$LOOP" || fail "linking $DRIVE_LINK"
diskette_do reset-counts

PREFIX="strace -f -y -qq -e trace=pread64,pwrite64 -o $WORK/io.trace"
start_spanlet "$SRC" --drive A=device:"$DRIVE_LINK" --verify
keys 8
wait_for "Insert disk into DESTINATION drive"
keys Enter
wait_for "Spanlet has completed sucessfully!"
[ "$(exit_status)" = 0 ] || fail "exit status $(exit_status)"
detach_loop "$LOOP" || fail "detaching $LOOP"
stop_diskette
image_holds "$IMG" "$SRC" f1.dat f2.dat f3.dat note.txt

# The program's own reads and writes of the device, in bytes.
program_bytes() {
  awk -v call="$1" -v dev="<$LOOP>" 'index($0, call "(") && index($0, dev) && $NF ~ /^[0-9]+$/ { n += $NF }
    END { print n + 0 }' "$WORK/io.trace"
}
written=$(program_bytes pwrite64)
read_bytes=$(program_bytes pread64)
((written > 0)) || fail "the trace shows no write of $LOOP"
sectors_written=$(diskette_stat sectors_written) && sectors_read=$(diskette_stat sectors_read) || fail "no stats"
((sectors_written * 512 == written)) ||
  fail "the program wrote $written bytes to the device, the server $sectors_written sectors"
# A machine's udev may read the device too, never less.
((sectors_read * 512 >= read_bytes)) ||
  fail "the program read $read_bytes bytes of the device, the server $sectors_read sectors"

# What the drive did: the files' sectors and a FAT and a root sector at
# least; out to the cylinder of the last one; no less than the limit.
((sectors_written >= data_sectors + 2)) || fail "$sectors_written sectors written for $data_sectors of data"
last_cylinder=$(((33 + data_sectors - 1) / 36))
stepped=$(diskette_stat cylinders_stepped) && seeks=$(diskette_stat seeks) || fail "no stats"
((seeks >= 1 && stepped >= last_cylinder)) || fail "$seeks seeks, $stepped cylinders stepped, out to $last_cylinder"
[ "$(diskette_stat failed_writes)$(diskette_stat failed_reads)" = 00 ] || fail "a request failed"
busy=$(diskette_stat busy_ms) && revolutions=$(diskette_stat revolutions) || fail "no stats"
limit=$(diskette_limit "$IMG")
[ -n "$limit" ] || fail "no limit for $IMG"
awk -v b="$busy" -v l="$limit" -v r="$revolutions" -v s="$sectors_written" \
  'BEGIN { exit !(b >= l && r >= s / 18) }' ||
  fail "busy_ms $busy, limit $limit ms, $revolutions revolutions for $sectors_written sectors"
echo "model: $(diskette_stat requests) requests, $sectors_written sectors written, $seeks seeks," \
  "busy $busy ms against a limit of $limit ms"
echo "PASS"
