#!/bin/bash
# A restore from old diskettes: sets copied onto images are served by the
# FUSE diskette (tests/rigs/diskette) behind a loop device, read back with
# --restore from device: drives, with a manifest.
#   - Bad sectors: one in the middle of f3.dat, and the first sector of the
#     first FAT. The restore reads the FAT from its second copy, names
#     f3.dat with its disk and the sector (each of the two sectors read
#     three times alone, no more), asks for the disk again once all are
#     read (s: no copy), restores every other file byte for byte, writes
#     nothing under f3.dat's name, leaves the medium as it was, and ends
#     with status 1.
#   - A second copy: big.bin in two pieces over two disks, a sector of the
#     second piece bad. Asked for again, a copy of disk 2 (another image,
#     swapped in at the question) gives the piece: big.bin comes back
#     whole, status 0.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_restore_old_diskettes_$$"
E2E_SESSION=old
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
# shellcheck source=../support/e2e_restore.sh
source "$HERE/../support/e2e_restore.sh"
# shellcheck source=../support/loop.sh
source "$HERE/../support/loop.sh"
# shellcheck source=../rigs/diskette/rig.sh
source "$HERE/../rigs/diskette/rig.sh"
need_loop_devices
need_diskette_rig
command -v mshowfat >/dev/null || skip "mtools is not installed"

DRIVE_LINK=$WORK/fd

# A field of the manifest $1's line for source $2 (and piece $3, "" for a
# whole file): dos_name, disk, volume ...
manifest_field() {
  python3 - "$@" <<'EOF'
import csv, sys
path, source, piece, field = sys.argv[1:5]
for row in csv.DictReader(open(path, newline="", encoding="utf-8")):
    if row["source_name"] == source and row["piece"] == piece:
        value = row[field]
print(value)
EOF
}

# The first sector of the data of file $2 (an 8.3 name in the root) on
# 1.44M image $1: its first cluster c is sector 31 + c.
first_sector() {
  local clusters
  clusters=$(mshowfat -i "$1" "::$2") || fail "mshowfat $2"
  clusters=${clusters##*<}
  echo $((31 + ${clusters%%[-> ]*}))
}

# The reads of sector $1 alone the server saw fail.
failed_alone() { awk -v s="$1" '$2 == "read" && $3 == s && $4 == 1 && $5 == "EIO"' "$RIG_DIR/log" | wc -l; }

# Serves image $1 behind a loop device the drive's link names.
serve() {
  start_diskette "$@"
  LOOP=$(attach_diskette) && [ -n "$LOOP" ] || fail "no free loop device"
  point_link "$DRIVE_LINK" "$LOOP" || fail "linking $DRIVE_LINK"
}

done_with_diskette() {
  detach_loop "$LOOP" || fail "detaching $LOOP"
  LOOP=""
  stop_diskette
}

# --- bad sectors: a file's, and the first FAT's --------------------------------------------
SRC=$WORK/src
mkdir -p "$SRC/docs"
for k in 1 2 3 4 5; do head -c 100000 /dev/urandom >"$SRC/f$k.dat"; done
echo "notes" >"$SRC/docs/notes.txt"
copy_run_onto_images "$SRC" "$WORK/fl" -r --manifest "$WORK/m.csv"
[ "$(find "$WORK/fl" -name 'DISK*.IMG' | wc -l)" = 1 ] || fail "the set is not on one disk"
cp "$WORK/fl/DISK001.IMG" "$WORK/d1.img"
f3=$(manifest_field "$WORK/m.csv" f3.dat "" dos_name)
bad=$(($(first_sector "$WORK/d1.img" "$f3") + 100))
volume=$(manifest_field "$WORK/m.csv" f3.dat "" volume)
serve "$WORK/d1.img" --do "bad read $bad,1"
start_restore --restore "$WORK/out" --drive A=device:"$DRIVE_LINK" --manifest "$WORK/m.csv"
wait_for "Insert disk 1 of 1 (volume $volume) into A: and press Enter; s skips it, q stops"
keys Enter
wait_for "1 file could not be read whole from disk 1: a copy of that disk can give what is missing."
wait_for "Insert disk 1 of 1 (volume $volume) again, or a copy of it, into A: and press Enter;"
keys s Enter
status=$(restore_status)
[ "$status" = 1 ] || fail "exit status $status, not 1: $(cat "$RESTORE_OUT")"
want="f3.dat, disk 1: damaged: sector $bad of the disk cannot be read (3 tries)"
[ "$(head -1 "$RESTORE_OUT")" = "$want" ] || fail "the report: $(cat "$RESTORE_OUT")"
grep -qxF "Restored 5 of 6 files, 400,006 bytes, from 1 disk into \"$WORK/out\"; 1 not restored." "$RESTORE_OUT" ||
  fail "totals: $(cat "$RESTORE_OUT")"
for f in f1.dat f2.dat f4.dat f5.dat docs/notes.txt; do
  cmp -s "$SRC/$f" "$WORK/out/$f" || fail "$f did not come back byte for byte"
done
[ ! -e "$WORK/out/f3.dat" ] || fail "something was written under f3.dat's name"
no_temporary_files "$WORK/out"
[ "$(failed_alone "$bad")" = 3 ] || fail "sector $bad was read alone in vain $(failed_alone "$bad") times, not 3"
[ "$(failed_alone 1)" = 3 ] || fail "FAT sector 1 was read alone in vain $(failed_alone 1) times, not 3"
awk '$2 == "read" && $5 == "EIO" && !($3 <= b && $3 + $4 > b) && !($3 <= 1 && $3 + $4 > 1) { print; bad = 1 }
  END { exit bad }' b="$bad" "$RIG_DIR/log" || fail "a read failed that covers no bad sector"
! grep -q " write " "$RIG_DIR/log" || fail "the restore wrote to the diskette"
done_with_diskette
cmp -s "$WORK/d1.img" "$WORK/fl/DISK001.IMG" || fail "the medium changed"
echo "bad sectors: f3.dat named with disk 1 and sector $bad, the FAT read from its copy, the rest restored"

# --- a copy of a disk gives the piece its disk could not ---------------------------------------
SRC2=$WORK/src2
mkdir -p "$SRC2"
head -c 2000000 /dev/urandom >"$SRC2/big.bin"
echo "small" >"$SRC2/small.txt"
copy_run_onto_images "$SRC2" "$WORK/fl2" --split --manifest "$WORK/m2.csv"
[ "$(manifest_field "$WORK/m2.csv" big.bin 2/2 disk)" = 2 ] || fail "big.bin's second piece is not on disk 2"
piece=$(manifest_field "$WORK/m2.csv" big.bin 2/2 dos_name)
volume1=$(manifest_field "$WORK/m2.csv" big.bin 1/2 volume)
volume2=$(manifest_field "$WORK/m2.csv" big.bin 2/2 volume)
cp "$WORK/fl2/DISK001.IMG" "$WORK/a1.img"
cp "$WORK/fl2/DISK002.IMG" "$WORK/a2.img"
cp "$WORK/fl2/DISK002.IMG" "$WORK/copy2.img"
bad=$(($(first_sector "$WORK/a2.img" "$piece") + 7))
serve "$WORK/a1.img"
start_restore --restore "$WORK/out2" --drive A=device:"$DRIVE_LINK" --manifest "$WORK/m2.csv"
wait_for "Insert disk 1 of 2 (volume $volume1) into A: and press Enter; s skips it, q stops"
keys Enter
wait_for "Insert disk 2 of 2 (volume $volume2) into A: and press Enter; s skips it, q stops"
diskette_do "medium $WORK/a2.img" "bad read $bad"
keys Enter
wait_for "1 file could not be read whole from disk 2: a copy of that disk can give what is missing."
wait_for "Insert disk 2 of 2 (volume $volume2) again, or a copy of it, into A: and press Enter;"
diskette_do "medium $WORK/copy2.img"
keys Enter
wait_for "The disk in A: is disk 2 again: only what is still missing is read."
status=$(restore_status)
[ "$status" = 0 ] || fail "exit status $status, not 0: $(cat "$RESTORE_OUT")"
grep -qxF "Restored 2 of 2 files, 2,000,006 bytes, from 3 disks into \"$WORK/out2\"." "$RESTORE_OUT" ||
  fail "totals: $(cat "$RESTORE_OUT")"
diff -r "$SRC2" "$WORK/out2" || fail "the restored set differs"
no_temporary_files "$WORK/out2"
[ "$(failed_alone "$bad")" = 3 ] || fail "sector $bad was read alone in vain $(failed_alone "$bad") times, not 3"
done_with_diskette
cmp -s "$WORK/a2.img" "$WORK/fl2/DISK002.IMG" || fail "disk 2 changed"
echo "a piece disk 2 could not give came from a copy of it: big.bin whole"
echo "PASS"
