#!/bin/bash
# Whole trees onto FAT12 images (-r): a tree that spans three disks with its
# folder on each of them, read back file for file with mcopy -s, every
# image clean for fsck.fat, the manifest naming paths; a root that fills
# with folders; and --plan, printed before each run, against what the run
# then puts on each disk.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_tree_images_$$"
E2E_SESSION=tree
E2E_WAIT=30
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
SUPPORT="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support"
# shellcheck source=../support/e2e.sh
source "$SUPPORT/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$SUPPORT/e2e_run.sh"

# Answers each insert-disk prompt until the run ends: the k-th answer puts
# DISK00k.IMG in, so a prompt seen after that image is there is the next one.
feed_disks() {
  local dir=$1 k=0
  while :; do
    local deadline=$((SECONDS + 60))
    until screen | grep -qE "Insert disk into DESTINATION drive|Spanlet has completed|Spanlet completed with"; do
      ((SECONDS < deadline)) || fail "neither a prompt nor the end"
      sleep 0.05
    done
    screen | grep -qF "Insert disk into DESTINATION drive" || break
    k=$((k + 1))
    keys Enter
    wait_for_file "$(printf '%s/DISK%03d.IMG' "$dir" "$k")"
  done
}

# The files --plan puts on each disk, one line each: "DISKnnn.IMG:PATH".
plan_files() {
  awk '/^Disk [0-9]+:/ { disk = sprintf("DISK%03d.IMG", $2 + 0) }
       /^  / && disk != "" { print disk ":" $2 }' "$1" | tr '\\' '/' | sort
}

# What the images hold, the same way.
image_files() {
  local img
  for img in "$1"/DISK*.IMG; do
    mdir -/ -b -i "$img" :: | sed -n 's#^::/##p' | grep -v '/$' | sed "s#^#$(basename "$img"):#"
  done | sort
}

check_images() {
  local dir=$1 out=$2 img n
  mkdir -p "$out"
  for img in "$dir"/DISK*.IMG; do
    fsck.fat -n "$img" >"$WORK/fsck.log" 2>&1 || { cat "$WORK/fsck.log"; fail "fsck.fat on $img"; }
    n=$(basename "$img" .IMG)
    mkdir -p "$out/$n"
    mcopy -s -n -m -i "$img" '::*' "$out/$n/" || fail "mcopy -s from $img"
  done
}

# --- a tree over three disks -----------------------------------------------------------
SRC=$WORK/src
mkdir -p "$SRC/docs/sub/deeper" "$SRC/.git" "$SRC/tools"
for i in 1 2 3 4 5 6; do head -c 700000 /dev/urandom >"$SRC/docs/part$i.dat"; done
echo "read me" >"$SRC/readme.txt"
head -c 3000 /dev/urandom >"$SRC/docs/sub/note.txt"
head -c 20000 /dev/urandom >"$SRC/docs/sub/deeper/x.dat"
head -c 40000 /dev/urandom >"$SRC/tools/make.exe"
echo "hidden" >"$SRC/.hidden"
echo "config" >"$SRC/.git/config"
ln -s docs "$SRC/linked"          # a link to a folder stays out
ln -s readme.txt "$SRC/again.txt"  # a link to a file is a file

"$BIN" --plan --drive C="$SRC" --drive A=images:"$WORK/fl" -r >"$WORK/plan.txt" || fail "--plan ended with $?"
[ ! -e "$WORK/fl" ] || fail "--plan made the image folder"
grep -q '^Disks: 3$' "$WORK/plan.txt" || { cat "$WORK/plan.txt"; fail "the plan is not three disks"; }

start_spanlet "$SRC" --drive A=images:"$WORK/fl" -r --manifest "$WORK/m.csv"
keys 8
feed_disks "$WORK/fl"
wait_for "Spanlet has completed sucessfully!"
[ "$(exit_status)" = 0 ] || fail "exit status $(exit_status)"
[ "$(ls "$WORK/fl" | wc -l)" = 3 ] || fail "not three images: $(ls "$WORK/fl")"

check_images "$WORK/fl" "$WORK/out"
folders=$(python3 "$SUPPORT/../python/tree_check.py" "$SRC" "$WORK/out") || fail "the tree read back"
# The folder of the large files is made on every disk that takes one.
for n in 1 2 3; do
  echo "$folders" | grep -q "DISK00$n:[^ ]*DOCS" || fail "DISK00$n has no DOCS: $folders"
done
[ "$(plan_files "$WORK/plan.txt")" = "$(image_files "$WORK/fl")" ] ||
  fail "the plan is not the run: $(diff <(plan_files "$WORK/plan.txt") <(image_files "$WORK/fl"))"
python3 "$SUPPORT/../python/manifest_check.py" "$WORK/m.csv" "$WORK/fl" "$SRC" >/dev/null || fail "the manifest"
grep -q ',DOCS\\SUB\\DEEPER\\X.DAT,docs/sub/deeper/x.dat,20000,' "$WORK/m.csv" || fail "no path in the manifest"

# --- a root that fills with folders ----------------------------------------------------------
ROOTS=$WORK/roots
mkdir -p "$ROOTS"
for i in $(seq 1 130); do mkdir "$ROOTS/f$i" && echo "$i" >"$ROOTS/f$i/a.txt"; done
"$BIN" --plan --drive C="$ROOTS" --drive A=images:"$WORK/fr":360K -r >"$WORK/plan2.txt" || fail "--plan ended with $?"
start_spanlet "$ROOTS" --drive A=images:"$WORK/fr":360K -r
keys 8
feed_disks "$WORK/fr"
wait_for "Spanlet has completed sucessfully!"
[ "$(exit_status)" = 0 ] || fail "exit status $(exit_status)"
check_images "$WORK/fr" "$WORK/out2"
python3 "$SUPPORT/../python/tree_check.py" "$ROOTS" "$WORK/out2" >/dev/null || fail "the folders read back"
# A 360K root holds 112 entries: the first disk's is full of folders.
[ "$(mdir -b -i "$WORK/fr/DISK001.IMG" :: | wc -l)" = 112 ] || fail "DISK001's root: $(mdir -b -i "$WORK/fr/DISK001.IMG" :: | wc -l)"
[ "$(plan_files "$WORK/plan2.txt")" = "$(image_files "$WORK/fr")" ] || fail "the plan is not the run of folders"
echo "PASS"
