#!/bin/bash
# The FUSE diskette on its own, behind a loop device as the program sees a
# drive, read and written with dd past the device's cache (O_DIRECT):
# every request reaches the server (one dd of a sector is one request, the
# same sector read again another); a write fault fails the write of its
# sector there and then (dd's write fails, not a later flush) and a longer
# write keeps the sectors before the bad one; a read fault fails its own
# sector only; a sector that reads back other bytes keeps its first byte
# inverted; "good" takes faults away, all or those of one kind; another
# medium is served through the same device at once, without the last
# one's faults, and one of another size is refused; the drive model counts
# steps and seeks, and --slow spends its time; a server that dies at a
# sector, or is killed, leaves the device failing every request; a stop
# lets go of a device still open once it is closed, and unmounts.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_diskette_rig_$$"  # no tmux: fail() has no pane to show
E2E_SESSION=none
cleanup() {
  cleanup_diskette
  detach_own_loops
  rm -rf "$WORK"
}
trap cleanup EXIT
HERE="$(dirname "$(realpath "${BASH_SOURCE[0]}")")"
# shellcheck source=../support/e2e.sh
source "$HERE/../support/e2e.sh"
# shellcheck source=../support/loop.sh
source "$HERE/../support/loop.sh"
# shellcheck source=../rigs/diskette/rig.sh
source "$HERE/../rigs/diskette/rig.sh"
need_loop_devices
need_diskette_rig

# One request of a sector ($2) or 8 ($3 = 4096) through the device, past
# its cache; dd's complaint goes to $WORK/dd.err.
read_at() { dd if="$LOOP" of="$WORK/got" bs="${2:-512}" skip="$1" count=1 iflag=direct status=none 2>"$WORK/dd.err"; }
write_at() { dd if="$1" of="$LOOP" bs="${3:-512}" seek="$2" count=1 oflag=direct status=none 2>"$WORK/dd.err"; }
stat_is() {
  local value
  value=$(diskette_stat "$1") || fail "no figure $1"
  [ "$value" = "$2" ] || fail "$1 is $value, not $2 ($3)"
}
# Sector $2 of image $1, in hex.
sector_hex() { dd if="$1" bs=512 skip="$2" count=1 status=none | od -An -v -tx1 | tr -d ' \n'; }
hex_of() { od -An -v -tx1 "$1" | tr -d ' \n'; }
times() {
  local s="" i
  for ((i = 0; i < $2; i++)); do s+=$1; done
  printf '%s' "$s"
}

IMG=$WORK/disk.img
mkfs.fat -C "$IMG" 1440 >/dev/null || fail "mkfs.fat"
times A 512 >"$WORK/a.sec"
times B 4096 >"$WORK/b8.sec"
start_diskette "$IMG" --no-host-time
LOOP=$(attach_diskette) && [ -n "$LOOP" ] || fail "no free loop device"
diskette_do reset-counts

# Every read comes to the server: 36 requests for the 36 sectors of
# cylinder 0, two more for sector 0 twice; no seek, and at least two
# revolutions.
dd if="$LOOP" of=/dev/null bs=512 count=36 iflag=direct status=none || fail "reading cylinder 0"
stat_is requests 36 "one request a sector"
stat_is sectors_read 36 "cylinder 0"
read_at 0 && read_at 0 || fail "reading sector 0"
stat_is requests 38 "sector 0 read twice"
stat_is seeks 0 "all on cylinder 0"
busy=$(diskette_stat busy_ms)
awk -v b="$busy" 'BEGIN { exit !(b >= 400 + 200 && b < 400 + 3 * 200) }' ||
  fail "busy_ms $busy for cylinder 0 and sector 0 twice"
read_at 2844 || fail "reading cylinder 79"
stat_is seeks 1 "one seek out"
stat_is cylinders_stepped 79 "cylinder 0 to 79"
stat_is cylinder 79 "the head"

# A write fault, at the write of its sector.
diskette_do "bad write 300"
write_at "$WORK/a.sec" 299 || fail "sector 299 could not be written"
! write_at "$WORK/a.sec" 300 || fail "sector 300 was written"
grep -q "error writing.*Input/output error" "$WORK/dd.err" || fail "dd's write did not fail: $(cat "$WORK/dd.err")"
grep -q "^[0-9.]* write 300 1 EIO" "$RIG_DIR/log" || fail "the server saw no write of sector 300"
[ "$(sector_hex "$IMG" 300)" = "$(times 00 512)" ] || fail "sector 300 changed"
# Sectors 296-303 in one request: 296-299 are written, the rest are not.
! write_at "$WORK/b8.sec" 37 4096 || fail "sectors 296-303 were written"
grep -q "^[0-9.]* write 296 8 EIO" "$RIG_DIR/log" || fail "the server saw no write of sectors 296-303"
[ "$(sector_hex "$IMG" 299)" = "$(times 42 512)" ] || fail "sector 299 was not written before the bad one"
[ "$(sector_hex "$IMG" 301)" = "$(times 00 512)" ] || fail "sector 301, past the bad one, was written"
stat_is failed_writes 2 "two writes over sector 300"

# A read fault, of its sector only, each time.
diskette_do "bad read 400"
read_at 399 || fail "sector 399 could not be read"
! read_at 400 || fail "sector 400 was read"
grep -q "Input/output error" "$WORK/dd.err" || fail "dd's read did not fail: $(cat "$WORK/dd.err")"
! read_at 400 || fail "sector 400 was read the second time"
read_at 401 || fail "sector 401 could not be read"
! read_at 50 4096 || fail "sectors 400-407 were read"
stat_is failed_reads 3 "three reads over sector 400"

# Written, but read back other: the first byte inverted, on the medium too.
diskette_do "bad differ 500"
write_at "$WORK/a.sec" 500 || fail "sector 500 could not be written"
read_at 500 || fail "sector 500 could not be read"
[ "$(hex_of "$WORK/got")" = "be$(times 41 511)" ] ||
  fail "sector 500 reads back $(hex_of "$WORK/got" | cut -c1-16)..."
[ "$(sector_hex "$IMG" 500)" = "$(hex_of "$WORK/got")" ] || fail "the image does not hold what sector 500 reads"
stat_is altered_sectors 1 "sector 500"

diskette_do "bad both 600"
! read_at 600 && ! write_at "$WORK/a.sec" 600 || fail "sector 600 was read or written"
diskette_do "good write 600"
write_at "$WORK/a.sec" 600 && ! read_at 600 || fail "good write took away other faults than the write's"
diskette_do good
read_at 400 && write_at "$WORK/a.sec" 300 && read_at 600 && write_at "$WORK/a.sec" 600 ||
  fail "a fault stayed after good"

# Another medium, through the same device: its bytes at once (none of the
# last medium's cached), its own faults (none).
cp "$IMG" "$WORK/other.img"
head -c 512 /dev/urandom | dd of="$WORK/other.img" bs=512 seek=10 conv=notrunc status=none
read_at 10 || fail "sector 10 could not be read"
diskette_do "bad read 11" "medium $WORK/other.img"
read_at 10 && [ "$(hex_of "$WORK/got")" = "$(sector_hex "$WORK/other.img" 10)" ] ||
  fail "sector 10 is not the other medium's"
read_at 11 || fail "the last medium's fault stayed"
truncate -s 737280 "$WORK/small.img"
! echo "medium $WORK/small.img" >"$RIG_DIR/mnt/control" 2>/dev/null || fail "a medium of another size was taken"

# Slow: a request takes the time the model gives it.
diskette_do "slow on"
read_at 0 || fail "reading sector 0"
start=$EPOCHREALTIME
read_at 2844 || fail "reading cylinder 79"
took=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print (b - a) * 1000 }')
spent=$(awk '$2 == "read" && $3 == 2844 { s = $6 } END { print s }' "$RIG_DIR/log")
awk -v t="$took" -v s="$spent" 'BEGIN { exit !(s >= 252 && t >= s) }' ||
  fail "a read of cylinder 79 took $took ms, the model $spent ms"
diskette_do "slow off"

# Dies at a sector: that request fails, and so does every one after it.
diskette_do "die-at 700"
read_at 699 || fail "sector 699 could not be read"
! read_at 700 || fail "sector 700 was read"
wait_diskette_end 5
[ "$DISKETTE_STATUS" = 3 ] || fail "the server ended with $DISKETTE_STATUS, not as one that died"
! read_at 0 && ! write_at "$WORK/a.sec" 1 || fail "the device still works without its server"
grep -q "read 700 1 dies" "$RIG_DIR/log" || fail "the log does not show the death"
cleanup_diskette
! findmnt -rn "$RIG_DIR/mnt" >/dev/null || fail "the dead file system is still mounted"
expect_let_go "$LOOP"

# A stop while the device is open: the server lets go of it once it is
# closed, then unmounts; nothing of it stays.
start_diskette "$IMG"
LOOP=$(attach_diskette) && [ -n "$LOOP" ] || fail "no free loop device"
(exec 3<"$LOOP" && sleep 0.5) &
holder=$!
sleep 0.1
stop_diskette
wait "$holder"
! losetup -l -n -O BACK-FILE | grep -qF "$RIG_DIR/mnt/disk" || fail "a loop device stayed on the disk file"
[ "$DISKETTE_STATUS" = 0 ] || fail "the stop ended with $DISKETTE_STATUS"

# Killed: every request fails.
start_diskette "$IMG"
LOOP=$(attach_diskette) && [ -n "$LOOP" ] || fail "no free loop device"
read_at 0 || fail "sector 0 could not be read"
kill_diskette
! read_at 0 || fail "the device still reads without its server"
cleanup_diskette
expect_let_go "$LOOP"
echo "PASS"
