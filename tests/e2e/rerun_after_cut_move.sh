#!/bin/bash
# A move cut off (kill -9 at the prompt for its second disk), then started
# again by mistake without --resume on the same manifest: the program does
# not start (status 2, the line names --resume) and the disk of the move is
# untouched. Resumed, the move ends; the record says so. A later run on
# that record, given the disks of the move again (an image changer puts
# them in first), never erases nor writes them: each is not ready, a run
# given up there says why, and the next run's files go to a disk of their
# own.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_rerun_after_cut_move_$$"
E2E_SESSION=run
E2E_WAIT=20
cleanup() {
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e_run.sh"
command -v mdir >/dev/null || skip "mtools is not installed"

SRC=$WORK/src
DISKS=$WORK/disks
SET=$WORK/set.csv
mkdir -p "$SRC/DATA" "$DISKS"
# Two of them fill a 1.44M image: four files, two disks.
for n in 1 2 3 4; do head -c 600000 /dev/urandom >"$SRC/DATA/f$n.dat"; done
cp -a "$SRC/DATA" "$WORK/originals"
RUN=(--drive "C=$SRC" --drive "A=images:$DISKS:1.44M" --manifest "$SET")

# --- the move, cut off at the prompt for its second disk -------------------------
start_spanlet "$SRC" "${RUN[@]}"
set_directory DATA
set_delete
keys 8
wait_for "Insert disk into DESTINATION drive"
keys Enter
# Both files of the first disk are moved, then the prompt for the second.
deadline=$((SECONDS + E2E_WAIT))
until [ "$(grep -c ',moved,' "$SET")" = 2 ]; do
  ((SECONDS < deadline)) || fail "the first disk's files were not moved: $(cat "$SET")"
  sleep 0.05
done
wait_for "Insert disk into DESTINATION drive"
[ -e "$DISKS/DISK002.IMG" ] && fail "the second disk was taken before its prompt was answered"
kill -KILL "$(program_pid)"
wait_for_file "$STATUS"
[ "$(grep -c ',moved,' "$SET")" = 2 ] || fail "the record of the cut-off move: $(cat "$SET")"
[ "$(ls "$SRC/DATA" | wc -l)" = 2 ] || fail "the move left $(ls "$SRC/DATA")"
cp "$DISKS/DISK001.IMG" "$WORK/disk1.before"

# --- started again without --resume ---------------------------------------------------
status=0
"$BIN" "${RUN[@]}" </dev/null >"$WORK/out" 2>"$WORK/err" || status=$?
[ "$status" = 2 ] || fail "a new run on the unfinished record: status $status, not 2"
grep -qxF "spanlet: the last run in $SET did not finish: --resume goes on with it" "$WORK/err" ||
  fail "it said: $(cat "$WORK/err")"
cmp -s "$DISKS/DISK001.IMG" "$WORK/disk1.before" || fail "the refused run changed the disk of the move"

# --- resumed, the move ends --------------------------------------------------------------
start_spanlet "$SRC" "${RUN[@]}" --resume
set_directory DATA
set_delete
keys 8
enter_until_done
wait_for "Spanlet has completed sucessfully!"
[ "$(exit_status)" = 0 ] || fail "the resume ended with status $(cat "$STATUS")"
[ -z "$(ls -A "$SRC/DATA")" ] || fail "the resumed move left $(ls "$SRC/DATA")"
[ "$(grep -c ',moved,' "$SET")" = 4 ] || fail "the record after the resume: $(cat "$SET")"
tail -1 "$SET" | grep -q ',run ended: completed,' || fail "the record does not end: $(tail -1 "$SET")"
cp "$DISKS/DISK001.IMG" "$WORK/disk1.before"
cp "$DISKS/DISK002.IMG" "$WORK/disk2.before"

# --- a later run on that record, EXPERT: the disks of the move come first ---------------
echo "a later file" >"$SRC/DATA/later.txt"
start_spanlet "$SRC" "${RUN[@]}"
set_directory DATA
keys 8
wait_for "Insert disk into DESTINATION drive"
keys Enter
# DISK001 is not ready: the prompt again, row 25 saying why within the
# row; given up there, the line under the screen says it in full.
volume=$(mdir -i "$WORK/disk1.before" :: | sed -n 's/^ Volume Serial Number is //p' | tr -d '\r')
moved_at=$(sed -n '2s/,.*//p' "$SET")
shown_at=$(echo "${moved_at:0:19}" | tr T ' ')
wait_for "A: not ready: disk 1 of the $shown_at move, never written: $volume"
give_up_at_prompt
[ "$(cat "$STATUS")" = 3 ] || fail "given up: status $(cat "$STATUS"), not 3"
closing_lines |
  grep -qxF "spanlet: A: was not ready: the disk in it is disk 1 of the run of $moved_at ($volume), which moved files there: it is never erased nor written" ||
  fail "no line under the screen that says why"

start_spanlet "$SRC" "${RUN[@]}"
set_directory DATA
keys 8
enter_until_done
wait_for "Spanlet has completed sucessfully!"
[ "$(exit_status)" = 0 ] || fail "the later run ended with status $(cat "$STATUS")"
cmp -s "$DISKS/DISK001.IMG" "$WORK/disk1.before" || fail "the later run changed DISK001.IMG"
cmp -s "$DISKS/DISK002.IMG" "$WORK/disk2.before" || fail "the later run changed DISK002.IMG"
image_holds "$DISKS/DISK003.IMG" "$SRC/DATA" later.txt
for n in 1 2; do
  mcopy -n -i "$DISKS/DISK001.IMG" "::F$n.DAT" "$WORK/back" && cmp -s "$WORK/back" "$WORK/originals/f$n.dat" ||
    fail "f$n.dat is not on DISK001.IMG as it was moved"
done
echo "PASS"
