#!/bin/bash
# A tree with long names and old dates (-r --long-names --keep-dates):
# onto FAT12 images, mtools reads the names back as the host has them and
# mcopy -m the times, fsck.fat finds nothing wrong; onto folder disks the
# files take their host names and the same times.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_long_names_$$"
E2E_SESSION=names
E2E_WAIT=30
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
SUPPORT="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support"
# shellcheck source=../support/e2e.sh
source "$SUPPORT/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$SUPPORT/e2e_run.sh"

# Answers insert-disk prompts until the run ends (see tree_images.sh).
feed_disks() {
  local first=$1 k=0
  while :; do
    local deadline=$((SECONDS + 60))
    until screen | grep -qE "Insert disk into DESTINATION drive|Spanlet has completed|Spanlet completed with"; do
      ((SECONDS < deadline)) || fail "neither a prompt nor the end"
      sleep 0.05
    done
    screen | grep -qF "Insert disk into DESTINATION drive" || break
    k=$((k + 1))
    keys Enter
    local disk
    disk=$(printf "$first" "$k")
    local until=$((SECONDS + 20))
    until [ -e "$disk" ]; do
      ((SECONDS < until)) || fail "$disk was not made"
      sleep 0.05
    done
  done
}

SRC=$WORK/src
mkdir -p "$SRC/Holiday photos/Day one" "$SRC/docs"
head -c 5000 /dev/urandom >"$SRC/Holiday photos/My holiday.jpeg"
head -c 6000 /dev/urandom >"$SRC/Holiday photos/My holiday 2.jpeg"
head -c 700 /dev/urandom >"$SRC/Holiday photos/Day one/a rather long file name of forty-one chars.dat"
echo "read me" >"$SRC/readme.txt"
echo "first" >"$SRC/ReadMe First.TXT"
printf 'umlaut' >"$SRC/docs/$(printf '\xc3\x84rger \xc3\xbcber alles.txt')"
echo "plain" >"$SRC/docs/PLAIN.DAT"
touch -d '1987-06-05 04:03:22' "$SRC/Holiday photos/My holiday.jpeg"
touch -d '2001-09-08 07:30:15' "$SRC/Holiday photos/My holiday 2.jpeg"  # odd seconds: DOS keeps 14
touch -d '2099-12-31 23:59:58' "$SRC/readme.txt"
touch -d '1999-01-01 00:00:00' "$SRC/docs/PLAIN.DAT"
cp -a "$SRC" "$WORK/orig"
# Before 1980 DOS has no date: the copy is dated 1980-01-01 00:00.
echo "old" >"$WORK/old.txt"
touch -d '1975-05-05 12:00:00' "$WORK/old.txt"
cp -a "$WORK/old.txt" "$SRC/old.txt"

start_spanlet "$SRC" --drive A=images:"$WORK/fl" -r --long-names --keep-dates
keys 8
feed_disks "$WORK/fl/DISK%03d.IMG"
wait_for "Spanlet has completed sucessfully!"
[ "$(exit_status)" = 0 ] || fail "exit status $(exit_status)"
IMG=$WORK/fl/DISK001.IMG
fsck.fat -n "$IMG" >"$WORK/fsck.log" 2>&1 || { cat "$WORK/fsck.log"; fail "fsck.fat"; }
# The host lists "My holiday 2.jpeg" first (a blank sorts before a dot).
listing=$(mdir -/ -i "$IMG" ::)
echo "$listing" | grep -q 'MYHOLI~2 JPE .* 1987-06-05   4:03  My holiday.jpeg' || fail "mdir: $listing"
echo "$listing" | grep -q 'HOLIDA~1     <DIR>.*Holiday photos' || fail "mdir: $listing"
echo "$listing" | grep -q 'old      txt .* 1980-01-01   0:00' || fail "mdir: $listing"
mkdir -p "$WORK/out/DISK001"
mcopy -s -n -m -i "$IMG" '::*' "$WORK/out/DISK001/" || fail "mcopy -s -m"
rm "$SRC/old.txt" "$WORK/out/DISK001/old.txt"
python3 "$SUPPORT/../python/tree_check.py" "$SRC" "$WORK/out" --names long --dates >/dev/null || fail "the tree read back"

# Folder disks: the host names themselves, dated as their sources.
start_spanlet "$SRC" --drive A=folders:"$WORK/fd" -r --long-names --keep-dates
keys 8
feed_disks "$WORK/fd/DISK%03d"
wait_for "Spanlet has completed sucessfully!"
[ "$(exit_status)" = 0 ] || fail "exit status $(exit_status) on folders"
python3 "$SUPPORT/../python/tree_check.py" "$SRC" "$WORK/fd" --names long --dates >/dev/null || fail "the folder disk"
echo "PASS"
