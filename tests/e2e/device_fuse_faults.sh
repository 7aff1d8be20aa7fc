#!/bin/bash
# Sector faults of the FUSE diskette (tests/rigs/diskette) as the program
# meets them today on a device: drive, five files of 100,000 bytes (200
# sectors each; F1.DAT takes sectors 33-228, F2.DAT 229-424 ...). The
# program does not write around a bad sector yet: what is asserted is what
# it shows now.
#   - Sectors 300-307 cannot be written: the program's write that covers
#     them fails there and then (its pwrite64 on the device returns EIO, and
#     no call on the device failed before it), F2.DAT and every file after
#     it, which land on the same clusters in turn, are "not copied, error
#     72"; F1.DAT is on the medium byte for byte, fsck-clean.
#   - Sector 300 keeps other bytes than were written, under --verify:
#     F2.DAT is "not copied, error 72", the others are copied.
#   - Sectors 300-307 cannot be read, under --verify: the read-back of the
#     whole disk is one read, which fails, and every file is "not copied,
#     error 72".
#   - The first FAT sector cannot be read: the disk is not ready, the
#     prompt comes again and the medium keeps every byte; once the fault is
#     gone (a command to the server at the prompt) the run completes.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_device_fuse_faults_$$"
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
for i in 1 2 3 4 5; do head -c 100000 /dev/urandom >"$SRC/f$i.dat"; done
IMG=$WORK/disk.img
DRIVE_LINK=$WORK/fd

# A fresh medium served with the faults given ($1, one command), and the
# program started onto it with the further arguments, up to its first
# insert prompt.
start_run() {
  local fault=$1
  shift
  cleanup_diskette
  rm -f "$IMG"
  mkfs.fat -C "$IMG" 1440 >/dev/null || fail "mkfs.fat"
  start_diskette "$IMG" --do "$fault"
  LOOP=$(attach_diskette) && [ -n "$LOOP" ] || fail "no free loop device"
  point_link "$DRIVE_LINK" "$LOOP" || fail "linking $DRIVE_LINK"
  start_spanlet "$SRC" --drive A=device:"$DRIVE_LINK" "$@"
  keys 8
  wait_for "Insert disk into DESTINATION drive"
}

# The run's end: the summary, status 1 (errors), the device let go.
end_with_errors() {
  wait_for "Spanlet completed with errors!"
  [ "$(exit_status)" = 1 ] || fail "exit status $(exit_status), not 1"
  detach_loop "$LOOP" || fail "detaching $LOOP"
  stop_diskette
}

expect_not_copied() {
  local name
  for name in "$@"; do expect_text "$name       not copied, error 72 (disk-media error)"; done
}

# What the medium holds, one name a line.
names_on() { mdir -b -i "$1" :: 2>/dev/null | sed 's#^::/##' | tr -d ' '; }

# --- sectors that cannot be written ---------------------------------------------------
PREFIX="strace -f -y -qq -e trace=pwrite64,pread64,fsync,fdatasync -o $WORK/io.trace"
start_run "bad write 300-307"
keys Enter
end_with_errors
PREFIX=""
expect_not_copied F2.DAT F3.DAT F4.DAT F5.DAT
! screen | grep -qF "F1.DAT       not copied" || fail "F1.DAT was not copied"
image_holds "$IMG" "$SRC" f1.dat
[ "$(names_on "$IMG")" = F1.DAT ] || fail "the medium holds $(names_on "$IMG")"
# The first call on the device that failed is a write over sector 300.
first_failure=$(grep -F "<$LOOP>" "$WORK/io.trace" | grep -m1 -E '= -1 ')
[ -n "$first_failure" ] || fail "no call on $LOOP failed"
failing_write='pwrite64\([0-9]+<[^>]*>, .*, ([0-9]+), ([0-9]+)\) = -1 EIO'
[[ $first_failure =~ $failing_write ]] &&
  ((BASH_REMATCH[2] <= 300 * 512 && 300 * 512 < BASH_REMATCH[2] + BASH_REMATCH[1])) ||
  fail "the first failing call on the device is not a write of sector 300: $first_failure"
grep -q "^[0-9.]* write [0-9]* [0-9]* EIO" "$RIG_DIR/log" || fail "the server saw no failing write"
echo "write fault: F2.DAT and the files after it not copied; seen at the write of sector 300"

# --- a sector that keeps other bytes, under --verify ----------------------------------
start_run "bad differ 300" --verify
keys Enter
end_with_errors
expect_not_copied F2.DAT
for name in F1.DAT F3.DAT F4.DAT F5.DAT; do
  ! screen | grep -qF "$name       not copied" || fail "$name was not copied"
done
image_holds "$IMG" "$SRC" f1.dat f3.dat f4.dat f5.dat
(($(diskette_stat altered_sectors) >= 1)) || fail "the server altered no sector"
echo "read back other bytes: F2.DAT not copied under --verify"

# --- sectors that cannot be read, under --verify -------------------------------------
start_run "bad read 300-307" --verify
keys Enter
end_with_errors
expect_not_copied F1.DAT F2.DAT F3.DAT F4.DAT F5.DAT
(($(diskette_stat failed_reads) >= 1)) || fail "no read failed at the server"
echo "read fault: the read-back of the disk fails for every file"

# --- a FAT sector that cannot be read --------------------------------------------------
start_run "bad read 1"
cp "$IMG" "$WORK/before.img"
watch_bells "$WORK/bells"
keys Enter
wait_for_bells 1
wait_for "Insert disk into DESTINATION drive"
cmp -s "$IMG" "$WORK/before.img" || fail "the medium whose FAT cannot be read was written"
diskette_do good
keys Enter
wait_for "Spanlet has completed sucessfully!"
[ "$(exit_status)" = 0 ] || fail "exit status $(exit_status) once the FAT could be read"
detach_loop "$LOOP" || fail "detaching $LOOP"
stop_diskette
image_holds "$IMG" "$SRC" f1.dat f2.dat f3.dat f4.dat f5.dat
echo "a FAT that cannot be read: not ready, untouched; ready once the fault is gone"
echo "PASS"
