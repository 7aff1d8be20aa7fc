#!/bin/bash
# EXPERT under -r onto images the standard tools made. The first holds a
# read-only file: its erase stops there, row 25 says why while the prompt
# asks for another disk, and the half-erased disk takes no file of the run.
# The second holds another set's tree, a hidden file in one of its folders,
# a hidden file in the root and a volume label: the erase takes every
# folder's files and every folder it empties, the hidden files, the folder
# that keeps one and the label stay, and the run's tree goes on beside
# them; both images stay fsck-clean.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_expert_tree_$$"
E2E_SESSION=erase
E2E_WAIT=20
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
SUPPORT="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support"
# shellcheck source=../support/e2e.sh
source "$SUPPORT/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$SUPPORT/e2e_run.sh"

SRC=$WORK/src
mkdir -p "$SRC/docs/sub" "$WORK/fl"
echo "new notes" >"$SRC/docs/notes.txt"
echo "new deeper" >"$SRC/docs/sub/deep.txt"
echo "new top" >"$SRC/top.txt"
echo "old" >"$WORK/old.txt"
IMG1=$WORK/fl/DISK001.IMG
IMG2=$WORK/fl/DISK002.IMG
mkfs.fat -C "$IMG1" 1440 >/dev/null && mkfs.fat -C -n OLDSET "$IMG2" 1440 >/dev/null || fail "mkfs.fat"
mcopy -i "$IMG1" "$WORK/old.txt" ::A.TXT && mcopy -i "$IMG1" "$WORK/old.txt" ::LOCKED.TXT &&
  mcopy -i "$IMG1" "$WORK/old.txt" ::Z.TXT && mattrib -i "$IMG1" +r ::LOCKED.TXT || fail "the first image"
mmd -i "$IMG2" ::OLD ::OLD/INNER ::KEEPS ::DOCS && mcopy -i "$IMG2" "$WORK/old.txt" ::OLD/A.TXT &&
  mcopy -i "$IMG2" "$WORK/old.txt" ::OLD/INNER/B.TXT && mcopy -i "$IMG2" "$WORK/old.txt" ::KEEPS/SECRET.SYS &&
  mattrib -i "$IMG2" +h ::KEEPS/SECRET.SYS && mcopy -i "$IMG2" "$WORK/old.txt" ::DOCS/OLDNOTE.TXT &&
  mcopy -i "$IMG2" "$WORK/old.txt" ::ROOTHID.SYS && mattrib -i "$IMG2" +h ::ROOTHID.SYS &&
  mcopy -i "$IMG2" "$WORK/old.txt" ::OLDTOP.TXT || fail "the second image"
cp "$IMG1" "$WORK/first.before"

start_spanlet "$SRC" -r --drive A=images:"$WORK/fl"
keys 8
wait_for "Insert disk into DESTINATION drive"
keys Enter
wait_for "This disk has files on it! Do you want to use it anyway?"
keys Enter
why="A: was not ready: its erase stopped at A:\\LOCKED.TXT (read-only)"
wait_for "$why"
expect_text "Insert disk into DESTINATION drive"
[ "$(row 25 | sed 's/ *$//')" = "$why" ] || fail "row 25 reads: $(row 25)"
keys Enter
wait_gone "$why"
wait_for "This disk has files on it! Do you want to use it anyway?"
keys Enter
wait_for "Spanlet has completed sucessfully!"
[ "$(exit_status)" = 0 ] || fail "exit status $(exit_status)"

for img in "$IMG1" "$IMG2"; do
  fsck.fat -n "$img" >"$WORK/fsck.log" 2>&1 || { cat "$WORK/fsck.log"; fail "fsck.fat on $img"; }
done
# The first disk: erased as far as the read-only file, nothing of the run.
[ "$(mdir -b -i "$IMG1" :: | sed 's#^::/##' | tr -d ' ' | sort | tr '\n' ' ')" = "LOCKED.TXT Z.TXT " ] ||
  fail "DISK001.IMG holds: $(mdir -b -i "$IMG1" ::)"
# The second: the run's tree beside what the erase had to leave.
tree=$(mdir -/ -b -a -i "$IMG2" :: | sed 's#^::/##' | tr -d ' ' | sort | tr '\n' ' ')
[ "$tree" = "DOCS/ DOCS/NOTES.TXT DOCS/SUB/ DOCS/SUB/DEEP.TXT KEEPS/ KEEPS/SECRET.SYS ROOTHID.SYS TOP.TXT " ] ||
  fail "DISK002.IMG holds: $tree"
mlabel -s -i "$IMG2" :: | grep -q 'Volume label is OLDSET' || fail "the label: $(mlabel -s -i "$IMG2" ::)"
mcopy -n -i "$IMG2" ::DOCS/SUB/DEEP.TXT "$WORK/deep" && cmp -s "$WORK/deep" "$SRC/docs/sub/deep.txt" ||
  fail "DEEP.TXT differs"
echo "PASS"
