#!/bin/bash
# While the program waits for the user it holds nothing open in its source
# folder: the source is a medium mounted for the test (a tmpfs) and named
# as drive C; once the first disk has taken a file, the medium can be
# unmounted while the insert prompt for the second disk is up, and the
# user's Esc then ends the run as ever (status 3) with the first disk
# holding its file.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_unmount_at_prompt_$$"
E2E_SESSION=run
E2E_WAIT=20
cleanup() {
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  mountpoint -q "$WORK/src" 2>/dev/null && umount "$WORK/src"
  rm -rf "$WORK"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"

mkdir -p "$WORK/src"
[ "$(id -u)" = 0 ] && mount -t tmpfs -o size=4m spanlet-e2e "$WORK/src" 2>/dev/null ||
  skip "no tmpfs can be mounted here (needs root)"
head -c 900000 /dev/urandom >"$WORK/src/f1.dat"
head -c 900000 /dev/urandom >"$WORK/src/f2.dat"
cp "$WORK/src/f1.dat" "$WORK/f1.orig"
# The program runs from outside the medium: its current directory would
# hold it too.
tmux -L "$E2E_SOCK" new-session -d -s run -x 80 -y 25 \
  "cd '$WORK' && TERM=xterm-256color '$BIN' --drive 'C=$WORK/src' --drive 'A=images:$WORK/A'; echo \$? >'$WORK/status'; tail -f /dev/null"
wait_for "LICENCE"
keys Escape
wait_for "Execute Routine"
keys 8
wait_for "Insert disk into DESTINATION drive"
keys Enter
# The copy of the first disk, then the second prompt.
for _ in $(seq 1 200); do
  mdir -b -i "$WORK/A/DISK001.IMG" :: 2>/dev/null | grep -q F1.DAT && break
  sleep 0.05
done
wait_for "Insert disk into DESTINATION drive"
out=$(umount "$WORK/src" 2>&1) || fail "the source medium could not be unmounted at the prompt: $out"
keys Escape
wait_for_file "$WORK/status"
[ "$(cat "$WORK/status")" = 3 ] || fail "exit status $(cat "$WORK/status"), not 3"
mcopy -n -i "$WORK/A/DISK001.IMG" ::F1.DAT "$WORK/f1.back" || fail "no F1.DAT on the first disk"
cmp -s "$WORK/f1.back" "$WORK/f1.orig" || fail "F1.DAT differs"
echo "PASS"
