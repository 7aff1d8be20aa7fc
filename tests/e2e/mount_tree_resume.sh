#!/bin/bash
# A tree with long names onto mount: media of another file system than FAT
# (tmpfs media of 1440 KiB, one mounted at the mount point for each
# prompt): a folder made again on a later medium is recorded under the name
# the medium holds it by (D\B.BIN, as the medium alone names it), so a run
# cut off there (kill -9) and resumed knows the medium in the drive as its
# last disk, without the has-files question, and goes on to the next.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_mount_tree_resume_$$"
E2E_SESSION=run
E2E_WAIT=20
cleanup() {
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  umount "$WORK/mnt" 2>/dev/null
  for n in 1 2 3; do umount "$WORK/media/$n" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e_run.sh"
[ "$(id -u)" = 0 ] || skip "mounting needs root"

mkdir -p "$WORK/src/d" "$WORK/mnt" "$WORK/media/1" "$WORK/media/2" "$WORK/media/3"
for n in 1 2 3; do
  mount -t tmpfs -o size=1440k spanlet-e2e "$WORK/media/$n" || skip "no tmpfs could be mounted"
done
# Each needs a medium of its own.
for f in a b c; do head -c 900000 /dev/urandom >"$WORK/src/d/$f.bin"; done
SET=$WORK/set.csv
MEDIUM=0

# The next medium goes in at the mount point.
insert() {
  umount "$WORK/mnt" 2>/dev/null
  MEDIUM=$1
  mount --bind "$WORK/media/$1" "$WORK/mnt" || fail "mounting medium $1"
}
# Polls until the record holds $1 lines of copied files and the prompt shows.
wait_for_copied() {
  local deadline=$((SECONDS + E2E_WAIT))
  until [ "$(grep -c ',copied,' "$SET" 2>/dev/null)" = "$1" ]; do
    ((SECONDS < deadline)) || fail "$1 files were not copied: $(cat "$SET")"
    sleep 0.05
  done
  wait_for "Insert disk into DESTINATION drive"
}

start_spanlet "$WORK/src" -r --long-names --drive "C=$WORK/src" --drive "A=mount:$WORK/mnt" --manifest "$SET"
keys 8
wait_for "Insert disk into DESTINATION drive"
insert 1
keys Enter
wait_for_copied 1
insert 2
keys Enter
wait_for_copied 2
kill -KILL "$(program_pid)"
wait_for_file "$STATUS"
names=$(python3 -c 'import csv, sys
print(" ".join(r["disk"] + ":" + r["dos_name"] for r in csv.DictReader(open(sys.argv[1], newline="")) if r["dos_name"]))' "$SET")
[ "$names" = '1:D\A.BIN 2:D\B.BIN' ] || fail "the record names: $names"
[ -f "$WORK/media/2/d/b.bin" ] || fail "medium 2 holds: $(find "$WORK/media/2")"

# Resumed with medium 2 still in: the run's last disk, filled further
# without a question; medium 3 takes the rest.
start_spanlet "$WORK/src" --manifest "$SET" --resume
keys 8
wait_for "Insert disk into DESTINATION drive"
keys Enter
# The menu goes as the run starts; medium 2, full, brings the next prompt
# (or, not known for the run's, the has-files question).
wait_gone "[9] Quit Program"
deadline=$((SECONDS + E2E_WAIT))
until screen | grep -qF "Insert disk into DESTINATION drive"; do
  ((SECONDS < deadline)) || fail "no prompt after medium 2"
  screen | grep -qF "This disk has files on it!" && fail "the run's own last disk was taken for another one"
  sleep 0.05
done
insert 3
keys Enter
wait_for "Spanlet has completed sucessfully!"
[ "$(exit_status)" = 0 ] || fail "the resume ended with status $(cat "$STATUS")"
cmp -s "$WORK/media/3/d/c.bin" "$WORK/src/d/c.bin" || fail "c.bin is not on medium 3"
grep -q '^[^,]*,3,[^,]*,D\\C.BIN,d/c.bin,' "$SET" || fail "the record of c.bin: $(grep c.bin "$SET")"
echo "PASS"
