#!/bin/bash
# Sector faults of the FUSE diskette (tests/rigs/diskette) as the program
# meets them on a device: drive, with a manifest: five files of 100,000
# bytes (200 sectors each; F1.DAT takes sectors 33-228, F2.DAT 229-424 ...).
#   - The issue's diskette: sectors 200-207 cannot be written. The run
#     completes on that one diskette: every file on it byte for byte,
#     fsck-clean, the eight clusters of those sectors (and only they)
#     marked bad, as the manifest's last line says; the writes the server
#     saw fail are over those sectors only.
#   - Under --verify, sector 300 keeps other bytes (NO DELETE), or sectors
#     300-307 cannot be read (DELETE): the run completes all the same, the
#     cluster of each such sector marked bad, every file on the diskette.
#   - FAT sector 5 cannot be written (eight files, whose FAT reaches it):
#     the diskette is not ready when its FAT goes out, put in again it is
#     refused (a beep, the prompt again); another diskette then takes every
#     file, and no line of the manifest names the first.
#   - Every sector fails: not ready at once; given up at the prompt, the
#     line under the screen says which sector.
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

ORIG=$WORK/orig
mkdir -p "$ORIG"
for i in 1 2 3 4 5 6 7 8; do head -c 100000 /dev/urandom >"$ORIG/f$i.dat"; done
IMG=$WORK/disk.img
DRIVE_LINK=$WORK/fd
M=$WORK/m.csv
FIVE="f1.dat f2.dat f3.dat f4.dat f5.dat"

# A fresh medium served with the fault given ($1, one command), a source of
# the files named in $2, and the program started onto it with the further
# arguments and a manifest, up to its first insert prompt.
start_run() {
  local fault=$1 files=$2 f
  shift 2
  cleanup_diskette
  rm -rf "$IMG" "$M" "$WORK/src"
  mkdir -p "$WORK/src"
  for f in $files; do cp -p "$ORIG/$f" "$WORK/src/"; done
  mkfs.fat -C "$IMG" 1440 >/dev/null || fail "mkfs.fat"
  start_diskette "$IMG" --do "$fault"
  LOOP=$(attach_diskette) && [ -n "$LOOP" ] || fail "no free loop device"
  point_link "$DRIVE_LINK" "$LOOP" || fail "linking $DRIVE_LINK"
  start_spanlet "$WORK/src" --drive A=device:"$DRIVE_LINK" --manifest "$M" "$@"
}

# The run's end: the summary, status 0, the device let go.
end_well() {
  wait_for "Spanlet has completed sucessfully!"
  [ "$(exit_status)" = 0 ] || fail "exit status $(exit_status), not 0"
  detach_loop "$LOOP" || fail "detaching $LOOP"
  stop_diskette
}

# The sectors of the clusters image $1 marks bad must be those given.
marked() {
  local img=$1
  shift
  local want="$# $*" got
  got=$(python3 "$HERE/../python/bad_clusters.py" "$img" | tr '\n' ' ' | sed 's/ $//')
  [ "$got" = "$want" ] || fail "$img marks $got as bad, not $want"
}

# The manifest against the diskette (device link = image) and the sources.
manifest_holds() { LC_ALL=C.UTF-8 python3 "$HERE/../python/manifest_check.py" "$M" "$DRIVE_LINK=$1" "$ORIG" >/dev/null ||
  fail "the manifest does not match $1"; }

names_on() { mdir -b -i "$1" :: 2>/dev/null | sed 's#^::/##' | tr -d ' ' | tr '\n' ' ' | sed 's/ $//'; }

# --- the issue's diskette: sectors that cannot be written --------------------------------
start_run "bad write 200-207" "$FIVE"
keys 8
wait_for "Insert disk into DESTINATION drive"
keys Enter
end_well
# shellcheck disable=SC2086
image_holds "$IMG" "$WORK/src" $FIVE
marked "$IMG" 200 201 202 203 204 205 206 207
manifest_holds "$IMG"
# The last file line (the run's own end line names no DOS name).
last_file_line=$(awk -F, '$4 != ""' "$M" | tail -1)
[ "$(echo "$last_file_line" | awk -F, '{ print $NF }' | tr -d '\r')" = 8 ] || fail "the manifest's last line: $last_file_line"
awk '$2 == "write" && $NF ~ /EIO/ && !($3 <= 207 && $3 + $4 > 200) { print; bad = 1 } END { exit bad }' "$RIG_DIR/log" ||
  fail "a write failed that covers no bad sector"
echo "sectors 200-207 refuse writes: the five files on the one diskette, its eight clusters marked"

# --- a sector that keeps other bytes, under --verify -----------------------------------
start_run "bad differ 300" "$FIVE" --verify
keys 8
wait_for "Insert disk into DESTINATION drive"
keys Enter
end_well
# shellcheck disable=SC2086
image_holds "$IMG" "$WORK/src" $FIVE
marked "$IMG" 300
manifest_holds "$IMG"
(($(diskette_stat altered_sectors) >= 1)) || fail "the server altered no sector"
echo "sector 300 keeps other bytes, --verify: the five files on the diskette, its cluster marked"

# --- sectors that cannot be read, under --verify and DELETE ----------------------------
start_run "bad read 300-307" "$FIVE" --verify
set_delete
keys 8
wait_for "Insert disk into DESTINATION drive"
keys Enter
end_well
# shellcheck disable=SC2086
image_holds "$IMG" "$ORIG" $FIVE
marked "$IMG" 300 301 302 303 304 305 306 307
manifest_holds "$IMG"
[ -z "$(ls "$WORK/src")" ] || fail "sources left: $(ls "$WORK/src")"
(($(diskette_stat failed_reads) >= 1)) || fail "no read failed at the server"
echo "sectors 300-307 cannot be read, --verify, DELETE: the five files moved onto the diskette"

# --- a FAT sector that cannot be written -------------------------------------------------
start_run "bad write 5" "f1.dat f2.dat f3.dat f4.dat f5.dat f6.dat f7.dat f8.dat"
keys 8
wait_for "Insert disk into DESTINATION drive"
watch_bells "$WORK/bells"
keys Enter
# Its FAT refused at the diskette's end, the diskette is not ready: the
# prompt asks for the next; the same diskette again is refused (a beep).
wait_for "There are a total of  8 files to copy."
wait_for "Insert disk into DESTINATION drive"
keys Enter
wait_for_bells 1
wait_for "Insert disk into DESTINATION drive"
mkfs.fat -C "$WORK/second.img" 1440 >/dev/null || fail "mkfs.fat"
diskette_do "medium $WORK/second.img"
keys Enter
end_well
[ "$(names_on "$IMG")" = "" ] || fail "the first diskette lists $(names_on "$IMG")"
image_holds "$WORK/second.img" "$WORK/src" f1.dat f2.dat f3.dat f4.dat f5.dat f6.dat f7.dat f8.dat
manifest_holds "$WORK/second.img"
# Every file line (the run's own lines name no disk nor DOS name).
awk -F, 'NR > 1 && $4 != "" && $2 != 2 { print; bad = 1 } END { exit bad }' "$M" || fail "a line names another disk than the second"
awk '$2 == "write" && $NF ~ /EIO/ && !($3 <= 5 && $3 + $4 > 5) { print; bad = 1 } END { exit bad }' "$RIG_DIR/log" ||
  fail "a write failed that covers no bad sector"
echo "FAT sector 5 cannot be written: the diskette refused, another takes the eight files"

# --- every sector fails -----------------------------------------------------------------
start_run "bad both 0-2879" "$FIVE"
keys 8
wait_for "Insert disk into DESTINATION drive"
watch_bells "$WORK/bells"
keys Enter
wait_for_bells 1
give_up_at_prompt
[ "$(exit_status)" = 3 ] || fail "exit status $(exit_status), not 3"
PANE=$(closing_lines)
want="spanlet: A: was not ready: $DRIVE_LINK: the boot sector (sector 0) cannot be read: use another diskette"
grep -qxF -- "$want" <<<"$PANE" || { echo "$PANE" | sed 's/^/| /'; fail "no line \"$want\""; }
grep -q " write " "$RIG_DIR/log" && fail "the program wrote to a diskette it could not read"
detach_loop "$LOOP" || fail "detaching $LOOP"
stop_diskette
echo "every sector fails: not ready at once, the reason under the screen"

# --- a FAT sector that cannot be read --------------------------------------------------
start_run "bad read 1" "$FIVE"
keys 8
wait_for "Insert disk into DESTINATION drive"
cp "$IMG" "$WORK/before.img"
watch_bells "$WORK/bells"
keys Enter
wait_for_bells 1
wait_for "Insert disk into DESTINATION drive"
cmp -s "$IMG" "$WORK/before.img" || fail "the medium whose FAT cannot be read was written"
diskette_do good
keys Enter
end_well
# shellcheck disable=SC2086
image_holds "$IMG" "$WORK/src" $FIVE
echo "a FAT that cannot be read: not ready, untouched; ready once the fault is gone"
echo "PASS"
