#!/bin/bash
# Telling disks apart: a run with --label PHOTOS over two 720K images.
# While the program asks for a disk, the terminal's title (tmux's pane
# title) names the disk it wants, "Spanlet: disk 1", then "Spanlet: disk
# 2"; answered, the pane has its own title back, and so at the end. Each
# image is labelled "PHOTOS 001", "PHOTOS 002" in its root and its boot
# sector, as mtools and a look at the boot sector show, and is fsck-clean.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_labels_$$"
E2E_SESSION=labels
E2E_WAIT=20
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
SUPPORT="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support"
# shellcheck source=../support/e2e.sh
source "$SUPPORT/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$SUPPORT/e2e_run.sh"

SRC=$WORK/src
mkdir -p "$SRC"
head -c 500000 /dev/urandom >"$SRC/one.jpg"
head -c 500000 /dev/urandom >"$SRC/two.jpg"

title() { tmux -L "$E2E_SOCK" display -p -t "$E2E_SESSION" '#{pane_title}'; }
wait_for_title() {
  local deadline=$((SECONDS + E2E_WAIT))
  until [ "$(title)" = "$1" ]; do
    ((SECONDS < deadline)) || fail "the title is \"$(title)\", not \"$1\""
    sleep 0.05
  done
}

start_spanlet "$SRC" --drive A=images:"$WORK/fl:720K" --label photos
tmux -L "$E2E_SOCK" select-pane -t "$E2E_SESSION" -T "the user's own"
keys 8
wait_for "Insert disk into DESTINATION drive"
wait_for_title "Spanlet: disk 1"
keys Enter
wait_for "Insert disk into DESTINATION drive"
wait_for_title "Spanlet: disk 2"
keys Enter
wait_for "Spanlet has completed sucessfully!"
wait_for_title "the user's own"
[ "$(exit_status)" = 0 ] || fail "exit status $(exit_status)"

for n in 1 2; do
  img=$(printf '%s/fl/DISK%03d.IMG' "$WORK" "$n")
  fsck.fat -n "$img" >"$WORK/fsck.log" 2>&1 || { cat "$WORK/fsck.log"; fail "fsck.fat on $img"; }
  mlabel -s -i "$img" :: | grep -qx " Volume label is PHOTOS 00$n *" || fail "$img: $(mlabel -s -i "$img" ::)"
  [ "$(dd if="$img" bs=1 skip=43 count=11 status=none)" = "PHOTOS 00$n " ] ||
    fail "$img's boot sector: $(dd if="$img" bs=1 skip=43 count=11 status=none)"
done
echo "PASS"
