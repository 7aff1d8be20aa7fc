#!/bin/bash
# A whole run with the default drives: the files land on FAT12 images in
# floppies/A that fsck.fat finds clean and mtools reads back byte for byte.
# The first image was made and filled by the standard tools beforehand, so
# EXPERT sees its file, asks, and erases it.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_run_images_$$"
E2E_SESSION=run
E2E_WAIT=20
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"

SRC=$WORK/src
mkdir -p "$SRC/floppies/A"
head -c 600000 /dev/urandom >"$SRC/f1.dat"
head -c 900000 /dev/urandom >"$SRC/f2.dat"
head -c 500000 /dev/urandom >"$SRC/f3.dat"
IMG1=$SRC/floppies/A/DISK001.IMG
IMG2=$SRC/floppies/A/DISK002.IMG
mkfs.fat -C "$IMG1" 1440 >/dev/null || fail "mkfs.fat"
echo "left over" >"$WORK/old.txt"
mcopy -i "$IMG1" "$WORK/old.txt" ::OLD.TXT || fail "mcopy into the image"

tmux -L "$E2E_SOCK" new-session -d -s run -x 80 -y 25 \
  "cd '$SRC' && TERM=xterm-256color '$BIN'; echo \$? >'$WORK/status'; tail -f /dev/null"
wait_for "LICENCE"
keys Escape
wait_for "Execute Routine"
keys 8
wait_for "Insert disk into DESTINATION drive"
keys Enter
wait_for "This disk has files on it! Do you want to use it anyway?"
keys Enter
# The erase and the copies of the first disk; then the second prompt.
for _ in $(seq 1 200); do
  mdir -b -i "$IMG1" :: 2>/dev/null | grep -q F3.DAT && break
  sleep 0.1
done
wait_for "Insert disk into DESTINATION drive"
keys Enter
wait_for "Spanlet has completed sucessfully!"
wait_for_file "$WORK/status"
[ "$(cat "$WORK/status")" = 0 ] || fail "exit status $(cat "$WORK/status")"

for img in "$IMG1" "$IMG2"; do
  fsck.fat -n "$img" >"$WORK/fsck.log" 2>&1 || { cat "$WORK/fsck.log"; fail "fsck.fat on $img"; }
done
[ "$(mdir -b -i "$IMG1" :: | sed 's#^::/##' | tr -d ' ')" = "$(printf 'F1.DAT\nF3.DAT')" ] ||
  fail "DISK001.IMG holds: $(mdir -b -i "$IMG1" ::)"
[ "$(mdir -b -i "$IMG2" :: | sed 's#^::/##' | tr -d ' ')" = "F2.DAT" ] ||
  fail "DISK002.IMG holds: $(mdir -b -i "$IMG2" ::)"
mcopy -n -i "$IMG1" ::F1.DAT "$WORK/x1" && cmp -s "$WORK/x1" "$SRC/f1.dat" || fail "F1.DAT differs"
mcopy -n -i "$IMG1" ::F3.DAT "$WORK/x3" && cmp -s "$WORK/x3" "$SRC/f3.dat" || fail "F3.DAT differs"
mcopy -n -i "$IMG2" ::F2.DAT "$WORK/x2" && cmp -s "$WORK/x2" "$SRC/f2.dat" || fail "F2.DAT differs"
echo "PASS"
