#!/bin/bash
# DOS reads a tree: a tree three folders deep with long names (-r
# --long-names) onto FAT12 images over two disks, listed by DOS (DOSBox)
# folder by folder: every file is there once, under the 8.3 name DOS sees
# (MYHOLI~1.JPE for "My holiday.jpeg"), with its size, and no folder more;
# files opened by those names hold their sources' bytes; every file and
# folder is dated the run's moment in local time, as DIR shows it.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_dos_tree_$$"
E2E_SESSION=tree
E2E_WAIT=30
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
# Local time that is not UTC (the program and DOS see the same zone).
export TZ=XST-5:30
SUPPORT="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support"
RIG="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../rigs/dosbox"
# shellcheck source=../support/e2e.sh
source "$SUPPORT/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$SUPPORT/e2e_run.sh"
# shellcheck source=../rigs/dosbox/dosbox.sh
source "$RIG/dosbox.sh"
need_dosbox

SRC=$WORK/src
RESUME=$(printf 'R\xc3\xa9sum\xc3\xa9.doc')
mkdir -p "$SRC/docs/sub/deeper" "$SRC/docs/Sub Folder Long"
echo "read me" >"$SRC/readme.txt"
head -c 5000 /dev/urandom >"$SRC/My holiday.jpeg"
head -c 1234 /dev/urandom >"$SRC/$RESUME"
head -c 3000 /dev/urandom >"$SRC/docs/manual.txt"
for i in 1 2 3; do head -c 700000 /dev/urandom >"$SRC/docs/part$i.dat"; done
head -c 3000 /dev/urandom >"$SRC/docs/sub/note.txt"
head -c 20000 /dev/urandom >"$SRC/docs/sub/deeper/x.dat"
head -c 100 /dev/urandom >"$SRC/docs/sub/deeper/Notes for later.txt"
head -c 4000 /dev/urandom >"$SRC/docs/Sub Folder Long/Long Report Name.txt"

start_spanlet "$SRC" --drive A=images:"$WORK/fl" -r --long-names
began=$(date '+%F %H:%M')
keys 8
k=0
while :; do
  deadline=$((SECONDS + 60))
  until screen | grep -qE "Insert disk into DESTINATION drive|Spanlet has completed|Spanlet completed with"; do
    ((SECONDS < deadline)) || fail "neither a prompt nor the end"
    sleep 0.05
  done
  screen | grep -qF "Insert disk into DESTINATION drive" || break
  k=$((k + 1))
  keys Enter
  wait_for_file "$(printf '%s/DISK%03d.IMG' "$WORK/fl" "$k")"
done
wait_for "Spanlet has completed sucessfully!"
ended=$(date '+%F %H:%M')
[ "$(exit_status)" = 0 ] || fail "exit status $(exit_status)"
[ "$(ls "$WORK/fl")" = "$(printf 'DISK001.IMG\nDISK002.IMG')" ] || fail "not two images: $(ls "$WORK/fl")"

# Each folder the tree may have, listed on each disk that has it; two files
# by their 8.3 names, from whichever disk holds them.
folders=(DOCS 'DOCS\SUB' 'DOCS\SUB\DEEPER' 'DOCS\SUBFOL~1')
commands=()
for drive in A B; do
  commands+=("DIR $drive:\\ >>D:\\$drive.TXT")
  for folder in "${folders[@]}"; do
    commands+=("IF EXIST $drive:\\$folder\\NUL DIR $drive:\\$folder >>D:\\$drive.TXT")
  done
  commands+=("IF EXIST $drive:\\MYHOLI~1.JPE COPY $drive:\\MYHOLI~1.JPE D:\\")
  commands+=("IF EXIST $drive:\\DOCS\\SUB\\DEEPER\\NOTESF~1.TXT COPY $drive:\\DOCS\\SUB\\DEEPER\\NOTESF~1.TXT D:\\")
done
dos_session "$WORK/dos" A="$WORK/fl/DISK001.IMG" B="$WORK/fl/DISK002.IMG" -- "${commands[@]}" ||
  fail "the DOS session"

cmp "$WORK/dos/MYHOLI~1.JPE" "$SRC/My holiday.jpeg" || fail "DOS's MYHOLI~1.JPE is not My holiday.jpeg"
cmp "$WORK/dos/NOTESF~1.TXT" "$SRC/docs/sub/deeper/Notes for later.txt" || fail "DOS's NOTESF~1.TXT is not Notes for later.txt"

python3 - "$RIG" "$WORK/dos" "$began" "$ended" <<'EOF' || fail "what DOS lists"
import os, sys
sys.path.insert(0, sys.argv[1])
from dos_dir import listing, path_of
out, began, ended = sys.argv[2:]
expected = {
    "README.TXT": 8, "MYHOLI~1.JPE": 5000, "R\u00c9SUM\u00c9~1.DOC": 1234,
    "DOCS\\MANUAL.TXT": 3000, "DOCS\\PART1.DAT": 700000, "DOCS\\PART2.DAT": 700000,
    "DOCS\\PART3.DAT": 700000, "DOCS\\SUB\\NOTE.TXT": 3000, "DOCS\\SUB\\DEEPER\\X.DAT": 20000,
    "DOCS\\SUB\\DEEPER\\NOTESF~1.TXT": 100, "DOCS\\SUBFOL~1\\LONGRE~1.TXT": 4000,
}
seen, bad = {}, []
for drive in "AB":
    entries = listing([os.path.join(out, drive + ".TXT")])
    listed = {e.folder for e in entries}
    for e in entries:
        path = path_of(e)
        if e.size is not None:
            seen.setdefault(path[3:], []).append((drive, e.size))
        elif e.name not in (".", "..") and path not in listed:
            bad.append("a folder DOS lists that the tree has not: " + path)
        when = e.date + " " + e.time
        if not began <= when <= ended:
            bad.append("%s is dated %s, not in the run (%s to %s)" % (path, when, began, ended))
for path, size in sorted(expected.items()):
    where = seen.pop(path, [])
    if [s for _, s in where] != [size]:
        bad.append("%s: %s on the disks, not %d bytes once" % (path, where or "not", size))
bad += ["DOS lists %s, which the tree has not" % p for p in seen]
for line in bad:
    print(line)
sys.exit(1 if bad else 0)
EOF
echo "PASS"
