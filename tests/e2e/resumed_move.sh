#!/bin/bash
# A move of a tree (-r, copy option DELETE) cut off by kill -9, then
# resumed from another folder with nothing but --manifest FILE --resume:
# the run's record gives the resume its source, options and destination,
# the menu shows the run's own settings (a move stays a move) and says it
# is a resume and which disk goes in first, and the resumed run moves the
# rest, subfolders and all. An option given that the run did not have ends
# the program at start-up (status 2, one line naming it); resumed once more,
# with nothing left, the run is complete (status 0).
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_resumed_move_$$"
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
command -v mcopy >/dev/null || skip "mtools is not installed"

SRC=$WORK/src
DISKS=$WORK/disks
SET=$WORK/set.csv
mkdir -p "$SRC/DATA/SUB" "$WORK/here" "$WORK/elsewhere"
# Two files fill a 1.44M image: five files, three disks.
for n in 1 2 3; do head -c 600000 /dev/urandom >"$SRC/DATA/f$n.dat"; done
for n in 1 2; do head -c 600000 /dev/urandom >"$SRC/DATA/SUB/g$n.dat"; done
cp -a "$SRC/DATA" "$WORK/originals"

# --- the move, killed at the prompt for its second disk ------------------------------
start_spanlet "$WORK/here" -r --drive "C=$SRC" --drive "A=images:$DISKS:1.44M" --manifest "$SET"
set_directory DATA
set_delete
keys 8
wait_for "Insert disk into DESTINATION drive"
keys Enter
deadline=$((SECONDS + E2E_WAIT))
until [ "$(grep -c ',moved,' "$SET")" = 2 ]; do
  ((SECONDS < deadline)) || fail "the first disk's files were not moved: $(cat "$SET")"
  sleep 0.05
done
wait_for "Insert disk into DESTINATION drive"
kill -KILL "$(program_pid)"
wait_for_file "$STATUS"
volume=$(mdir -i "$DISKS/DISK001.IMG" :: | sed -n 's/^ Volume Serial Number is //p' | tr -d '\r')

# --- an option the run did not have -------------------------------------------------------
status=0
(cd "$WORK/elsewhere" && "$BIN" --manifest "$SET" --resume --long-names </dev/null >"$WORK/out" 2>"$WORK/err") || status=$?
[ "$status" = 2 ] || fail "--resume --long-names: status $status, not 2"
grep -qxF "spanlet: --resume: the run resumed was made without --long-names: leave it out (a resume takes the run's own options)" \
  "$WORK/err" || fail "--resume --long-names said: $(cat "$WORK/err")"

# --- resumed from another folder, the record alone telling what and where -----------------
start_spanlet "$WORK/elsewhere" --manifest "$SET" --resume
expect_text "[2] Source Directory           \\DATA"
expect_text "[5] Copy Options               DELETE"
row 24 | grep -qE "^ *Resuming the run of [0-9-]{10} [0-9:]{8}: disk 1 \\($volume\\) goes in first *\$" ||
  fail "row 24 says: $(row 24)"
keys 8
enter_until_done
wait_for "Spanlet has completed sucessfully!"
[ "$(exit_status)" = 0 ] || fail "the resume ended with status $(cat "$STATUS")"
[ -z "$(find "$SRC/DATA" -type f)" ] || fail "the resumed move left $(find "$SRC/DATA" -type f)"
[ "$(grep -c ',moved,' "$SET")" = 5 ] || fail "the record after the resume: $(cat "$SET")"
[ ! -e "$WORK/elsewhere/floppies" ] || fail "the resume made disks where it was started"
# Every file on a disk of the set, byte for byte, in its folder.
for f in f1 f2 f3 SUB/g1 SUB/g2; do
  found=""
  for img in "$DISKS"/DISK00*.IMG; do
    mcopy -n -i "$img" "::${f^^}.DAT" "$WORK/back" 2>/dev/null && cmp -s "$WORK/back" "$WORK/originals/$f.dat" && found=$img
  done
  [ -n "$found" ] || fail "$f.dat is on no disk of the set"
done

# --- resumed once more: nothing is left, the run is complete -------------------------------
start_spanlet "$WORK/elsewhere" --manifest "$SET" --resume
keys 8
wait_for "Spanlet found the run complete: nothing was left to copy."
[ "$(exit_status)" = 0 ] || fail "a resume with nothing left ended with status $(cat "$STATUS")"
echo "PASS"
